// Writing an image as an uncompressed BMP file: the driver, the 54-byte
// header and the palette. 8- and 24-bit rows go through the row pipeline,
// 1-bit rows through mono_rows.cpp.
#include "bmp_codec.h"
#include "descriptor_wait.h"
#include "error_text.h"
#include "field_io.h"
#include "space_reserve.h"
#include "status.h"
#include "while_rows_written.h"
#include "write_layout.h"
#include "write_target.h"

#include <cerrno>
#include <cstring>

namespace {

const unsigned char kSignature[2] = {'B', 'M'};
const unsigned short kPlanes = 1;

ozu_palette grey_ramp() {
    ozu_palette palette;
    for (int i = 0; i < ozu::kGrayColours; ++i) {
        unsigned char level = static_cast<unsigned char>(i);
        palette.push_back(rgb_color(level, level, level));
    }
    return palette;
}

ozu_palette black_and_white() {
    ozu_palette palette;
    palette.push_back(rgb_color(0, 0, 0));
    palette.push_back(rgb_color(255, 255, 255));
    return palette;
}

// Palette and rows of the image, by format: what the row writer answers (a
// row writer reports its own failures), or a failure, reported here, for a
// palette that cannot be written or a format the writer does not know.
int write_body(FILE* f, BitmapBuffer* image, progress_callback* callback) {
    switch (image->Format()) {
    case ozu::kWriteRGB: return write_RGB_data(f, image, callback);
    case ozu::kWriteGray:
        if (!write_palette(f, grey_ramp())) break;
        return write_8BIT_data(f, image, callback);
    case ozu::kWriteMono:
        if (!write_palette(f, black_and_white())) break;
        return write_1BIT_data(f, image, callback);
    case ozu::kWriteIndexed:
        if (!write_palette(f, *image->Palette())) break;
        return write_8BIT_data(f, image, callback);
    default: ozuError(ozu::kKeyUnsupportedFormat, nullptr); return ozu::kResultFailed;
    }
    ozuError(ozu::kKeyWriteFile, nullptr);
    return ozu::kResultFailed;
}

}  // namespace

int write_BMP_file(char* path, BitmapBuffer* image, progress_callback* callback) {
    if (image->Width() == 0 || image->Height() == 0) {
        ozuError(ozu::kKeyTooSmall, nullptr);
        return ozu::kResultFailed;
    }
    int colours = ozu::header_colours(*image);
    unsigned long long row_bytes = ozu::row_bytes(*image);
    if (ozu::bmp_file_size(row_bytes, image->Height(), colours) > ozu::kMaxFileSize) {
        ozuError(ozu::kKeyTooLarge, nullptr);
        return ozu::kResultFailed;
    }

    ozu::WriteTarget target;
    if (!target.open(path, callback)) {
        ozuError(ozu::kKeyOpenFile, ozu::error_text(errno).c_str());
        return ozu::kResultNoFile;
    }
    FILE* f = target.stream();
    // No room for the whole file: fail before the first byte, the old file kept.
    if (!ozu::reserve_space(fileno(f), ozu::bmp_file_size(row_bytes, image->Height(), colours))) {
        ozuError(ozu::kKeyWriteFile, nullptr);
        return ozu::kResultFailed;
    }
    write_header(f, image->Width(), image->Height(), static_cast<unsigned>(row_bytes), image->Resolution(),
                 image->Bpp(), colours);
    int result;
    {
        ozu::WhileRowsWritten settle([](void* t) { static_cast<ozu::WriteTarget*>(t)->settle_mode(); }, &target);
        result = write_body(f, image, callback);
    }
    if (result != ozu::kResultOk) return result;  // the target removes what was written
    if (!target.commit()) {
        // The last bytes waited for a pipe's reader until the host asked to stop.
        if (ozu::asked_to_stop(callback)) return ozu::kResultCancelled;
        // All was written, but the file could not take its name: the system's
        // reason (a sticky folder, a mount point) says more than a full disk.
        const int why = errno;
        if (target.placing_failed() && why != ENOSPC && why != EDQUOT)
            ozuError(ozu::kKeyOpenFile, ozu::error_text(why).c_str());
        else ozuError(ozu::kKeyWriteFile, nullptr);
        return ozu::kResultFailed;
    }
    return ozu::kResultOk;
}

void write_header(FILE* f, unsigned width, unsigned height, unsigned row_bytes, int resolution, int bpp, int colors) {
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
    write_uint32(height, f);
    write_uint16(kPlanes, f);
    write_uint16(static_cast<unsigned short>(bpp), f);
    write_uint32(static_cast<unsigned>(kCompressionNone), f);
    write_uint32(0, f);
    write_uint32(ppm, f);
    write_uint32(ppm, f);
    write_uint32(static_cast<unsigned>(colors), f);
    write_uint32(0, f);
}

bool write_palette(FILE* f, const ozu_palette& palette) {
    unsigned long count = palette.size();
    if (count == 0 || count > ozu_palette::kMaxEntries) return false;
    unsigned char bytes[ozu_palette::kMaxEntries * kPaletteEntrySize];
    for (unsigned long i = 0; i < count; ++i) {
        unsigned char* entry = bytes + i * kPaletteEntrySize;
        entry[0] = palette[i].b;
        entry[1] = palette[i].g;
        entry[2] = palette[i].r;
        entry[3] = 0;
    }
    std::size_t size = count * kPaletteEntrySize;
    return fwrite(bytes, 1, size, f) == size;
}
