// Our codec called in process, with no progress callback.
#ifndef OZU_BENCH_OURS_H
#define OZU_BENCH_OURS_H

#include "workload.h"

namespace bench {

// Times read_BMP_file or write_BMP_file on the workload. `out` is the file
// a write goes to.
Figure measure_ours(const Workload& w, const Options& options, const std::string& out);

// Peak memory of one such call (see child_peak_mib); negative when the call
// fails or cannot be measured. Run before any peer library has started
// threads of its own, since the call runs in a forked child.
double ours_peak_mib(const Workload& w, const std::string& out);

}  // namespace bench

#endif
