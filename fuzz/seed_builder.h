// A small BMP file builder for the fuzz seeds: header fields as plain values,
// offsets filled in unless a test sets them, rows packed by bit depth.
#ifndef OZU_FUZZ_SEED_BUILDER_H
#define OZU_FUZZ_SEED_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

namespace ozu_fuzz {

inline void put16(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

inline void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

struct SeedBmp {
    uint32_t width = 8;
    int32_t height = 8;  // negative: top row first
    uint16_t bpp = 8;
    uint32_t compression = 0;
    uint32_t header_size = 40;
    uint32_t ppm = 2835;
    int64_t colors_used = -1;   // -1: the number of palette entries given
    int64_t data_offset = -1;   // -1: directly behind headers, palette and masks
    std::vector<uint32_t> palette;  // 0x00RRGGBB
    std::vector<uint32_t> masks;    // written after the palette when not empty
    std::string pixels;             // the stored pixel data as it goes into the file

    std::string build() const {
        std::string info;
        put32(info, header_size);
        put32(info, width);
        put32(info, static_cast<uint32_t>(height));
        put16(info, 1);
        put16(info, bpp);
        put32(info, compression);
        put32(info, static_cast<uint32_t>(pixels.size()));
        put32(info, ppm);
        put32(info, ppm);
        put32(info, colors_used < 0 ? static_cast<uint32_t>(palette.size()) : static_cast<uint32_t>(colors_used));
        put32(info, 0);
        // A longer header is padded with zeros after the 40 bytes we fill in.
        while (info.size() < header_size && info.size() < 124) info.push_back('\0');
        std::string tail;
        for (uint32_t c : palette) {
            tail.push_back(static_cast<char>(c & 0xFF));
            tail.push_back(static_cast<char>((c >> 8) & 0xFF));
            tail.push_back(static_cast<char>((c >> 16) & 0xFF));
            tail.push_back('\0');
        }
        for (uint32_t m : masks) put32(tail, m);
        uint32_t offset = data_offset < 0 ? static_cast<uint32_t>(14 + info.size() + tail.size())
                                          : static_cast<uint32_t>(data_offset);
        std::string out = "BM";
        put32(out, static_cast<uint32_t>(14 + info.size() + tail.size() + pixels.size()));
        put16(out, 0);
        put16(out, 0);
        put32(out, offset);
        return out + info + tail + pixels;
    }
};

// Stored row size in bytes of an uncompressed row, padding included.
inline uint32_t stored_row_bytes(uint32_t width, uint32_t bpp) {
    return ((width * bpp + 31) / 32) * 4;
}

// Uncompressed pixel data whose rows hold a simple pattern (value i + row).
inline std::string pattern_rows(uint32_t width, uint32_t rows, uint32_t bpp) {
    std::string out;
    uint32_t row_bytes = stored_row_bytes(width, bpp);
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t i = 0; i < row_bytes; ++i) out.push_back(static_cast<char>((i * 7 + y * 13) & 0xFF));
    return out;
}

inline std::vector<uint32_t> grey_palette(unsigned entries) {
    std::vector<uint32_t> p;
    for (unsigned i = 0; i < entries; ++i) {
        uint32_t v = entries > 1 ? i * 255 / (entries - 1) : 0;
        p.push_back(v << 16 | v << 8 | v);
    }
    return p;
}

}  // namespace ozu_fuzz

#endif
