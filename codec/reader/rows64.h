// 64-bit rows: four signed 16-bit channels (blue, green, red, alpha) a pixel,
// fixed point with 13 fraction bits, in linear light.
#ifndef OZU_ROWS64_H
#define OZU_ROWS64_H

#include "bmp_codec.h"

#include <cstdint>
#include <cstdio>

namespace ozu {

// The 8-bit sRGB value of one stored channel: clamped to 0..1, through the
// sRGB transfer curve, rounded.
unsigned char srgb_from_fixed(uint16_t stored);

// One stored row (8 bytes a pixel) to red, green, blue bytes; alpha is dropped.
void convert_row64(const unsigned char* src, unsigned char* dst, unsigned width);

}  // namespace ozu

// Decodes the uncompressed 64-bit rows of a file positioned at its first
// stored row into a 24-bit buffer. True also when the host asked to stop.
bool read_64BIT_data(FILE* f, BitmapBuffer* buffer, progress_callback* callback, bool top_down);

#endif
