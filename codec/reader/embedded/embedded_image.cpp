#include "embedded_image.h"

#include "jpeg_stream.h"
#include "png_stream.h"
#include "read_rows.h"
#include "status.h"

#include <cstdint>

namespace ozu {

namespace {

// Stream rows go into the buffer top row first, pass after pass; progress
// counts the rows of all passes.
template <class Reader>
bool decode_rows(Reader& reader, BitmapBuffer* image, progress_callback* callback) {
    const unsigned height = image->Height();
    const unsigned passes = reader.passes();
    ReadProgress progress(callback, passes * height);
    for (unsigned pass = 0; pass < passes; ++pass) {
        for (unsigned y = 0; y < height; ++y) {
            LockedRow row(image, y);
            if (!row || !reader.next_row(row.get())) return false;
            row.unlock();
            if (!progress.after_row(static_cast<uint64_t>(pass) * height + y)) return true;
        }
    }
    return true;
}

template <class Reader>
int read_stream(Reader& reader, File& file, const char* path, const EmbeddedFile& what, BitmapBuffer** buffer,
                progress_callback* callback) {
    auto refuse = [&file](const char* key, const char* detail) {
        file.close();
        ozuError(key, detail);
        return kResultFailed;
    };
    if (!reader.open()) return refuse(kKeyReadFile, path);
    if (reader.width() != what.width || reader.height() != what.height) return refuse(kKeyUnsupportedFile, nullptr);

    BitmapBuffer* image = nullptr;
    try {
        ozu_palette none;
        image = new BitmapBuffer(what.width, what.height, 3 * what.width, IF_RGB, what.resolution, 0, &none, false);
    } catch (...) {
        return refuse(kKeyTooLarge, nullptr);
    }
    *buffer = image;
    if (!reader.start() || !decode_rows(reader, image, callback)) return refuse(kKeyReadFile, path);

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
