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
    const uint64_t before = reader.units_before_rows();
    ReadProgress progress(callback, static_cast<unsigned>(before + static_cast<uint64_t>(passes) * height));
    if (!reader.start(&progress)) return false;
    for (unsigned pass = 0; pass < passes; ++pass) {
        for (unsigned y = 0; y < height; ++y) {
            LockedRow row(image, y);
            if (!row || !reader.next_row(row.get())) return false;
            row.unlock();
            if (!progress.after_row(before + static_cast<uint64_t>(pass) * height + y)) return true;
        }
    }
    return true;
}

template <class Reader>
int read_stream(Reader& reader, File& file, const char* path, const EmbeddedFile& what, BitmapBuffer** buffer,
                progress_callback* callback) {
    auto refuse = [&file, path, callback](StreamFailure why) {
        file.close();
        // Also a read of a pipe that a request to stop ended while it waited.
        if (why == StreamFailure::kCancelled || (callback != nullptr && !callback->keep_going)) return kResultCancelled;
        if (why == StreamFailure::kTooLarge) ozuError(kKeyTooLarge, nullptr);
        else ozuError(kKeyReadFile, path);
        return kResultFailed;
    };
    // Until the rows, only polls: what comes before them can be any length.
    ReadProgress header_polls(callback, 1);
    if (!reader.open(&header_polls)) return refuse(reader.failure());
    if (reader.width() != what.width || reader.height() != what.height) {
        file.close();
        ozuError(kKeyUnsupportedFile, nullptr);
        return kResultFailed;
    }
    const uint64_t image_bytes = static_cast<uint64_t>(what.width) * 3 * what.height;
    if (!reader.limit_memory(image_bytes)) return refuse(StreamFailure::kTooLarge);

    BitmapBuffer* image = nullptr;
    try {
        ozu_palette none;
        image = new BitmapBuffer(what.width, what.height, 3 * what.width, IF_RGB, what.resolution, 0, &none, false);
    } catch (...) {
        return refuse(StreamFailure::kTooLarge);
    }
    *buffer = image;
    if (!decode_rows(reader, image, callback)) return refuse(reader.failure());

    const bool cancelled = callback != nullptr && !callback->keep_going;
    file.close();
    return cancelled ? kResultCancelled : kResultOk;
}

}  // namespace

int read_embedded_image(File& file, const char* path, const EmbeddedFile& what, BitmapBuffer** buffer,
                        progress_callback* callback) {
    if (what.stream_at > static_cast<uint64_t>(INT64_MAX) ||
        fseeko(file.get(), static_cast<off_t>(what.stream_at), SEEK_SET) != 0) {
        file.close();
        ozuError(kKeyReadFile, path);
        return kResultFailed;
    }
    if (what.compression == kCompressionPNG) {
        PngReader reader(file.get());
        return read_stream(reader, file, path, what, buffer, callback);
    }
    JpegReader reader(file.get());
    return read_stream(reader, file, path, what, buffer, callback);
}

}  // namespace ozu
