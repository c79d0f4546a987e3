#include "write_layout.h"

#include "bmp_codec.h"

#include <climits>

namespace ozu {

int header_colours(const BitmapBuffer& image) {
    switch (image.Format()) {
    // A 24-bit file carries no colour table, whatever the image holds.
    case kWriteRGB: return 0;
    case kWriteGray: return kGrayColours;
    case kWriteMono: return kMonoColours;
    case IF_Format9: return 0;
    case IF_Format10: return 256;
    default: return image.NumberOfColors();
    }
}

unsigned long long row_pixel_bytes(const BitmapBuffer& image) {
    switch (image.Format()) {
    // Exactly the pixels: a 24-bit row longer than its pixels would not
    // match the header's row length.
    case kWriteRGB: return 3ull * image.Width();
    case kWriteGray:
    case kWriteIndexed: return image.Width();
    default: return image.Stride();
    }
}

unsigned row_padding(const BitmapBuffer& image) {
    switch (image.Format()) {
    case kWriteGray:
    case kWriteIndexed:
    case kWriteMono: return row_padding(row_pixel_bytes(image));
    // 24-bit rows, and refused formats like them, pad their 3 x width bytes.
    default: return row_padding(3ull * image.Width());
    }
}

unsigned long long bmp_file_size(unsigned long long row_bytes, unsigned height, int colours) {
    unsigned long long palette = colours > 0 ? static_cast<unsigned long long>(colours) * kPaletteEntrySize : 0;
    return kHeadersSize + palette + row_bytes * height;
}

unsigned pixels_per_metre(int dpi) {
    if (dpi <= 0) return 0;
    // In 64 bits, so resolutions beyond 214748 dpi do not overflow; the field
    // is signed in the format, so the value stops at its largest.
    double ppm = static_cast<double>(static_cast<long long>(dpi) * 10000) / 254.0;
    if (ppm >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<unsigned>(ppm);
}

}  // namespace ozu
