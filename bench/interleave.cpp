/*
 * Times a list of contenders in rotating rounds and fills in their figures. One shared helper
 * makes each call, whether for warm-up, priming or timing, and reports failure as a negative time.
 * A contender that fails is left out of the later rounds, while its finish step still runs at the
 * end.
 */
#include "interleave.h"

#include "measure.h"

namespace bench {

void interleave(std::vector<Contender>& list, int runs, bool primed) {
    const std::size_t n = list.size();
    std::vector<bool> going(n, true);
    std::vector<std::vector<double>> seconds(n);
    auto fail = [&](std::size_t i, const std::string& note) {
        going[i] = false;
        list[i].figure.note = note.empty() ? "failed" : note;
    };
    // One call: its seconds, or a negative value when it failed.
    auto one = [&](std::size_t i, bool check, std::string* note) {
        Contender& c = list[i];
        double took;
        if (c.self_timed) {
            took = c.self_timed();
        } else {
            double start = now();
            const bool ok = c.call(check, note);
            // Inside the timed span, so freeing counts; it also runs when the call failed.
            if (c.release) c.release();
            took = ok ? now() - start : -1;
        }
        if (c.after) c.after();
        return took;
    };
    for (std::size_t i = 0; i < n; ++i) {
        std::string note;
        if (one(i, true, &note) < 0) fail(i, note);
    }
    for (int r = 0; r < runs; ++r) {
        for (std::size_t k = 0; k < n; ++k) {
            // With three contenders, round 0 goes 0, 1, 2 and round 1 goes 1, 2, 0.
            const std::size_t i = (k + static_cast<std::size_t>(r)) % n;
            if (!going[i]) continue;
            std::string note;
            if (primed && one(i, false, &note) < 0) {
                fail(i, note);
                continue;
            }
            double took = one(i, false, &note);
            if (took < 0) {
                fail(i, note);
                continue;
            }
            seconds[i].push_back(took);
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (going[i]) take_times(seconds[i], &list[i].figure);
        if (list[i].finish) list[i].finish(&list[i].figure);
    }
}

}  // namespace bench
