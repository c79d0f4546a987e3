/*
 * Turns linear fixed-point channels into 8-bit sRGB through a lookup table built on first use, so
 * the power function runs once per table entry instead of three times a pixel.
 */
#include "rows64.h"

#include "uncompressed_rows.h"

#include <array>
#include <cmath>
#include <cstddef>

namespace ozu {

namespace {

// 1.0 in the stored fixed-point format.
const int kFixedOne = 1 << 13;
const unsigned kStoredPixelBytes = 8;

unsigned char encode_srgb(double linear) {
    double v = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
    return static_cast<unsigned char>(std::lround(v * 255.0));
}

// Every value from 0 to 1.0; below and above are clamped onto its ends.
using SrgbTable = std::array<unsigned char, kFixedOne + 1>;

const SrgbTable& srgb_table() {
    // Built once, on the first call; later calls, from other threads too, get the finished table.
    static const SrgbTable table = [] {
        SrgbTable t{};
        for (int i = 0; i <= kFixedOne; ++i) t[i] = encode_srgb(static_cast<double>(i) / kFixedOne);
        return t;
    }();
    return table;
}

inline unsigned char lookup(const SrgbTable& table, const unsigned char* p) {
    // Low byte first, then read as signed: bytes FF FF give -1, which becomes 0.
    int v = static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
    if (v <= 0) return 0;
    // Values above 1.0, up to 32767, share the last entry, 255; 4096 (0.5) gives 188.
    return table[v < kFixedOne ? v : kFixedOne];
}

}  // namespace

unsigned char srgb_from_fixed(uint16_t stored) {
    unsigned char bytes[2] = {static_cast<unsigned char>(stored & 0xFF), static_cast<unsigned char>(stored >> 8)};
    return lookup(srgb_table(), bytes);
}

void convert_row64(const unsigned char* src, unsigned char* dst, unsigned width) {
    // Fetched once a row, keeping the static's initialisation check out of the pixel loop.
    const SrgbTable& table = srgb_table();
    for (unsigned x = 0; x < width; ++x, src += kStoredPixelBytes, dst += 3) {
        dst[0] = lookup(table, src + 4);
        dst[1] = lookup(table, src + 2);
        dst[2] = lookup(table, src);
    }
}

}  // namespace ozu

bool read_64BIT_data(FILE* f, BitmapBuffer* buffer, progress_callback* callback, bool top_down) {
    const unsigned width = buffer->Width();
    // 8 bytes a pixel: every row is a multiple of 4 bytes, no padding.
    const std::size_t stored = static_cast<std::size_t>(width) * ozu::kStoredPixelBytes;
    auto convert = [width](const unsigned char* src, unsigned char* dst) { ozu::convert_row64(src, dst, width); };
    // Row size and pixel bytes are the same number here, since no padding follows the pixels.
    return ozu::read_uncompressed_rows(f, buffer, callback, top_down, stored, stored, convert);
}
