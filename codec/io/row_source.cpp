/*
 * Reads an image's stored rows into its buffer by offering the job to three sources in turn: the
 * row workers, the in-place reader, then a sequential loop that takes whatever is left. Only
 * kNotTaken passes the job on; any other answer is final, so a read that failed halfway is not
 * started again by the next source.
 */
#include "row_source.h"

#include "locked_row.h"
#include "row_progress.h"
#include "row_workers.h"
#include "stored_rows.h"

namespace ozu {

namespace {

// The sequential source: stored rows converted one by one into their
// locked buffer rows, with progress after each row.
bool read_rows_here(const RowJob& job) {
    const unsigned height = job.buffer->Height();
    StoredRows rows(job.f, height, job.stored, job.need);
    if (!rows) return false;
    ReadProgress progress(job.callback, height);
    for (unsigned k = 0; k < height; ++k) {
        const unsigned char* s = rows.row(k, progress.next_report());
        if (s == nullptr) return false;
        LockedRow row(job.buffer, buffer_row(k, height, job.top_down));
        if (!row) return false;
        job.convert(job.context, s, row.get());
        // Unlocked before the progress call, so the callback never runs while this row is locked.
        row.unlock();
        if (!progress.after_row(k)) return true;
    }
    return true;
}

}  // namespace

bool read_stored_rows(const RowJob& job) {
    const WorkerRead on_workers = read_rows_on_workers(job);
    if (on_workers != WorkerRead::kNotTaken) return on_workers == WorkerRead::kDone;
    const WorkerRead in_place_here = read_rows_in_place(job);
    if (in_place_here != WorkerRead::kNotTaken) return in_place_here == WorkerRead::kDone;
    return read_rows_here(job);
}

}  // namespace ozu
