// Writing an image as an uncompressed BMP file: the driver, the 54-byte
// header and the palette. The driver makes the write's plan (write_layout.h)
// once; the header, the palette and the row writers follow it. 8- and 24-bit
// rows go through the row pipeline, 1-bit rows through mono_rows.cpp.
#include "bmp_codec.h"
#include "descriptor_wait.h"
#include "error_text.h"
#include "field_io.h"
#include "status.h"
#include "while_rows_written.h"
#include "write_layout.h"
#include "write_rows.h"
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

// The palette the plan names; false when it cannot be written.
bool write_planned_palette(FILE* f, ozu::PaletteSource source, const BitmapBuffer& image) {
    switch (source) {
    case ozu::PaletteSource::none: return true;
    case ozu::PaletteSource::grey_ramp: return write_palette(f, grey_ramp());
    case ozu::PaletteSource::black_and_white: return write_palette(f, black_and_white());
    case ozu::PaletteSource::image: return write_palette(f, *image.Palette());
    }
    return false;
}

// Palette and rows of the image, as planned: what the row writer answers (a
// row writer reports its own failures), or a failure, reported here, for a
// palette that cannot be written or a format the writer does not know.
int write_body(FILE* f, BitmapBuffer* image, const ozu::WritePlan& plan, progress_callback* callback) {
    if (plan.rows.kind == ozu::RowKind::none) {
        ozuError(ozu::kKeyUnsupportedFormat, nullptr);
        return ozu::kResultFailed;
    }
    if (!write_planned_palette(f, plan.palette, *image)) {
        ozuError(ozu::kKeyWriteFile, nullptr);
        return ozu::kResultFailed;
    }
    if (plan.rows.kind == ozu::RowKind::mono) return ozu::write_mono_rows(f, image, plan.rows, callback);
    return ozu::write_pipelined_rows(f, image, plan.rows, callback);
}

}  // namespace

int write_BMP_file(char* path, BitmapBuffer* image, progress_callback* callback) {
    const ozu::WritePlan plan = ozu::plan_write(ozu::facts_of(*image));
    if (plan.refusal != ozu::WriteRefusal::none) {
        ozuError(plan.refusal == ozu::WriteRefusal::empty ? ozu::kKeyTooSmall : ozu::kKeyTooLarge, nullptr);
        return ozu::kResultFailed;
    }

    ozu::WriteTarget target;
    if (!target.open(path, callback)) {
        ozuError(ozu::kKeyOpenFile, ozu::error_text(errno).c_str());
        return ozu::kResultNoFile;
    }
    FILE* f = target.stream();
    // No room for the whole file: fail before the first byte, the old file kept.
    if (!target.reserve(plan.file_size)) {
        ozuError(ozu::kKeyWriteFile, nullptr);
        return ozu::kResultFailed;
    }
    ozu::write_header(f, plan.header);
    int result;
    {
        ozu::WhileRowsWritten settle([](void* t) { static_cast<ozu::WriteTarget*>(t)->settle_mode(); }, &target);
        result = write_body(f, image, plan, callback);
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
    ozu::write_header(f, ozu::header_fields(width, height, row_bytes, resolution, bpp, colors));
}

namespace ozu {

void write_header(FILE* f, const HeaderFields& h) {
    fwrite(&kSignature[0], 1, 1, f);
    fwrite(&kSignature[1], 1, 1, f);
    write_uint32(h.file_size, f);
    write_uint16(0, f);
    write_uint16(0, f);
    write_uint32(h.pixel_offset, f);
    write_uint32(kInfoHeaderSize, f);
    write_uint32(h.width, f);
    write_uint32(h.height, f);
    write_uint16(kPlanes, f);
    write_uint16(h.bpp, f);
    write_uint32(static_cast<unsigned>(kCompressionNone), f);
    write_uint32(0, f);
    write_uint32(h.pixels_per_metre, f);
    write_uint32(h.pixels_per_metre, f);
    write_uint32(h.colours, f);
    write_uint32(0, f);
}

}  // namespace ozu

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
