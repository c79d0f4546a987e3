// The reader's entry point: opens the file, parses and judges the headers,
// reads the colour table and masks, makes the buffer and runs the decoder
// that fits the file.
#include "bmp_codec.h"
#include "field_io.h"
#include "file_handle.h"
#include "read_layout.h"
#include "status.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

using ozu::kKeyOpenFile;
using ozu::kKeyReadFile;
using ozu::kKeyTooLarge;
using ozu::kKeyTooSmall;
using ozu::kKeyUnsupportedFile;
using ozu::kResultCancelled;
using ozu::kResultFailed;
using ozu::kResultNoFile;

const uint32_t kDefaultMasks16[3] = {0x7C00, 0x03E0, 0x001F};
const uint32_t kDefaultMasks32[3] = {0xFF0000, 0x00FF00, 0x0000FF};

struct Header {
    unsigned width = 0;
    unsigned height = 0;
    int colors = 0;
    int bpp = 0;
    int resolution = 0;
    int compression = 0;
    unsigned offset = 0;
};

uint64_t file_size_of(FILE* f) {
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || st.st_size < 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

bool read_masks(FILE* f, uint32_t masks[3]) {
    for (int i = 0; i < 3; ++i) {
        unsigned int m = 0;
        if (!read_uint32(&m, f)) return false;
        masks[i] = m;
    }
    return true;
}

// Bytes of one stored row of an uncompressed file.
uint64_t stored_row_size(int bpp, unsigned width) {
    if (bpp == 16) return (static_cast<uint64_t>(width) + 1) / 2 * 4;
    if (bpp == 32) return static_cast<uint64_t>(width) * 4;
    uint64_t packed = (static_cast<uint64_t>(width) * static_cast<unsigned>(bpp) + 7) / 8;
    return (packed + 3) / 4 * 4;
}

}  // namespace

int read_BMP_file(char* path, BitmapBuffer** buffer, progress_callback* callback) {
    ozu_palette palette;
    bool top_down = false;

    ozu::File file(ozu::open_for_reading(path));
    if (!file) {
        ozuError(kKeyOpenFile, strerror(errno));
        return kResultNoFile;
    }
    FILE* f = file.get();
    // Every refusal closes the file before it reports.
    auto refuse = [&file](const char* key, const char* detail, int code) {
        file.close();
        ozuError(key, detail);
        return code;
    };

    Header h;
    if (!read_header(f, &h.width, &h.height, &h.colors, &h.bpp, &h.resolution, &h.compression, &h.offset))
        return refuse(kKeyUnsupportedFile, nullptr, kResultFailed);

    if (static_cast<int32_t>(h.height) < 0) {
        h.height = 0u - h.height;
        top_down = true;
    }

    const uint64_t pixels = static_cast<uint64_t>(h.width) * h.height;
    if (pixels > kMaxPixels || h.width > kMaxSide || h.height > kMaxSide)
        return refuse(kKeyTooLarge, nullptr, kResultFailed);
    if (h.width < kMinSide || h.height < kMinSide) return refuse(kKeyTooSmall, nullptr, kResultFailed);

    ImageFormat format;
    int table_limit;
    switch (h.bpp) {
    case 1: case 2: case 4: case 8:
        format = IF_Indexed;
        table_limit = 1 << h.bpp;
        break;
    case 16: case 24: case 32:
        format = IF_RGB;
        table_limit = static_cast<int>(ozu_palette::kMaxEntries);
        break;
    default:
        return refuse(kKeyUnsupportedFile, nullptr, kResultFailed);
    }

    // Colour count: an indexed file's 0 means the full table of its depth;
    // a count beyond what the depth can use is limited to it (its pixels are
    // found through the offset), a negative one is refused.
    if (h.colors < 0) return refuse(kKeyUnsupportedFile, nullptr, kResultFailed);
    int table_in_file = h.colors;
    if (format == IF_Indexed && table_in_file == 0) table_in_file = table_limit;
    const int colors = table_in_file < table_limit ? table_in_file : table_limit;

    const uint64_t file_size = file_size_of(f);
    uint32_t masks[3] = {0, 0, 0};
    const bool bitfields = h.compression == kCompressionBitfields;
    ozu::TableLayout layout = ozu::table_layout(f, file_size, bitfields);
    if (bitfields && layout.masks_first) {
        if (fseeko(f, layout.masks_at, SEEK_SET) != 0 || !read_masks(f, masks))
            return refuse(kKeyReadFile, path, kResultNoFile);
    }
    if (fseeko(f, layout.table_at, SEEK_SET) != 0 || !read_palette(f, colors, palette))
        return refuse(kKeyUnsupportedFile, nullptr, kResultFailed);
    // Entries beyond the limit are still in the file: masks and pixels that
    // follow the table start behind them.
    if (table_in_file > colors)
        fseeko(f, static_cast<off_t>(table_in_file - colors) * kPaletteEntrySize, SEEK_CUR);
    if (bitfields && !layout.masks_first) {
        if (!read_masks(f, masks)) return refuse(kKeyReadFile, path, kResultNoFile);
    }
    if (!bitfields) {
        if (h.bpp == 16) std::memcpy(masks, kDefaultMasks16, sizeof masks);
        if (h.bpp == 32) std::memcpy(masks, kDefaultMasks32, sizeof masks);
    }

    const unsigned row_size = format == IF_RGB ? 3 * h.width : h.width;
    if (h.offset != 0) fseeko(f, h.offset, SEEK_SET);

    // Uncompressed rows have a known size: a file too short to hold them is
    // refused before any memory is taken for it.
    const bool uncompressed = format == IF_RGB || h.compression == kCompressionNone;
    if (uncompressed) {
        off_t here = ftello(f);
        uint64_t start = h.offset != 0 ? h.offset : (here < 0 ? 0 : static_cast<uint64_t>(here));
        if (start + static_cast<uint64_t>(h.height) * stored_row_size(h.bpp, h.width) > file_size)
            return refuse(kKeyReadFile, path, kResultFailed);
    }

    BitmapBuffer* image = nullptr;
    try {
        image = new BitmapBuffer(h.width, h.height, row_size, format, h.resolution, colors, &palette, false);
    } catch (...) {
        return refuse(kKeyTooLarge, nullptr, kResultFailed);
    }
    *buffer = image;

    bool decoded;
    if (format == IF_RGB) {
        const bool no_masks = h.bpp == 24;
        decoded = read_RGB_data(f, image, no_masks ? 0 : masks[0], no_masks ? 0 : masks[1], no_masks ? 0 : masks[2],
                                h.bpp, callback, top_down);
    } else if (h.compression == kCompressionNone) {
        decoded = read_data(f, image, h.bpp, callback, top_down);
    } else if (h.compression == kCompressionRLE8) {
        decoded = read_data_RLE8(f, image, callback, top_down);
    } else if (h.compression == kCompressionRLE4) {
        decoded = read_data_RLE4(f, image, callback, top_down);
    } else {
        return refuse(kKeyUnsupportedFile, nullptr, kResultFailed);
    }
    if (!decoded) return refuse(kKeyReadFile, path, kResultFailed);

    // Decoders stop early, with success, when the host asked them to.
    const bool cancelled = callback != nullptr && !callback->keep_going;
    file.close();
    return cancelled ? kResultCancelled : 0;
}
