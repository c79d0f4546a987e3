// Writing an image as an uncompressed BMP file: the driver, the 54-byte
// header, the palette and the 1-bit rows. 8- and 24-bit rows go through the
// row pipeline.
#include "bmp_codec.h"
#include "field_io.h"
#include "row_stream.h"
#include "space_reserve.h"
#include "write_layout.h"
#include "write_rows.h"
#include "write_target.h"

#include <cerrno>
#include <cstring>

namespace {

const unsigned char kSignature[2] = {'B', 'M'};
const unsigned short kPlanes = 1;

// Entry i is the grey (i, i, i), so an 8-bit row byte is its own level and the pipeline can write
// grey rows without converting them.
ozu_palette grey_ramp() {
    ozu_palette palette;
    for (int i = 0; i < ozu::kGrayColours; ++i) {
        unsigned char level = static_cast<unsigned char>(i);
        palette.push_back(rgb_color(level, level, level));
    }
    return palette;
}

// The order matters: index 0 is black and 1 white, so a clear bit in a row shows black and a set
// bit white.
ozu_palette black_and_white() {
    ozu_palette palette;
    palette.push_back(rgb_color(0, 0, 0));
    palette.push_back(rgb_color(255, 255, 255));
    return palette;
}

// Palette and rows of a format the writer knows: 0, 1 or -1 as the row
// writers answer; 2 for a format it does not know.
const int kUnsupported = 2;

// The palette must go out before the rows, because the header's data offset already counts it. A
// break from the switch means the palette failed and leads to the shared error report at the end.
int write_body(FILE* f, BitmapBuffer* image, progress_callback* callback) {
    switch (image->Format()) {
    case ozu::kWriteRGB:
        return write_RGB_data(f, image, callback);
    case ozu::kWriteGray: {
        if (!write_palette(f, grey_ramp())) break;
        int result = write_8BIT_data(f, image, callback);
        // A cancellation comes back as 1 and passes without a message.
        if (result == -1) ozuError("##err_write_file##", nullptr);
        return result;
    }
    case ozu::kWriteMono: {
        if (!write_palette(f, black_and_white())) break;
        int result = write_1BIT_data(f, image, callback);
        if (result == -1) ozuError("##err_write_file##", nullptr);
        return result;
    }
    case ozu::kWriteIndexed:
        if (!write_palette(f, *image->Palette())) break;
        return write_8BIT_data(f, image, callback);
    default:
        ozuError("##err_unsupported_image_format##", nullptr);
        return kUnsupported;
    }
    ozuError("##err_write_file##", nullptr);
    return -1;
}

}  // namespace

// Answers 0 when the file is in place, 1 when the callback stopped it, -3 when the target could
// not be opened and -1 for other failures.
int write_BMP_file(char* path, BitmapBuffer* image, progress_callback* callback) {
    if (image->Width() == 0 || image->Height() == 0) {
        ozuError("##err_image_too_small##", nullptr);
        return -1;
    }
    int colours = ozu::header_colours(*image);
    unsigned long long row_bytes = ozu::row_bytes(*image);
    // This comes before row_bytes is narrowed to unsigned for write_header, which computes the
    // file size in 32 bits.
    if (ozu::bmp_file_size(row_bytes, image->Height(), colours) > ozu::kMaxFileSize) {
        ozuError("##err_image_too_large##", nullptr);
        return -1;
    }

    ozu::WriteTarget target;
    if (!target.open(path)) {
        ozuError("##err_open_file##", strerror(errno));
        return -3;
    }
    FILE* f = target.stream();
    // No room for the whole file: fail before the first byte, the old file kept.
    if (!ozu::reserve_space(fileno(f), ozu::bmp_file_size(row_bytes, image->Height(), colours))) {
        ozuError("##err_write_file##", nullptr);
        return -1;
    }
    // Returns no result: a failed write marks the stream, and commit() then refuses the file.
    write_header(f, image->Width(), image->Height(), static_cast<unsigned>(row_bytes), image->Resolution(),
                 image->Bpp(), colours);
    int result = write_body(f, image, callback);
    if (result == kUnsupported) return -1;
    if (result != 0) return result;  // the target removes what was written
    if (!target.commit()) {
        ozuError("##err_write_file##", nullptr);
        return -1;
    }
    return 0;
}

// row_bytes must include the row padding. With 256 colours the pixels start at 54 + 256 x 4 =
// 1078; a 24-bit image of 101 x 50 has rows of 303 + 1 bytes and a size of 54 + 50 x 304 = 15254.
void write_header(FILE* f, unsigned width, unsigned height, unsigned row_bytes, int resolution, int bpp,
                  int colors) {
    unsigned palette_bytes = static_cast<unsigned>(colors) * kPaletteEntrySize;
    unsigned offset = kHeadersSize + palette_bytes;
    unsigned ppm = ozu::pixels_per_metre(resolution);
    fwrite(&kSignature[0], 1, 1, f);
    fwrite(&kSignature[1], 1, 1, f);
    write_uint32(offset + height * row_bytes, f);
    write_uint16(0, f);
    write_uint16(0, f);
    write_uint32(offset, f);
    write_uint32(kInfoHeaderSize, f);
    write_uint32(width, f);
    // A positive height means bottom row first, the order in which the row writers send them.
    write_uint32(height, f);
    write_uint16(kPlanes, f);
    write_uint16(static_cast<unsigned short>(bpp), f);
    write_uint32(static_cast<unsigned>(kCompressionNone), f);
    // The image size may be 0 for uncompressed pixels.
    write_uint32(0, f);
    write_uint32(ppm, f);
    write_uint32(ppm, f);
    write_uint32(static_cast<unsigned>(colors), f);
    write_uint32(0, f);
}

bool write_palette(FILE* f, const ozu_palette& palette) {
    unsigned long count = palette.size();
    // Also keeps the loop inside the fixed array below.
    if (count == 0 || count > ozu_palette::kMaxEntries) return false;
    unsigned char bytes[ozu_palette::kMaxEntries * kPaletteEntrySize];
    for (unsigned long i = 0; i < count; ++i) {
        unsigned char* entry = bytes + i * kPaletteEntrySize;
        // BMP palette entries are blue, green, red, zero: pure red is stored as 0, 0, 255, 0.
        entry[0] = palette[i].b;
        entry[1] = palette[i].g;
        entry[2] = palette[i].r;
        entry[3] = 0;
    }
    std::size_t size = count * kPaletteEntrySize;
    return fwrite(bytes, 1, size, f) == size;
}

int write_1BIT_data(FILE* f, BitmapBuffer* image, progress_callback* callback) {
    const unsigned height = image->Height();
    const unsigned stride = image->Stride();
    const unsigned padding = ozu::row_padding(stride);
    ozu::RowProgress progress(height, callback);
    ozu::RowStream out(f, image, stride);
    // Tests before decrementing, so the unsigned index runs from height - 1 down to 0 and a zero
    // height writes nothing.
    for (unsigned row = height; row-- > 0;) {
        const unsigned char* pixels = image->Lock(row, 1);
        if (pixels == nullptr) return -1;
        if (stride == 0) {
            image->Unlock(pixels);
            return -1;
        }
        // put() takes over the locked row even when it fails, so only the zero-stride exit above
        // unlocks it here.
        if (!out.put(pixels, stride, padding)) return -1;
        if (!progress.row_done()) return 1;
    }
    return 0;
}
