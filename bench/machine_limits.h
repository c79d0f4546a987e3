// The machine's limits for a workload's byte count, measured in the same run.
#ifndef OZU_BENCH_MACHINE_LIMITS_H
#define OZU_BENCH_MACHINE_LIMITS_H

#include "workload.h"

#include <string>
#include <vector>

namespace bench {

// Names of the limit figures, also used to pick the one a workload is
// compared with: reads with kReadWarm, writes with kWrite.
extern const char* const kReadFresh;
extern const char* const kReadWarm;
extern const char* const kCopyFresh;
extern const char* const kCopyHuge;
extern const char* const kWrite;

// Reads: one read() of the file into fresh and into warm memory; both: a
// memcpy of that many bytes into fresh 4 KiB pages and into fresh memory
// advised for transparent huge pages; writes: one write() of that many bytes
// to a new file in `tmp`.
std::vector<Figure> measure_limits(const Workload& w, int runs, const std::string& tmp);

}  // namespace bench

#endif
