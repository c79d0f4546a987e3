/*
 * Creates images and reads, writes and converts their pixels. A conversion allocates a new image
 * of the same size and resolution, then walks it pixel by pixel, reading the source through
 * colour_at so that palettes and packed bits are decoded in one place. Coordinates and formats are
 * not checked here: callers must pass valid ones. They also own the images returned.
 */
#include "image_ops.h"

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

// The leftmost pixel sits in the highest bit: x = 0 gives 0x80, and x = 10 gives 0x20 in the
// second byte of the row.
unsigned char mono_bit_mask(unsigned x) { return static_cast<unsigned char>(0x80u >> (x % kBitsPerByte)); }

}  // namespace

bool is_script_format(int format) {
    return format == IF_RGB || format == IF_Gray || format == IF_Mono || format == IF_Indexed;
}

unsigned row_bytes(unsigned width, ImageFormat format) {
    switch (format) {
    case IF_RGB: return kRgbBytes * width;
    // Rounds up to whole bytes: 10 pixels need (10 + 7) / 8 = 2.
    case IF_Mono: return (width + kBitsPerByte - 1) / kBitsPerByte;
    default: return width;
    }
}

BitmapBuffer* make_image(unsigned width, unsigned height, ImageFormat format, int resolution,
                         const ozu_palette* palette) {
    // Declared outside the branch below because colours may point to it until the constructor has
    // run.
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

// Not for IF_RGB, where row[x] would be a single channel byte of some other pixel.
unsigned value_at(const BitmapBuffer& image, unsigned x, unsigned y) {
    const unsigned char* row = image.Row(y);
    if (image.Format() == IF_Mono) return (row[x / kBitsPerByte] & mono_bit_mask(x)) != 0 ? 1u : 0u;
    return row[x];
}

void set_value(BitmapBuffer& image, unsigned x, unsigned y, unsigned value) {
    unsigned char* row = image.Row(y);
    if (image.Format() == IF_Mono) {
        // Changes one bit and keeps the other seven, which belong to neighbouring pixels. Clearing
        // x = 10 masks its byte with 0xDF.
        if (value != 0) row[x / kBitsPerByte] |= mono_bit_mask(x);
        else row[x / kBitsPerByte] &= static_cast<unsigned char>(~mono_bit_mask(x));
        return;
    }
    // Keeps the low byte only, so callers must hold the value to 0..255.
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
        // A stored byte can reach 255 while the palette may be shorter, hence the bound check
        // before the lookup.
        return index < palette.size() ? palette[index] : rgb_color();
    }
    default: return rgb_color();
    }
}

BitmapBuffer* to_gray(const BitmapBuffer& image) {
    BitmapBuffer* out = make_image(image.Width(), image.Height(), IF_Gray, image.Resolution(), nullptr);
    for (unsigned y = 0; y < image.Height(); ++y)
        for (unsigned x = 0; x < image.Width(); ++x) set_value(*out, x, y, grey_of(colour_at(image, x, y)));
    return out;
}

BitmapBuffer* to_mono(const BitmapBuffer& image, int threshold) {
    BitmapBuffer* out = make_image(image.Width(), image.Height(), IF_Mono, image.Resolution(), nullptr);
    for (unsigned y = 0; y < image.Height(); ++y)
        for (unsigned x = 0; x < image.Width(); ++x) {
            // Mono pixels are copied as they are, whatever the threshold. For the others a grey
            // equal to the threshold counts as white: with 128, grey 128 is white and 127 black.
            // Threshold 0 makes them all white, 256 all black.
            bool white =
                image.Format() == IF_Mono ? value_at(image, x, y) != 0 : grey_of(colour_at(image, x, y)) >= threshold;
            set_value(*out, x, y, white ? 1u : 0u);
        }
    return out;
}

BitmapBuffer* to_rgb(const BitmapBuffer& image) {
    BitmapBuffer* out = make_image(image.Width(), image.Height(), IF_RGB, image.Resolution(), nullptr);
    for (unsigned y = 0; y < image.Height(); ++y)
        for (unsigned x = 0; x < image.Width(); ++x) set_colour(*out, x, y, colour_at(image, x, y));
    return out;
}

}  // namespace ozu_host
