// The processes the benchmark starts of itself: one measuring everything
// under one memory policy, and one measuring our peak memory for a workload.
#ifndef OZU_BENCH_CHILD_H
#define OZU_BENCH_CHILD_H

#include "workload.h"

#include <string>

namespace bench {

// Under o.policy: our peaks (each in a process of its own), then every
// implementation and limit on each workload; the figures go to o.figures.
// Returns the exit status.
int measuring_child(const Options& o);

// Prints "peak MiB" for our call on workload o.peak. Returns the exit status.
int peak_child(const Options& o);

// This program's own path.
std::string self_exe();

// "huge pages on for all" ... for o.policy.
std::string policy_title_of(const Options& o);

}  // namespace bench

#endif
