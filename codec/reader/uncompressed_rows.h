// Every uncompressed row format's rows: its stored rows converted one by
// one into their buffer rows by the row source (row_source.h), which picks
// how they are read.
#ifndef OZU_UNCOMPRESSED_ROWS_H
#define OZU_UNCOMPRESSED_ROWS_H

#include "bmp_codec.h"
#include "row_source.h"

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
    const RowJob job = {f, buffer, callback, top_down, stored, need, call_convert<Convert>, &convert, in_place};
    return read_stored_rows(job);
}

}  // namespace ozu

#endif
