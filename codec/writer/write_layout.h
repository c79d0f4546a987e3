// Sizes and fields of the BMP file the writer makes: colours, row bytes,
// padding, the file size and the resolution field.
#ifndef OZU_WRITE_LAYOUT_H
#define OZU_WRITE_LAYOUT_H

#include "BitmapBuffer.h"
#include "row_size.h"

namespace ozu {

// Formats the writer knows, with their file depths.
const ImageFormat kWriteRGB = IF_RGB;          // 24 bits, no palette
const ImageFormat kWriteGray = IF_Gray;        // 8 bits, grey ramp
const ImageFormat kWriteMono = IF_Mono;        // 1 bit, black and white
const ImageFormat kWriteIndexed = IF_Indexed;  // 8 bits, the image's palette

const int kGrayColours = 256;
const int kMonoColours = 2;
// Largest value a 32-bit size field holds: a file must stay below 4 GiB.
const unsigned long long kMaxFileSize = 0xFFFFFFFFull;

// Zero bytes that bring a row of `bytes` bytes to a multiple of 4.
inline unsigned row_padding(unsigned long long bytes) { return static_cast<unsigned>(padded_row_bytes(bytes) - bytes); }

// Palette entries counted in the header: fixed for grey and 1-bit, the
// image's own count for indexed images; refused formats as the header
// would state them.
int header_colours(const BitmapBuffer& image);

// Pixel bytes of one row as written, without padding.
unsigned long long row_pixel_bytes(const BitmapBuffer& image);

// Zero bytes written after each row.
unsigned row_padding(const BitmapBuffer& image);

// Pixel bytes plus padding.
inline unsigned long long row_bytes(const BitmapBuffer& image) { return row_pixel_bytes(image) + row_padding(image); }

// The whole file: headers, palette and rows, in 64 bits so it cannot wrap.
unsigned long long bmp_file_size(unsigned long long row_bytes, unsigned height, int colours);

// Dots per inch as pixels per metre, truncated; 0 for a negative value.
unsigned pixels_per_metre(int dpi);

}  // namespace ozu

#endif
