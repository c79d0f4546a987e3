// A small BMP file builder for tests and seed files: header fields as plain
// values, every offset and size filled in unless the test sets it, rows
// packed by bit depth, RLE streams written byte by byte.
#ifndef OZU_TEST_BMP_BUILDER_H
#define OZU_TEST_BMP_BUILDER_H

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace ozu_test {

// Information-header sizes in use: OS/2 core, Windows 3, the two
// bit-field extensions, V4 and V5.
const uint32_t kCoreHeader = 12;
const uint32_t kInfoHeader = 40;
const uint32_t kV2Header = 52;
const uint32_t kV3Header = 56;
const uint32_t kV4Header = 108;
const uint32_t kV5Header = 124;

const uint32_t kOs2Header = 64;

struct BmpFields {
    std::string signature = "BM";  // "CI", "IC", "PT", "CP" for array entries that are no bitmap
    // Any value: 12 writes the OS/2 1.x layout, 16 to 124 a header of that
    // many bytes (below 40 the first bytes of the 40-byte layout, OS/2 2.x
    // style; above it zeros where no field is written), other values the
    // 40-byte layout under an odd size field.
    uint32_t header_size = kInfoHeader;
    int32_t width = 8;
    int32_t height = 8;  // negative: stored top row first
    uint16_t planes = 1;
    uint16_t bpp = 8;
    uint32_t compression = 0;
    uint32_t x_ppm = 2835;
    uint32_t y_ppm = 2835;
    std::optional<uint32_t> colors_used;  // default: the number of palette entries
    uint32_t important = 0;
    // Colour table, 0x00RRGGBB each; stored B, G, R, 0 (B, G, R for the
    // 12-byte header).
    std::vector<uint32_t> palette;
    // Red, green, blue[, alpha]. A Windows header of 52 bytes or more (52,
    // 56, 65 to 124) holds them in its own mask fields; otherwise they are
    // written directly after the header, before the colour table (also
    // when an odd size field keeps the 40-byte layout).
    std::vector<uint32_t> masks;
    std::string gap;                     // bytes between the colour table and the pixels
    std::optional<uint32_t> offset;      // default: where the pixels start
    std::optional<uint32_t> file_size;   // default: the real size
    std::optional<uint32_t> image_size;  // default: pixels.size()
    std::string pixels;                  // stored rows or an RLE stream, as they go into the file
};

// The whole file.
std::string build_bmp(const BmpFields& fields);

// An OS/2 bitmap array: one "BA" entry header (14 bytes) per entry, each
// followed by its bitmap, offsets counted from the start of the file.
std::string build_array(const std::vector<BmpFields>& entries);

// Bytes from a list of values 0..255.
std::string bytes(std::initializer_list<int> values);

// Stored size of one row: packed pixels rounded up to a multiple of 4 bytes.
std::size_t stored_row_size(int bpp, unsigned width);

// One stored row with its padding. Values are palette indices for 1 to 8
// bits, the stored 16-bit value, 0xRRGGBB for 24 bits (stored B, G, R) and
// the stored 32-bit value (little-endian) for 32 bits.
std::string pack_row(int bpp, const std::vector<uint32_t>& values);
// Rows in the order they are stored.
std::string pack_rows(int bpp, const std::vector<std::vector<uint32_t>>& rows);

// A grey ramp of `count` entries: entry i is (i, i, i) scaled to 0..255.
std::vector<uint32_t> grey_palette(unsigned count);

}  // namespace ozu_test

#endif
