// The machine's limits for a workload's byte count, measured in the same
// run, all in page-aligned memory.
#ifndef OZU_BENCH_MACHINE_LIMITS_H
#define OZU_BENCH_MACHINE_LIMITS_H

#include "interleave.h"
#include "workload.h"

#include <string>
#include <vector>

namespace bench {

// Names of the limit figures. Reads are compared with kReadThreads4Fresh
// (the multi-thread ceiling for a new image), writes with kFallocWrite.
extern const char* const kReadFresh;
extern const char* const kReadFreshHuge;
extern const char* const kReadPrefaulted;
extern const char* const kMmapCopy;
extern const char* const kReadThreads2;
extern const char* const kReadThreads4;
extern const char* const kReadThreads8;
extern const char* const kReadThreads4Fresh;
extern const char* const kWrite;
extern const char* const kFallocWrite;

// Reads: one read() of the file into fresh 4 KiB pages, into fresh memory
// advised for huge pages and into pre-faulted memory; an mmap of the file
// copied into pre-faulted memory; the read split over 2, 4 and 8 threads
// (pread, one slice each) into pre-faulted memory. Writes: write() of that
// many bytes to a new file in `tmp`, its making and closing timed with it.
// Unmapping, closing a file read and removing are untimed.
std::vector<Figure> measure_limits(const Workload& w, int runs, const std::string& tmp);

// The limits the goals are judged against, to take turns with ours and the
// peers: the read split over 4 threads into fresh memory, and write() after
// an fallocate of the file's size to a new file in `tmp`.
std::vector<Contender> judged_limits(const Workload& w, const std::string& tmp);

}  // namespace bench

#endif
