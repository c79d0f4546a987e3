// Implementations measured in turns: one call of each per round, so a burst
// of load on this shared machine hits every one of them alike instead of
// whichever happened to run then.
#ifndef OZU_BENCH_INTERLEAVE_H
#define OZU_BENCH_INTERLEAVE_H

#include "workload.h"

#include <functional>
#include <string>
#include <vector>

namespace bench {

struct Contender {
    Figure figure;  // name and kind set by its maker; the times are filled in
    // Timed: one call; `check` on the warm-up call (see Peer::run). False,
    // with why in `note`, when it failed.
    std::function<bool(bool check, std::string* note)> call;
    // Instead of `call`: a call that times itself (its setup untimed) and
    // returns the seconds, or a negative value when it failed.
    std::function<double()> self_timed;
    // Timed with `call`: frees what a read made (a script's loop pays both,
    // and a reader may do part of its work as its image goes).
    std::function<void()> release;
    std::function<void()> after;  // untimed, after every call
    // Untimed, once at the end, with the figure to add notes to (may be empty).
    std::function<void(Figure*)> finish;
};

// One untimed warm-up call of each, then `runs` rounds in which every
// contender still going makes one timed call; each round starts one
// contender further on. A contender whose call fails drops out, its figure
// without times and with the note. `primed`: each timed call comes right
// after an untimed one of the same contender, so that every call starts
// from what one of its own left, as in a loop of them. Otherwise a call
// starts from what the contender before it in the round left: the calls
// after the limit that faults in fresh memory on 4 threads took twice as
// long as the same calls after another of ours (1920 x 1080 24-bit), and
// the peers after another peer found its heap block warm.
void interleave(std::vector<Contender>& list, int runs, bool primed = false);

}  // namespace bench

#endif
