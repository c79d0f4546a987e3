// Our codec called in process, with no progress callback.
#ifndef OZU_BENCH_OURS_H
#define OZU_BENCH_OURS_H

#include "workload.h"

namespace bench {

// Times read_BMP_file or write_BMP_file on the workload. `out` is the file
// a write goes to.
Figure measure_ours(const Workload& w, const Options& options, const std::string& out);

// Peak memory of one such call (see call_peak_mib); negative when the call
// fails or cannot be measured. Run in a process started for it alone.
double ours_peak_mib(const Workload& w, const std::string& out);

}  // namespace bench

#endif
