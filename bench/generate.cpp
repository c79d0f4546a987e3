/*
 * Makes the benchmark's input images and BMP files from formulas and a fixed seed, so every run
 * gets the same bytes. A file is built whole in memory: headers with blank size fields, then masks
 * or a palette, then the pixel rows, and last the patching of the fields known only at the end.
 * The data offset must be noted after the palette or masks and before the first row. Uncompressed
 * files share their pixels with the in-memory images, while run-length files get a stream of their
 * own.
 */
#include "generate.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace bench {

namespace {

const unsigned kFileHeader = 14;
const unsigned kInfoHeader = 40;
const unsigned kMaskBytes = 12;
const uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3;
const uint32_t kPixelsPerMetre = 2835;  // 72 dpi

// A cheap, repeatable pseudo-random stream.
struct Lcg {
    uint32_t state;
    explicit Lcg(uint32_t seed) : state(seed) {}
    uint32_t next() {
        // The arithmetic wraps at 32 bits by design. The low bits of such a generator repeat after
        // short cycles, so next() drops the lowest eight.
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    // n must not be 0.
    unsigned below(unsigned n) { return next() % n; }
};

// A hash of the coordinates alone, with no state, so a pixel's value does not depend on the order
// in which pixels are made.
uint8_t noise(unsigned x, unsigned y) {
    uint32_t h = x * 374761393u + y * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return static_cast<uint8_t>(h >> 24);
}

// BMP numbers are little-endian whatever the machine: 0x1234 is stored as 34 12.
void put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(x & 0xFF);
    v.push_back((x >> 8) & 0xFF);
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}

// Rounds up to the four-byte boundary that BMP rows need: 5 becomes 8, and 8 stays 8.
std::size_t padded(std::size_t bytes) { return (bytes + 3) / 4 * 4; }

// Headers and palette; the file size and data offset are patched at the end.
std::vector<uint8_t> headers(unsigned w, unsigned h, int bpp, uint32_t compression, unsigned colors) {
    // The result is 54 bytes long, with the file size at offset 2, the data offset at 10 and the
    // pixel data size at 34. These are written as 0 here and patched by position, so the order of
    // the fields must not change.
    std::vector<uint8_t> v;
    v.push_back('B');
    v.push_back('M');
    put32(v, 0);
    put32(v, 0);
    put32(v, 0);
    put32(v, kInfoHeader);
    put32(v, w);
    // A positive height tells readers that the bottom row comes first, as the rows are stored
    // below.
    put32(v, h);
    put16(v, 1);
    put16(v, static_cast<uint32_t>(bpp));
    put32(v, compression);
    // The format allows 0 as the data size of uncompressed pixels; run-length files fill it in
    // later.
    put32(v, 0);
    put32(v, kPixelsPerMetre);
    put32(v, kPixelsPerMetre);
    put32(v, colors);
    put32(v, 0);
    return v;
}

// Palette entries are stored blue first, with a reserved zero byte at the end.
void palette_entry(std::vector<uint8_t>& v, uint8_t r, uint8_t g, uint8_t b) {
    v.push_back(b);
    v.push_back(g);
    v.push_back(r);
    v.push_back(0);
}

void colour_palette(std::vector<uint8_t>& v, unsigned colors) {
    for (unsigned i = 0; i < colors; ++i) {
        // Spreads the entries over 0 to 255. Of 16 colours, entry 1 has t = 17 and so becomes red
        // 17, green 238, blue 119. A single colour divides by 1 instead of 0.
        unsigned t = i * 255 / (colors > 1 ? colors - 1 : 1);
        palette_entry(v, static_cast<uint8_t>(t), static_cast<uint8_t>(255 - t), static_cast<uint8_t>((t * 7) & 255));
    }
}

void grey_palette(std::vector<uint8_t>& v) {
    for (unsigned i = 0; i < 256; ++i) palette_entry(v, i, i, i);
}

void mono_palette(std::vector<uint8_t>& v) {
    palette_entry(v, 0, 0, 0);
    palette_entry(v, 255, 255, 255);
}

// Takes the file size from the vector's length, so it must run after the last byte has been
// appended.
void finish(std::vector<uint8_t>& v, std::size_t data_offset) {
    uint32_t size = static_cast<uint32_t>(v.size());
    uint32_t offset = static_cast<uint32_t>(data_offset);
    for (int i = 0; i < 4; ++i) {
        v[2 + i] = static_cast<uint8_t>(size >> (8 * i));
        v[10 + i] = static_cast<uint8_t>(offset >> (8 * i));
    }
}

// Rows of an image in memory, stored bottom row first with padding.
void store_rows(std::vector<uint8_t>& v, const Image& image, int bpp) {
    std::size_t row = image.row_bytes();
    // Four-bit images hold one byte a pixel in memory but two pixels a byte in the file: a width
    // of 5 needs 3 bytes, padded to 4.
    std::size_t stored = padded(bpp == 4 ? (image.width + 1) / 2 : row);
    std::size_t start = v.size();
    // The zero fill is needed beyond the padding, because the four-bit rows are ORed into place.
    v.resize(start + stored * image.height, 0);
    for (unsigned k = 0; k < image.height; ++k) {
        const uint8_t* src = image.pixels.data() + row * (image.height - 1 - k);
        uint8_t* dst = v.data() + start + stored * k;
        if (image.layout == Layout::kRGB) {
            for (unsigned x = 0; x < image.width; ++x) {
                // The file wants blue, green, red where memory has red, green, blue.
                dst[3 * x] = src[3 * x + 2];
                dst[3 * x + 1] = src[3 * x + 1];
                dst[3 * x + 2] = src[3 * x];
            }
        } else if (bpp == 4) {
            // The left pixel of each pair goes into the high half of the byte: pixels 3 and 10
            // give 0x3A.
            for (unsigned x = 0; x < image.width; ++x)
                dst[x / 2] |= static_cast<uint8_t>((src[x] & 15) << (x % 2 == 0 ? 4 : 0));
        } else {
            std::memcpy(dst, src, row);
        }
    }
}

// Indexed content with runs, so the run-length files have realistic runs:
// encoded runs of 1 to 48 pixels, and now and then literal stretches.
void rle_rows(std::vector<uint8_t>& v, unsigned w, unsigned h, bool four_bit) {
    // The fixed seed gives the same file for the same size and depth.
    Lcg lcg(12345);
    const unsigned kMaxRun = 48;
    const unsigned values = four_bit ? 16 : 256;
    for (unsigned y = 0; y < h; ++y) {
        unsigned x = 0;
        while (x < w) {
            unsigned left = w - x;
            bool literal = lcg.below(5) == 0 && left >= 3;
            if (literal) {
                // The length lies between 3 and the smaller of 24 and what is left of the row.
                // Three is the least the format allows, since 0, 1 and 2 after a zero byte are its
                // codes for end of line, end of bitmap and a jump. With 3 pixels left, below(1) is
                // 0 and n is 3.
                unsigned n = 3 + lcg.below(std::min(left, 24u) - 2);
                v.push_back(0);
                v.push_back(static_cast<uint8_t>(n));
                std::size_t bytes = four_bit ? (n + 1) / 2 : n;
                for (std::size_t i = 0; i < bytes; ++i)
                    v.push_back(four_bit ? static_cast<uint8_t>(lcg.next() & 0xFF) : static_cast<uint8_t>(lcg.next()));
                // Literal stretches must take an even number of bytes: 5 four-bit pixels fill 3
                // bytes, so one more is added.
                if (bytes % 2 != 0) v.push_back(0);
                x += n;
            } else {
                // At least 1, as a count of 0 would be read as an escape, and never more than the
                // row has left.
                unsigned n = 1 + lcg.below(std::min(left, kMaxRun));
                uint8_t value = static_cast<uint8_t>(lcg.below(values));
                v.push_back(static_cast<uint8_t>(n));
                // A four-bit run alternates between the two halves of its byte, so both get the
                // same value: 5 becomes 0x55.
                v.push_back(four_bit ? static_cast<uint8_t>(value << 4 | value) : value);
                x += n;
            }
        }
        v.push_back(0);
        // Zero followed by 0 ends a row; the last row ends with 1 instead, which closes the
        // bitmap.
        v.push_back(y + 1 == h ? 1 : 0);
    }
}

}  // namespace

// Works the size out without building the file. Rows are rounded up to 32 bits: 5 pixels of 24
// bits are 120 bits, stored in 16 bytes, so a 5 x 2 image takes 54 + 32 = 86 bytes. The widening
// to 64 bits comes before the multiplication, which keeps large sizes from wrapping.
uint64_t bmp_file_bytes(unsigned width, unsigned height, int bpp, unsigned colors) {
    uint64_t row = (uint64_t(width) * bpp + 31) / 32 * 4;
    return kFileHeader + kInfoHeader + 4ull * colors + row * height;
}

// Mixes smooth gradients or blocks with a little noise, in the memory layout that suits the
// encoding. Rows run from the top down here; store_rows turns them over.
Image make_input(Encoding encoding, unsigned width, unsigned height) {
    Image image;
    image.width = width;
    image.height = height;
    switch (encoding) {
    case Encoding::kRGB24:
    case Encoding::kRGB32:
    case Encoding::kBitfield565: image.layout = Layout::kRGB; break;
    case Encoding::kIndexed1:
    case Encoding::kMono1: image.layout = Layout::kPackedBits; break;
    default: image.layout = Layout::kOneByte; break;
    }
    std::size_t row = image.row_bytes();
    image.pixels.resize(row * height);
    for (unsigned y = 0; y < height; ++y) {
        uint8_t* p = image.pixels.data() + row * y;
        for (unsigned x = 0; x < width; ++x) {
            uint8_t n = noise(x, y);
            switch (image.layout) {
            case Layout::kRGB:
                p[3 * x] = static_cast<uint8_t>(x * 255u / width);
                p[3 * x + 1] = static_cast<uint8_t>(y * 255u / height);
                p[3 * x + 2] = static_cast<uint8_t>((x ^ y) + (n & 15));
                break;
            case Layout::kOneByte: {
                unsigned v = (x / 7 + (y / 5) * 3 + (n & 7)) & 255;
                // Four-bit images keep only values 0 to 15, the indices their 16-colour palette
                // has.
                p[x] = static_cast<uint8_t>(encoding == Encoding::kIndexed4 ? v & 15 : v);
                break;
            }
            case Layout::kPackedBits:
                // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1. Only set bits
                // are written, over pixels that start at zero.
                if (((x / 9 + y / 11) + (n & 1)) % 2 != 0) p[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                break;
            }
        }
    }
    return image;
}

// The workload is changed only once the write has succeeded; on failure only the error text is
// set.
bool generate_file(Workload& w, const std::string& path, std::string* error) {
    std::vector<uint8_t> v;
    switch (w.encoding) {
    case Encoding::kRGB24: {
        v = headers(w.width, w.height, 24, kBiRgb, 0);
        std::size_t offset = v.size();
        store_rows(v, make_input(w.encoding, w.width, w.height), 24);
        finish(v, offset);
        break;
    }
    case Encoding::kRGB32:
    case Encoding::kBitfield565: {
        bool is32 = w.encoding == Encoding::kRGB32;
        v = headers(w.width, w.height, is32 ? 32 : 16, is32 ? kBiRgb : kBiBitfields, 0);
        if (!is32) {
            // The 5-6-5 masks for red, green and blue stand between the header and the pixels, so
            // the data begins at offset 66.
            put32(v, 0xF800);
            put32(v, 0x07E0);
            put32(v, 0x001F);
        }
        std::size_t offset = v.size();
        Image rgb = make_input(Encoding::kRGB24, w.width, w.height);
        // A row of four-byte pixels is already a multiple of four, so only the 16-bit rows need
        // padding.
        std::size_t stored = is32 ? 4u * w.width : padded(2u * w.width);
        v.resize(offset + stored * w.height, 0);
        for (unsigned k = 0; k < w.height; ++k) {
            const uint8_t* src = rgb.pixels.data() + rgb.row_bytes() * (w.height - 1 - k);
            uint8_t* dst = v.data() + offset + stored * k;
            for (unsigned x = 0; x < w.width; ++x) {
                uint8_t r = src[3 * x], g = src[3 * x + 1], b = src[3 * x + 2];
                if (is32) {
                    dst[4 * x] = b;
                    dst[4 * x + 1] = g;
                    dst[4 * x + 2] = r;
                    dst[4 * x + 3] = 0;
                } else {
                    // Keeps the top 5, 6 and 5 bits: red 255, green 128, blue 8 become 31, 32 and
                    // 1, packed as 0xFC01.
                    uint16_t p = static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
                    dst[2 * x] = p & 0xFF;
                    dst[2 * x + 1] = p >> 8;
                }
            }
        }
        finish(v, offset);
        break;
    }
    case Encoding::kIndexed8:
    case Encoding::kIndexed4:
    case Encoding::kGrey8: {
        int bpp = w.encoding == Encoding::kIndexed4 ? 4 : 8;
        unsigned colors = bpp == 4 ? 16 : 256;
        v = headers(w.width, w.height, bpp, kBiRgb, colors);
        if (w.encoding == Encoding::kGrey8) grey_palette(v);
        else colour_palette(v, colors);
        // Taken after the palette: 54 + 1024 = 1078 for 256 colours, 54 + 64 = 118 for 16.
        std::size_t offset = v.size();
        store_rows(v, make_input(w.encoding, w.width, w.height), bpp);
        finish(v, offset);
        break;
    }
    case Encoding::kIndexed1:
    case Encoding::kMono1: {
        v = headers(w.width, w.height, 1, kBiRgb, 2);
        mono_palette(v);
        std::size_t offset = v.size();
        store_rows(v, make_input(w.encoding, w.width, w.height), 1);
        finish(v, offset);
        break;
    }
    case Encoding::kRLE8:
    case Encoding::kRLE4: {
        bool four = w.encoding == Encoding::kRLE4;
        v = headers(w.width, w.height, four ? 4 : 8, four ? kBiRle4 : kBiRle8, four ? 16 : 256);
        colour_palette(v, four ? 16 : 256);
        std::size_t offset = v.size();
        rle_rows(v, w.width, w.height, four);
        // The size-of-pixel-data field, which run-length files carry.
        uint32_t data = static_cast<uint32_t>(v.size() - offset);
        // Offset 34 is the field that headers() left at 0.
        for (int i = 0; i < 4; ++i) v[34 + i] = static_cast<uint8_t>(data >> (8 * i));
        finish(v, offset);
        break;
    }
    }
    // The pointer closes the file on both ways out and does nothing if the open failed.
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!f || std::fwrite(v.data(), 1, v.size(), f.get()) != v.size()) {
        *error = "cannot write " + path;
        return false;
    }
    // A workload that reads is measured against the file's real length, which for run-length data
    // is known only now; one that writes keeps the size it came with.
    if (w.direction == Direction::kRead) w.file_bytes = v.size();
    w.file = path;
    return true;
}

}  // namespace bench
