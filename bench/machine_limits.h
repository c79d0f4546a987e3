// The machine's limits for a workload's byte count, measured in the same
// run, all in page-aligned memory.
#ifndef OZU_BENCH_MACHINE_LIMITS_H
#define OZU_BENCH_MACHINE_LIMITS_H

#include "interleave.h"
#include "workload.h"

#include <cstddef>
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
extern const char* const kKeptSizeWrite;
extern const char* const kFallocWrite;

// One read of the file's first `bytes` into `to` (its open and close
// untimed); the seconds, or a negative value on failure.
double read_into(const std::string& path, unsigned char* to, std::size_t bytes);
// How a write limit puts its bytes in a new file.
enum class WriteWay {
    stream,     // write() calls of 256 KiB, as a buffered stream makes them
    kept_size,  // the same after fallocate(FALLOC_FL_KEEP_SIZE) of the whole size
    fastest,    // fallocate of the whole size (the file takes it at once), write() calls of 2 MiB
};
// A new file at `path` made, given `bytes` and closed, all timed; removed
// untimed. The seconds, or a negative value on failure.
double write_new(const std::string& path, const unsigned char* from, std::size_t bytes, WriteWay way);

// Reads: one read() of the file into fresh 4 KiB pages, into fresh memory
// advised for huge pages (into pre-faulted memory: see judged_limits); an mmap of the file
// copied into pre-faulted memory; the read split over 2, 4 and 8 threads
// (pread, one slice each) into pre-faulted memory. Writes: write() of that
// many bytes to a new file in `tmp`, its making and closing timed with it,
// as a stream would make the calls, without and after an fallocate that keeps
// the size.
// Unmapping, closing a file read and removing are untimed.
std::vector<Figure> measure_limits(const Workload& w, int runs, const std::string& tmp);

// The limits the goals are judged against, to take turns with ours and the
// peers: the read split over 4 threads into fresh memory and one read()
// into pre-faulted memory (the ceiling of a small read), and the fastest
// way found to put the bytes in a new file in `tmp` (WriteWay::fastest).
std::vector<Contender> judged_limits(const Workload& w, const std::string& tmp);

}  // namespace bench

#endif
