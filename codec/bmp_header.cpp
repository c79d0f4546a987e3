// Parsing the 14-byte file header, the 40-byte information header and the
// colour table. Values are only read here; judging them is the driver's job.
#include "bmp_codec.h"
#include "field_io.h"
#include "file_handle.h"

#include <cerrno>
#include <cstring>

namespace {

const int kDefaultResolution = 200;

// An inch is 0.0254 m, and adding 0.5 rounds to nearest: 2835 per metre gives 72.009, so 72. The
// largest 32-bit value gives about 109 million, which still fits an int.
int dpi_from_pixels_per_metre(unsigned ppm) {
    if (ppm == 0) return kDefaultResolution;
    return static_cast<int>(static_cast<double>(ppm) * 254.0 / 10000.0 + 0.5);
}

}  // namespace

// Takes the 54 header bytes strictly in order, without seeking, so fields nobody needs must still
// be read. Success leaves the stream just past them; on failure some outputs may already be set.
bool read_header(FILE* f, unsigned* width, unsigned* height, int* colors, int* bpp,
                 int* resolution, int* compression, unsigned* offset) {
    int b = fgetc(f);
    int m = fgetc(f);
    if (b == EOF || m == EOF || b != 'B' || m != 'M') return false;

    unsigned int u32 = 0;
    unsigned short u16 = 0;
    if (!read_uint32(&u32, f) || !read_uint16(&u16, f) || !read_uint16(&u16, f)) return false;  // size, reserved
    if (!read_uint32(&u32, f)) return false;
    *offset = u32;
    if (!read_uint32(&u32, f)) return false;  // information-header size
    if (!read_uint32(&u32, f)) return false;
    *width = u32;
    // Kept as raw unsigned bits: a stored height of -2 arrives as 4294967294.
    if (!read_uint32(&u32, f)) return false;
    *height = u32;
    if (!read_uint16(&u16, f)) return false;  // planes
    if (!read_uint16(&u16, f)) return false;
    *bpp = u16;
    if (!read_uint32(&u32, f)) return false;
    *compression = static_cast<int>(u32);
    if (!read_uint32(&u32, f)) return false;  // pixel-data size
    if (!read_uint32(&u32, f)) return false;
    *resolution = dpi_from_pixels_per_metre(u32);
    if (!read_uint32(&u32, f)) return false;  // vertical resolution
    if (!read_uint32(&u32, f)) return false;
    *colors = static_cast<int>(u32);
    if (!read_uint32(&u32, f)) return false;  // important colours
    return true;
}

// Appends to whatever the palette already holds, and entries read before a short read stay in it.
// A count of 0 succeeds without reading.
bool read_palette(FILE* f, int count, ozu_palette& palette) {
    for (int i = 0; i < count; ++i) {
        unsigned char entry[kPaletteEntrySize];
        if (fread(entry, kPaletteEntrySize, 1, f) != 1) return false;
        // Entries are stored blue, green, red; the fourth byte is dropped.
        palette.push_back(rgb_color(entry[2], entry[1], entry[0]));
    }
    return true;
}

bool is_BMP_file(char* path) {
    ozu::File file(ozu::open_for_reading(path));
    if (!file) {
        ozuError("##err_open_file##", strerror(errno));
        return false;
    }
    unsigned width = 0, height = 0, offset = 0;
    int colors = 0, bpp = 0, resolution = 0, compression = 0;
    // The parsed values are discarded: the signature and 54 readable bytes are enough for true.
    return read_header(file.get(), &width, &height, &colors, &bpp, &resolution, &compression, &offset);
}
