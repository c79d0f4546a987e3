// The one loop of every uncompressed row format: stored rows converted one
// by one into their locked buffer rows, with progress after each row. A big
// image goes to the row workers; otherwise the rows come in several at a
// time on this thread, straight into the locked rows when big enough.
#ifndef OZU_UNCOMPRESSED_ROWS_H
#define OZU_UNCOMPRESSED_ROWS_H

#include "bmp_codec.h"
#include "read_rows.h"
#include "row_workers.h"

#include <cstddef>
#include <cstdio>

namespace ozu {

// Rows `stored` bytes apart from the file's current position; a row is whole
// with its first `need` bytes, and the last one is read with those only (see
// StoredRows). `convert(src, dst)` turns one stored row into one buffer row;
// it may run on several threads at once, on different rows. `in_place` says
// whether the row workers may read the rows into the buffer rows themselves.
template <class Convert>
bool read_uncompressed_rows(FILE* f, BitmapBuffer* buffer, progress_callback* callback, bool top_down,
                            std::size_t stored, std::size_t need, const Convert& convert,
                            InPlace in_place = InPlace::kNo) {
    const RowJob job = {f, buffer, callback, top_down, stored, need, need, call_convert<Convert>, &convert, in_place};
    const WorkerRead on_workers = read_rows_on_workers(job);
    if (on_workers != WorkerRead::kNotTaken) return on_workers == WorkerRead::kDone;
    const WorkerRead in_place_here = read_rows_in_place(job);
    if (in_place_here != WorkerRead::kNotTaken) return in_place_here == WorkerRead::kDone;

    const unsigned height = buffer->Height();
    StoredRows rows(f, height, stored, need);
    if (!rows) return false;
    ReadProgress progress(callback, height);
    for (unsigned k = 0; k < height; ++k) {
        const unsigned char* s = rows.row(k, progress.next_report());
        if (s == nullptr) return false;
        LockedRow row(buffer, buffer_row(k, height, top_down));
        if (!row) return false;
        convert(s, row.get());
        row.unlock();
        if (!progress.after_row(k)) return true;
    }
    return true;
}

}  // namespace ozu

#endif
