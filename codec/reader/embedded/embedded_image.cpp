/*
 * Decodes a whole PNG or JPEG stream lying at a given offset in a file into a new 24-bit image
 * buffer. The compression value picks the reader, and one template drives either through the same
 * order: open, compare sizes, limit memory, start, then rows. A step that fails ends the read, and
 * the reader's failure becomes the result's reason.
 */
#include "embedded_image.h"

#include "jpeg_stream.h"
#include "png_stream.h"
#include "read_rows.h"
#include "status.h"

#include <cstdint>

namespace ozu {

namespace {

// Stream rows go into the buffer top row first, pass after pass; progress
// counts what the reader does before the first row, then the rows of all
// passes.
template <class Reader>
bool decode_rows(Reader& reader, BitmapBuffer* image, progress_callback* callback) {
    const unsigned height = image->Height();
    const unsigned passes = reader.passes();
    // A multi-scan JPEG of 100 rows counts 100 units here and 200 in all, so its first row is
    // reported as unit 100.
    const uint64_t before = reader.units_before_rows();
    ReadProgress progress(callback, static_cast<unsigned>(before + static_cast<uint64_t>(passes) * height));
    if (!reader.start(&progress)) return false;
    for (unsigned pass = 0; pass < passes; ++pass) {
        for (unsigned y = 0; y < height; ++y) {
            // Each pass must get the same buffer row again: later passes of an interlaced PNG
            // build on the pixels already there.
            LockedRow row(image, y);
            if (!row || !reader.next_row(row.get())) return false;
            row.unlock();
            if (!progress.after_row(before + static_cast<uint64_t>(pass) * height + y)) return true;
        }
    }
    return true;
}

Reason reason_of(StreamFailure why) {
    switch (why) {
    case StreamFailure::kCancelled: return Reason::kCancelled;
    case StreamFailure::kTooLarge: return Reason::kStreamTooLarge;
    case StreamFailure::kNone:
    case StreamFailure::kDamaged: break;
    }
    return Reason::kStreamUnreadable;
}

template <class Reader>
Reason read_stream(Reader& reader, const EmbeddedFile& what, BitmapBuffer** buffer, progress_callback* callback) {
    // Until the rows, only polls: what comes before them can be any length.
    ReadProgress header_polls(callback, 1);
    if (!reader.open(&header_polls)) return reason_of(reader.failure());
    // Rows are written at the stream's width into a buffer sized from the file's header, so a
    // wider stream would overrun them.
    if (reader.width() != what.width || reader.height() != what.height) return Reason::kStreamSizeMismatch;
    const uint64_t image_bytes = static_cast<uint64_t>(what.width) * 3 * what.height;
    if (!reader.limit_memory(image_bytes)) return Reason::kStreamTooLarge;

    BitmapBuffer* image = nullptr;
    try {
        ozu_palette none;
        image = new BitmapBuffer(what.width, what.height, 3 * what.width, IF_RGB, what.resolution, 0, &none, false);
    } catch (...) {
        return Reason::kNoMemory;
    }
    *buffer = image;
    // The caller already holds the buffer, so a failed decode leaves it there partly filled.
    if (!decode_rows(reader, image, callback)) return reason_of(reader.failure());
    return Reason::kRead;
}

}  // namespace

ReadResult read_embedded_image(File& file, const EmbeddedFile& what, BitmapBuffer** buffer,
                               progress_callback* callback) {
    if (!seek_to(file.get(), what.stream_at)) return result_of(Reason::kStreamUnreachable);
    if (what.compression == kCompressionPNG) {
        PngReader reader(file.get());
        return result_of(read_stream(reader, what, buffer, callback));
    }
    // Every compression value other than PNG is read as JPEG.
    JpegReader reader(file.get());
    return result_of(read_stream(reader, what, buffer, callback));
}

}  // namespace ozu
