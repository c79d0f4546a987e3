#include "image_ops.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace ozu_host {

namespace {

const unsigned kRgbBytes = 3;
const unsigned kBitsPerByte = 8;
const unsigned kGreyLevels = 256;
const unsigned char kWhite = 255;

ozu_palette grey_ramp() {
    ozu_palette ramp;
    for (unsigned i = 0; i < kGreyLevels; ++i) {
        unsigned char v = static_cast<unsigned char>(i);
        ramp.push_back(rgb_color(v, v, v));
    }
    return ramp;
}

unsigned char mono_bit_mask(unsigned x) { return static_cast<unsigned char>(0x80u >> (x % kBitsPerByte)); }

}  // namespace

bool is_script_format(int format) {
    return format == IF_RGB || format == IF_Gray || format == IF_Mono || format == IF_Indexed;
}

unsigned row_bytes(unsigned width, ImageFormat format) {
    switch (format) {
    case IF_RGB: return kRgbBytes * width;
    case IF_Mono: return (width + kBitsPerByte - 1) / kBitsPerByte;
    default: return width;
    }
}

BitmapBuffer* make_image(unsigned width, unsigned height, ImageFormat format, int resolution,
                         const ozu_palette* palette) {
    ozu_palette ramp;
    const ozu_palette* colours = nullptr;
    if (format == IF_Indexed) {
        if (palette == nullptr) ramp = grey_ramp();
        colours = palette != nullptr ? palette : &ramp;
    }
    int count = colours != nullptr ? static_cast<int>(colours->size()) : 0;
    return new BitmapBuffer(width, height, row_bytes(width, format), format, resolution, count, colours, false);
}

unsigned char grey_of(const rgb_color& c) {
    // ITU-R BT.601 luma, rounded.
    return static_cast<unsigned char>((299u * c.r + 587u * c.g + 114u * c.b + 500u) / 1000u);
}

unsigned value_at(const BitmapBuffer& image, unsigned x, unsigned y) {
    const unsigned char* row = image.Row(y);
    if (image.Format() == IF_Mono) return (row[x / kBitsPerByte] & mono_bit_mask(x)) != 0 ? 1u : 0u;
    return row[x];
}

void set_value(BitmapBuffer& image, unsigned x, unsigned y, unsigned value) {
    unsigned char* row = image.Row(y);
    if (image.Format() == IF_Mono) {
        if (value != 0) row[x / kBitsPerByte] |= mono_bit_mask(x);
        else row[x / kBitsPerByte] &= static_cast<unsigned char>(~mono_bit_mask(x));
        return;
    }
    row[x] = static_cast<unsigned char>(value);
}

void set_colour(BitmapBuffer& image, unsigned x, unsigned y, const rgb_color& c) {
    unsigned char* p = image.Row(y) + static_cast<std::size_t>(kRgbBytes) * x;
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
}

rgb_color colour_at(const BitmapBuffer& image, unsigned x, unsigned y) {
    switch (image.Format()) {
    case IF_RGB: {
        const unsigned char* p = image.Row(y) + static_cast<std::size_t>(kRgbBytes) * x;
        return rgb_color(p[0], p[1], p[2]);
    }
    case IF_Gray: {
        unsigned char v = image.Row(y)[x];
        return rgb_color(v, v, v);
    }
    case IF_Mono: {
        unsigned char v = value_at(image, x, y) != 0 ? kWhite : 0;
        return rgb_color(v, v, v);
    }
    case IF_Indexed: {
        unsigned index = image.Row(y)[x];
        const ozu_palette& palette = *image.Palette();
        return index < palette.size() ? palette[index] : rgb_color();
    }
    default: return rgb_color();
    }
}

namespace {

// Row kernels: plain loops over bytes in blocks of a fixed count, so the
// compiler turns each block into vector code at -O2 (a loop of unknown
// length stays scalar there). Where the compiler can build a second copy for
// processors with AVX2 (whose byte shuffles take three-byte pixels apart),
// the RGB kernel gets one, picked once at load time.
// The copy is picked by a resolver that runs while the program is being
// loaded, before the thread sanitizer's runtime is up, which its
// instrumentation would crash: a build under it keeps one copy.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OZU_ONE_COPY 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define OZU_ONE_COPY 1
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(OZU_ONE_COPY)
#define OZU_WIDE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define OZU_WIDE_CLONES
#endif

const unsigned kBlock = 16;
const unsigned kTableSize = 256;

// grey_of(r, g, b) in 16-bit steps: 299r + 587g + 114b + 500 is
// 256(r + 2g) + (43r + 75g + 114b + 500), whose second part fits 16 bits;
// an eighth of the sum is below 2^15, and x * 33555 >> 22 equals x / 125
// for every x below 2^15 (so the whole is the sum / 1000, rounded down, as
// grey_of divides).
inline unsigned char grey_fixed(unsigned r, unsigned g, unsigned b) {
    uint16_t low = static_cast<uint16_t>(43u * r + 75u * g + 114u * b + 500u);
    uint16_t eighth = static_cast<uint16_t>(((r + 2u * g) << 5) + (low >> 3u));
    return static_cast<unsigned char>((static_cast<uint32_t>(eighth) * 33555u) >> 22);
}

OZU_WIDE_CLONES void grey_of_rgb(const unsigned char* __restrict rgb, unsigned char* __restrict grey, unsigned width) {
    unsigned x = 0;
    for (; x + kBlock <= width; x += kBlock) {
        const unsigned char* p = rgb + static_cast<std::size_t>(kRgbBytes) * x;
        unsigned char* out = grey + x;
        for (unsigned i = 0; i < kBlock; ++i) out[i] = grey_fixed(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
    }
    for (; x < width; ++x) grey[x] = grey_fixed(rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2]);
}

void rgb_of_grey(const unsigned char* __restrict grey, unsigned char* __restrict rgb, unsigned width) {
    unsigned x = 0;
    for (; x + kBlock <= width; x += kBlock) {
        unsigned char* p = rgb + static_cast<std::size_t>(kRgbBytes) * x;
        const unsigned char* in = grey + x;
        for (unsigned i = 0; i < kBlock; ++i) {
            p[3 * i] = in[i];
            p[3 * i + 1] = in[i];
            p[3 * i + 2] = in[i];
        }
    }
    for (; x < width; ++x) rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = grey[x];
}

// One byte a pixel from 1-bit pixels: 0 for black, `white` for white.
void bytes_of_bits(const unsigned char* __restrict bits, unsigned char* __restrict out, unsigned width,
                   unsigned char white) {
    unsigned x = 0;
    for (; x + kBitsPerByte <= width; x += kBitsPerByte) {
        const unsigned v = bits[x / kBitsPerByte];
        for (unsigned i = 0; i < kBitsPerByte; ++i)
            out[x + i] = (v & (0x80u >> i)) != 0 ? white : static_cast<unsigned char>(0);
    }
    for (; x < width; ++x) out[x] = (bits[x / kBitsPerByte] & mono_bit_mask(x)) != 0 ? white : 0;
}

// 1-bit pixels, most significant first, from grey levels: white where the
// level reaches `threshold`; the bits past the last pixel are 0.
void bits_of_grey(const unsigned char* __restrict grey, unsigned char* __restrict bits, unsigned width,
                  unsigned threshold) {
    unsigned x = 0;
    for (; x + kBitsPerByte <= width; x += kBitsPerByte) {
        unsigned v = 0;
        for (unsigned i = 0; i < kBitsPerByte; ++i) v |= (grey[x + i] >= threshold ? 0x80u : 0u) >> i;
        bits[x / kBitsPerByte] = static_cast<unsigned char>(v);
    }
    if (x < width) {
        unsigned v = 0;
        for (unsigned i = 0; x + i < width; ++i) v |= (grey[x + i] >= threshold ? 0x80u : 0u) >> i;
        bits[x / kBitsPerByte] = static_cast<unsigned char>(v);
    }
}

void look_up(const unsigned char* __restrict index, unsigned char* __restrict out, unsigned width,
             const unsigned char* table) {
    for (unsigned x = 0; x < width; ++x) out[x] = table[index[x]];
}

void look_up_rgb(const unsigned char* __restrict index, unsigned char* __restrict rgb, unsigned width,
                 const rgb_color* table) {
    for (unsigned x = 0; x < width; ++x) {
        const rgb_color& c = table[index[x]];
        rgb[3 * x] = c.r;
        rgb[3 * x + 1] = c.g;
        rgb[3 * x + 2] = c.b;
    }
}

// The colour of every byte value of an indexed image: its palette entry,
// black past the palette's end (as colour_at reads it).
void palette_table(const BitmapBuffer& image, rgb_color* table) {
    const ozu_palette& palette = *image.Palette();
    for (unsigned i = 0; i < kTableSize; ++i) table[i] = i < palette.size() ? palette[i] : rgb_color();
}

void grey_table(const BitmapBuffer& image, unsigned char* table) {
    rgb_color colours[kTableSize];
    palette_table(image, colours);
    for (unsigned i = 0; i < kTableSize; ++i) table[i] = grey_of(colours[i]);
}

// The grey level of every pixel of row y: what grey_of(colour_at(...)) gives.
// `table` is the grey table of an indexed image.
void grey_row(const BitmapBuffer& image, unsigned y, const unsigned char* table, unsigned char* out) {
    const unsigned char* row = image.Row(y);
    const unsigned width = image.Width();
    switch (image.Format()) {
    case IF_RGB: grey_of_rgb(row, out, width); break;
    case IF_Gray: std::memcpy(out, row, width); break;
    case IF_Mono: bytes_of_bits(row, out, width, kWhite); break;
    case IF_Indexed: look_up(row, out, width, table); break;
    default: std::memset(out, 0, width); break;
    }
}

}  // namespace

void grey_row_of_rgb(const unsigned char* rgb, unsigned char* grey, unsigned width) { grey_of_rgb(rgb, grey, width); }

BitmapBuffer* to_gray(const BitmapBuffer& image) {
    BitmapBuffer* out = make_image(image.Width(), image.Height(), IF_Gray, image.Resolution(), nullptr);
    unsigned char table[kTableSize];
    if (image.Format() == IF_Indexed) grey_table(image, table);
    for (unsigned y = 0; y < image.Height(); ++y) grey_row(image, y, table, out->Row(y));
    return out;
}

BitmapBuffer* to_mono(const BitmapBuffer& image, int threshold) {
    std::unique_ptr<BitmapBuffer> out(make_image(image.Width(), image.Height(), IF_Mono, image.Resolution(), nullptr));
    const unsigned width = image.Width();
    const unsigned bytes = row_bytes(width, IF_Mono);
    if (image.Format() == IF_Mono) {
        // Bits as they are, whatever the threshold; none past the last pixel.
        const unsigned tail = width % kBitsPerByte;
        const unsigned char last = static_cast<unsigned char>(tail == 0 ? 0xFFu : 0xFFu << (kBitsPerByte - tail));
        for (unsigned y = 0; y < image.Height(); ++y) {
            unsigned char* to = out->Row(y);
            std::memcpy(to, image.Row(y), bytes);
            to[bytes - 1] &= last;
        }
        return out.release();
    }
    unsigned char table[kTableSize];
    if (image.Format() == IF_Indexed) grey_table(image, table);
    std::vector<unsigned char> grey(width);
    // A threshold of 256 makes every pixel black; 0 every pixel white.
    const unsigned level = static_cast<unsigned>(threshold < 0 ? 0 : threshold);
    for (unsigned y = 0; y < image.Height(); ++y) {
        grey_row(image, y, table, grey.data());
        bits_of_grey(grey.data(), out->Row(y), width, level);
    }
    return out.release();
}

BitmapBuffer* to_rgb(const BitmapBuffer& image) {
    std::unique_ptr<BitmapBuffer> out(make_image(image.Width(), image.Height(), IF_RGB, image.Resolution(), nullptr));
    const unsigned width = image.Width();
    rgb_color table[kTableSize];
    if (image.Format() == IF_Indexed) palette_table(image, table);
    std::vector<unsigned char> grey;
    if (image.Format() == IF_Mono) grey.resize(width);
    for (unsigned y = 0; y < image.Height(); ++y) {
        const unsigned char* row = image.Row(y);
        unsigned char* to = out->Row(y);
        switch (image.Format()) {
        case IF_RGB: std::memcpy(to, row, static_cast<std::size_t>(kRgbBytes) * width); break;
        case IF_Gray: rgb_of_grey(row, to, width); break;
        case IF_Mono:
            bytes_of_bits(row, grey.data(), width, kWhite);
            rgb_of_grey(grey.data(), to, width);
            break;
        case IF_Indexed: look_up_rgb(row, to, width, table); break;
        default: std::memset(to, 0, static_cast<std::size_t>(kRgbBytes) * width); break;
        }
    }
    return out.release();
}

}  // namespace ozu_host
