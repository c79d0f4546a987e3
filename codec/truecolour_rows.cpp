// 16-, 24- and 32-bit rows into a buffer of three bytes a pixel: red, green,
// blue. 24-bit rows only change byte order; 16- and 32-bit pixels are taken
// apart by their bit masks.
#include "bmp_codec.h"
#include "read_rows.h"

#include <cstdint>
#include <memory>
#include <new>

namespace {

// One colour channel of a bit-field pixel: (v AND mask), moved so that the
// mask's highest bit lands on bit 7. Narrow fields shift left (their low
// bits stay 0), wide ones shift right and lose their low bits; every mask
// gives a sound value, whatever order or width its fields have.
struct Channel {
    uint32_t mask;
    unsigned right;
    unsigned left;

    explicit Channel(uint32_t m) : mask(m), right(0), left(0) {
        if (m == 0) return;
        unsigned top = 31;
        while ((m >> top) == 0) --top;
        if (top >= 7) right = top - 7;
        else left = 7 - top;
    }
    unsigned char of(uint32_t v) const { return static_cast<unsigned char>(((v & mask) >> right << left) & 0xFF); }
};

const unsigned kLowByte = 0xFF;

void bitfield16_row(const unsigned char* src, unsigned char* dst, unsigned width, const Channel& r,
                    const Channel& g, const Channel& b) {
    for (unsigned j = 0; j < width; ++j) {
        uint32_t v = static_cast<uint32_t>(src[2 * j]) | static_cast<uint32_t>(src[2 * j + 1]) << 8;
        dst[3 * j] = r.of(v);
        dst[3 * j + 1] = g.of(v);
        dst[3 * j + 2] = b.of(v);
    }
}

void bitfield32_row(const unsigned char* src, unsigned char* dst, unsigned width, const Channel& r,
                    const Channel& g, const Channel& b) {
    for (unsigned j = 0; j < width; ++j) {
        const unsigned char* s = src + 4 * j;
        uint32_t v = static_cast<uint32_t>(s[0]) | static_cast<uint32_t>(s[1]) << 8 |
                     static_cast<uint32_t>(s[2]) << 16 | static_cast<uint32_t>(s[3]) << 24;
        dst[3 * j] = r.of(v);
        dst[3 * j + 1] = g.of(v);
        dst[3 * j + 2] = b.of(v);
    }
}

std::size_t stored_row_bytes(int bits, unsigned width) {
    if (bits == 16) return (static_cast<std::size_t>(width) + 1) / 2 * 4;
    return static_cast<std::size_t>(width) * 4;
}

bool read_24bit_rows(FILE* f, BitmapBuffer* buffer, progress_callback* callback, bool top_down) {
    const unsigned height = buffer->Height();
    const unsigned width = buffer->Width();
    const std::size_t stride = buffer->Stride();
    const std::size_t stored = stride + (4 - stride % 4) % 4;
    std::unique_ptr<unsigned char[]> area(new (std::nothrow) unsigned char[stored > 0 ? stored : 1]);
    if (!area) return false;

    ozu::RowProgress progress(callback, height);
    for (unsigned k = 0; k < height; ++k) {
        // Pixels and padding in one read; the last row needs no padding,
        // and a row cut inside its padding is whole (the next read fails).
        const std::size_t want = k + 1 < height ? stored : stride;
        if (fread(area.get(), 1, want, f) < stride) return false;
        ozu::LockedRow row(buffer, ozu::buffer_row(k, height, top_down));
        if (!row) return false;
        const unsigned char* s = area.get();
        unsigned char* d = row.get();
        for (unsigned j = 0; j < width; ++j, s += 3, d += 3) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        }
        row.unlock();
        if (!progress.after_row(k)) return true;
    }
    return true;
}

}  // namespace

int Bitfield2RGB(unsigned char* src, unsigned long red_mask, unsigned long green_mask, unsigned long blue_mask,
                 int bits, unsigned stride, unsigned width, unsigned count, unsigned char* dst) {
    if (bits != 16 && bits != 32) return 0;
    // A 16-bit pixel has only bits 0 to 15. A zero 32-bit mask takes the
    // pixel's first byte.
    const uint32_t limit = bits == 16 ? 0xFFFFu : 0xFFFFFFFFu;
    const uint32_t zero_mask = bits == 16 ? 0 : kLowByte;
    auto channel = [&](unsigned long m) {
        uint32_t mask = static_cast<uint32_t>(m & limit);
        return Channel(mask != 0 ? mask : zero_mask);
    };
    const Channel r = channel(red_mask), g = channel(green_mask), b = channel(blue_mask);
    const std::size_t src_row = stored_row_bytes(bits, width);
    for (unsigned i = 0; i < count; ++i) {
        const unsigned char* s = src + src_row * i;
        unsigned char* d = dst + static_cast<std::size_t>(stride) * (count - 1 - i);
        if (bits == 16) bitfield16_row(s, d, width, r, g, b);
        else bitfield32_row(s, d, width, r, g, b);
    }
    return 0;
}

bool read_RGB_data(FILE* f, BitmapBuffer* buffer, unsigned long red_mask, unsigned long green_mask,
                   unsigned long blue_mask, int bits, progress_callback* callback, bool top_down) {
    if (bits == 24) return read_24bit_rows(f, buffer, callback, top_down);
    if (bits != 16 && bits != 32) return false;

    const unsigned height = buffer->Height();
    const unsigned width = buffer->Width();
    const unsigned stride = buffer->Stride();
    // One scratch row for the whole image; the padding is part of each read.
    const std::size_t stored = stored_row_bytes(bits, width);
    std::unique_ptr<unsigned char[]> scratch(new (std::nothrow) unsigned char[stored > 0 ? stored : 1]);
    if (!scratch) return false;

    ozu::RowProgress progress(callback, height);
    for (unsigned k = 0; k < height; ++k) {
        if (fread(scratch.get(), 1, stored, f) != stored) return false;
        ozu::LockedRow row(buffer, ozu::buffer_row(k, height, top_down));
        if (!row) return false;
        if (Bitfield2RGB(scratch.get(), red_mask, green_mask, blue_mask, bits, stride, width, 1, row.get()) != 0)
            return false;
        row.unlock();
        if (!progress.after_row(k)) return true;
    }
    return true;
}
