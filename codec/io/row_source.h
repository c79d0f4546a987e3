// The row source of the uncompressed decoders: they say how their stored
// rows lie in the file and how one becomes a buffer row, and the rows are
// read by whichever source fits the image and the input (the row workers,
// stretches read straight into the locked rows, or the sequential
// StoredRows loop), each locking, unlocking and reporting the rows in the
// same order and at the same rows. A decoder never learns which one ran.
#ifndef OZU_ROW_SOURCE_H
#define OZU_ROW_SOURCE_H

#include "bmp_codec.h"

#include <cstddef>
#include <cstdio>

namespace ozu {

// How a stored row's first `need` bytes relate to its buffer row.
enum class InPlace {
    kNo,      // `convert` needs the stored row apart from the buffer row
    kAsIs,    // they are the buffer row's bytes
    kConvert  // convert(row, row) turns them into the buffer row's bytes
};

// One uncompressed image's rows as stored from the file's current position:
// `stored` bytes apart; a row counts as read when its first `need` bytes are
// in, and the last row is read with `need` bytes only, so that a file whose
// last row lacks its padding is read whole (see StoredRows).
// `convert` turns one stored row into one buffer row; it runs on several
// threads at once, on different rows. Unless `in_place` is kNo, the rows
// are read into the locked rows themselves (the padding elsewhere).
struct RowJob {
    FILE* f;
    BitmapBuffer* buffer;
    progress_callback* callback;
    bool top_down;
    std::size_t stored;
    std::size_t need;
    void (*convert)(const void* context, const unsigned char* src, unsigned char* dst);
    const void* context;
    InPlace in_place;
};

// Every row of `job` into its buffer row; false when a row could not be
// read or locked (the rows before it are stored), true also when the host
// asked to stop.
bool read_stored_rows(const RowJob& job);

// A RowJob's convert for any callable taking (src, dst).
template <class Convert>
void call_convert(const void* context, const unsigned char* src, unsigned char* dst) {
    (*static_cast<const Convert*>(context))(src, dst);
}

}  // namespace ozu

#endif
