// The headers of a BMP file as stored: the file header, the information
// header of any kind (OS/2 1.x, OS/2 2.x, Windows 3 to V5), and the first
// bitmap of an OS/2 bitmap array. Values are only read here; judging them is
// check_header's job (read_layout.h).
#ifndef OZU_BMP_HEADER_H
#define OZU_BMP_HEADER_H

#include "BitmapBuffer.h"

#include <cstdint>
#include <cstdio>

namespace ozu {

enum class HeaderKind {
    kCore,     // OS/2 1.x: 12 bytes, 16-bit sizes, 3-byte colour entries
    kOs2,      // OS/2 2.x: 16 to 64 bytes, absent fields 0
    kWindows,  // 40, 52, 56 and anything above 64 (V4 108, V5 124)
};

const uint32_t kCoreHeaderSize = 12;
const uint32_t kOs2MinHeaderSize = 16;
const uint32_t kOs2MaxHeaderSize = 64;
const uint32_t kWindowsHeaderSize = 40;
// Windows headers from this size on carry the red, green and blue masks
// themselves (56 and up: the alpha mask too).
const uint32_t kMaskHeaderSize = 52;
const unsigned kCoreEntrySize = 3;

struct BmpHeader {
    uint64_t base = 0;    // where the bitmap's "BM" lies (past a bitmap array's entry header)
    uint32_t offset = 0;  // pixel data from the start of the file; 0: right behind the table
    uint32_t header_size = 0;
    HeaderKind kind = HeaderKind::kWindows;
    uint32_t width = 0;
    uint32_t height = 0;  // the raw 32 bits: negative for a file stored top row first
    uint32_t bpp = 0;
    uint32_t compression = 0;
    int resolution = 0;                // dots per inch
    uint32_t colors = 0;               // colours used, as stored (0: the default of the depth)
    uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha, when the header holds them

    uint64_t header_end() const;
    bool masks_in_header() const { return kind == HeaderKind::kWindows && header_size >= kMaskHeaderSize; }
    unsigned entry_size() const;
};

// Reads the headers from the start of the file (of `file_size` bytes). False
// when the file holds no bitmap header this reader knows: a signature other
// than "BM" or "BA", a bitmap array without a "BM" bitmap, an information
// header size no format has (0 to 11, 13 to 15), or headers reaching past
// the end of the file. Moves the stream.
bool read_bmp_header(FILE* f, uint64_t file_size, BmpHeader* header);

// Appends `count` colour-table entries of `entry_size` bytes (blue, green,
// red[, reserved]) read from the current position; false on a short read.
bool read_palette(FILE* f, uint64_t count, unsigned entry_size, ozu_palette& palette);

}  // namespace ozu

#endif
