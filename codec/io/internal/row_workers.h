// Uncompressed rows of a big image decoded on worker threads. The calling
// (interpreter) thread makes every Lock and Unlock call and every progress
// report, in the same order and at the same rows as the one-thread loops;
// the workers only read the file (pread; past the row of the next report
// only while the file shows no change) and convert into rows the calling
// thread has locked for them; rows whose stored bytes are the buffer's
// bytes are read straight into the locked rows.
#ifndef OZU_ROW_WORKERS_H
#define OZU_ROW_WORKERS_H

#include "row_source.h"

#include <cstddef>

namespace ozu {

// Images smaller than this (in the buffer) are read on the calling thread
// alone: a worker costs tens of microseconds to start and join, and the
// rows it fills sit in its cache when the image is used and freed. Timed
// with the image's freeing, one thread reading in place is ahead by a
// tenth to a third up to 8 MiB (1920 x 1080, 8- and 24-bit); from about
// 10 MiB the two are even and the workers' read itself is a fifth shorter
// (4000 x 3000 8-bit); from 13 MiB the workers are ahead.
const std::size_t kWorkerImageBytes = std::size_t(10) << 20;
// Images from this size (in the buffer) that the workers do not take are
// read on the calling thread straight into their locked rows where they
// can be (read_rows_in_place); smaller ones through a scratch area, which
// costs them less than locking and reading stretches of rows (a 640 x 480
// 24-bit read in place takes a sixth longer; at 1 MiB the two are even, at
// 2 MiB in place is a tenth faster).
const std::size_t kInPlaceImageBytes = std::size_t(1) << 20;
// Worker threads of one read at most.
const unsigned kMaxRowWorkers = 4;

enum class WorkerRead {
    kNotTaken,  // small image or no regular file: the caller reads
    kDone,      // every row stored, or stopped by the host (as the callers' loops)
    kFailed     // a row could not be read or locked; the rows before it are stored
};

WorkerRead read_rows_on_workers(const RowJob& job);

// The rows of an image the workers do not take, on the calling thread,
// straight into the locked rows where that can be (in_place not kNo, a
// file with a position, kInPlaceImageBytes or more): a stretch of rows at
// a time, ending at the next report's row, is locked, read in one preadv
// (what the stream already holds comes from it, without a system call) and
// converted in place, and its rows are unlocked and reported in order, a
// row cut short and the rows after it going back as created. Reads ask for
// the same bytes as StoredRows. kNotTaken when it cannot be used.
WorkerRead read_rows_in_place(const RowJob& job);

// Test seam: the size from which images go to the workers in this process
// (0: kWorkerImageBytes), so that tests exercise the workers on small images.
void set_worker_image_bytes(std::size_t bytes);
// Test seam: the size from which images are read in place
// (0: kInPlaceImageBytes).
void set_in_place_image_bytes(std::size_t bytes);
// Test seam: worker threads a read starts at most in this process (never
// more than kMaxRowWorkers); with 0 the calling thread reads every row of
// the window itself, as it does when no thread can be started.
void set_max_row_workers(unsigned count);

}  // namespace ozu

#endif
