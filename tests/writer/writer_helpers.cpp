/*
 * Fills small bitmaps from a coordinate formula and, from such a bitmap, serialises by hand the
 * BMP bytes and the plain RGB bytes that results can be compared with. make_image computes the
 * pixels; expected_file and expected_rgb read them back through the buffer's rows and share
 * palette_of, so grey, mono and indexed images resolve to colours in the same way in both. No
 * state is kept between calls, and equal arguments give equal pixel values.
 */
#include "writer_helpers.h"

#include "LBitmap.h"

#include <stdexcept>

namespace writer_test {

namespace {

// The sum wraps modulo 256 in the cast; sample(2, 3, 1) is 14 + 39 + 71 + 1 = 125. The channel
// term keeps red, green and blue apart, so swapped channels show up.
unsigned char sample(unsigned x, unsigned y, unsigned channel) {
    return static_cast<unsigned char>(x * 7u + y * 13u + channel * 71u + (x * y) % 5u);
}

void put16(std::string& s, unsigned v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string& s, unsigned v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// RGB images also reach the default case, so Palette() must be non-null for them too, although
// their entries are never used.
ozu_palette palette_of(const BitmapBuffer& image) {
    ozu_palette p;
    switch (image.Format()) {
    case IF_Gray:
        for (unsigned i = 0; i < 256; ++i) p.push_back(rgb_color(i, i, i));
        break;
    case IF_Mono:
        p.push_back(rgb_color(0, 0, 0));
        p.push_back(rgb_color(255, 255, 255));
        break;
    default: p = *image.Palette();
    }
    return p;
}

}  // namespace

std::unique_ptr<BitmapBuffer> make_image(ImageFormat format, unsigned width, unsigned height, int dpi, int colours) {
    ozu_palette palette;
    if (format == IF_Indexed) {
        for (int i = 0; i < colours; ++i)
            palette.push_back(rgb_color(static_cast<unsigned char>(i * 5 + 1), static_cast<unsigned char>(255 - i),
                                        static_cast<unsigned char>(i * 11 + 7)));
    }
    // Rows are packed without BMP's four-byte padding: a mono row 10 pixels wide takes 2 bytes.
    unsigned stride = format == IF_RGB ? 3 * width : format == IF_Mono ? (width + 7) / 8 : width;
    std::unique_ptr<BitmapBuffer> image(
        new BitmapBuffer(width, height, stride, format, dpi, format == IF_Indexed ? colours : 0, &palette, false));
    for (unsigned y = 0; y < height; ++y) {
        unsigned char* row = image->Row(y);
        for (unsigned x = 0; x < width; ++x) {
            switch (format) {
            case IF_RGB:
                for (unsigned c = 0; c < 3; ++c) row[3 * x + c] = sample(x, y, c);
                break;
            case IF_Gray: row[x] = sample(x, y, 0); break;
            // The modulo keeps each index inside the palette; the test avoids dividing by zero
            // when there are no colours.
            case IF_Indexed: row[x] = colours > 0 ? static_cast<unsigned char>(sample(x, y, 1) % colours) : 0; break;
            case IF_Mono:
                // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1. Bits are only
                // ever set, so the row must start zeroed.
                if ((sample(x, y, 2) >> 2) & 1) row[x / 8] |= static_cast<unsigned char>(0x80u >> (x % 8));
                break;
            default: break;
            }
        }
    }
    return image;
}

// The unsigned char casts stop bytes from 0x80 up from sign-extending, and at() throws if the
// field runs past the end.
unsigned u16(const std::string& bytes, std::size_t offset) {
    return static_cast<unsigned char>(bytes.at(offset)) | static_cast<unsigned char>(bytes.at(offset + 1)) << 8;
}

unsigned u32(const std::string& bytes, std::size_t offset) { return u16(bytes, offset) | u16(bytes, offset + 2) << 16; }

std::string expected_file(const BitmapBuffer& image) {
    const unsigned w = image.Width(), h = image.Height();
    unsigned bpp = 0, pixel_bytes = 0;
    switch (image.Format()) {
    case IF_RGB:
        bpp = 24;
        pixel_bytes = 3 * w;
        break;
    case IF_Gray:
    case IF_Indexed:
        bpp = 8;
        pixel_bytes = w;
        break;
    case IF_Mono:
        bpp = 1;
        pixel_bytes = image.Stride();
        break;
    default: throw std::logic_error("format not written");
    }
    // BMP rows end on a four-byte boundary: 5 RGB pixels are 15 bytes, padded to 16.
    unsigned padded = (pixel_bytes + 3) / 4 * 4;
    ozu_palette palette = palette_of(image);
    unsigned colours = image.Format() == IF_RGB ? 0 : static_cast<unsigned>(palette.size());
    // Both headers take 14 + 40 bytes and each palette entry 4, so 256 colours put the pixels at
    // 1078.
    unsigned offset = 54 + 4 * colours;
    // Dots per inch become pixels per metre, truncated: 72 gives 2834.
    unsigned ppm = image.Resolution() > 0 ? static_cast<unsigned>(image.Resolution() * 10000.0 / 254.0) : 0;

    std::string s = "BM";
    put32(s, offset + padded * h);
    put32(s, 0);
    put32(s, offset);
    put32(s, 40);
    put32(s, w);
    // A positive height means the rows are stored bottom-up, which the pixel loop below must
    // match.
    put32(s, h);
    put16(s, 1);
    put16(s, bpp);
    put32(s, 0);
    put32(s, 0);
    put32(s, ppm);
    put32(s, ppm);
    put32(s, colours);
    put32(s, 0);
    if (image.Format() != IF_RGB) {
        for (unsigned i = 0; i < colours; ++i) {
            s.push_back(static_cast<char>(palette[i].b));
            s.push_back(static_cast<char>(palette[i].g));
            s.push_back(static_cast<char>(palette[i].r));
            s.push_back('\0');
        }
    }
    // Testing before the decrement lets the unsigned counter reach row 0 and stop, and skips the
    // loop when h is 0.
    for (unsigned y = h; y-- > 0;) {
        const unsigned char* row = image.Row(y);
        if (image.Format() == IF_RGB) {
            for (unsigned x = 0; x < w; ++x) {
                s.push_back(static_cast<char>(row[3 * x + 2]));
                s.push_back(static_cast<char>(row[3 * x + 1]));
                s.push_back(static_cast<char>(row[3 * x]));
            }
        } else {
            s.append(reinterpret_cast<const char*>(row), pixel_bytes);
        }
        s.append(padded - pixel_bytes, '\0');
    }
    return s;
}

std::string expected_rgb(const BitmapBuffer& image) {
    std::string s;
    ozu_palette palette = palette_of(image);
    for (unsigned y = 0; y < image.Height(); ++y) {
        const unsigned char* row = image.Row(y);
        for (unsigned x = 0; x < image.Width(); ++x) {
            rgb_color c;
            switch (image.Format()) {
            case IF_RGB: c = rgb_color(row[3 * x], row[3 * x + 1], row[3 * x + 2]); break;
            // Mirrors the bit order of make_image: x = 10 shifts byte 1 right by 5.
            case IF_Mono: c = palette[(row[x / 8] >> (7 - x % 8)) & 1]; break;
            default: c = palette[row[x]]; break;
            }
            s.push_back(static_cast<char>(c.r));
            s.push_back(static_cast<char>(c.g));
            s.push_back(static_cast<char>(c.b));
        }
    }
    return s;
}

// release() gives up ownership, so the buffer is not deleted when the parameter goes out of scope.
void push_image(lua_State* L, std::unique_ptr<BitmapBuffer> image) { pushBitmap(L, image.release()); }

}  // namespace writer_test
