// Pixel access and format conversions behind the host's LBitmap methods.
// Plain C++ on BitmapBuffer: no Lua here, so nothing longjmps over these.
#ifndef OZU_HOST_IMAGE_OPS_H
#define OZU_HOST_IMAGE_OPS_H

#include "BitmapBuffer.h"

namespace ozu_host {

// Limits of images made by scripts: the sizes the BMP reader accepts, down to 1.
const unsigned kMaxScriptSide = 40000;
const unsigned long long kMaxScriptPixels = 400000000ull;
const int kDefaultResolution = 72;
// Largest resolution whose pixels-per-metre product still fits a 32-bit int.
const int kMaxResolution = 214748;
const int kDefaultMonoThreshold = 128;

// Formats scripts can make and look into: RGB, grey, 1-bit, indexed.
bool is_script_format(int format);
// Bytes in one row of the format, no padding: 3w, w or (w + 7) / 8.
unsigned row_bytes(unsigned width, ImageFormat format);

// A zeroed image; the palette is used by format 8 only (null: a grey ramp).
// Throws std::bad_alloc when the pixels cannot be had.
BitmapBuffer* make_image(unsigned width, unsigned height, ImageFormat format, int resolution,
                         const ozu_palette* palette);

// Colour and grey value of one pixel of a script format. Indexed pixels are
// looked up in the palette (an index outside it reads as black); 1-bit pixels
// are black (0) or white (1), as the writer stores them.
rgb_color colour_at(const BitmapBuffer& image, unsigned x, unsigned y);
unsigned char grey_of(const rgb_color& c);

// The raw value of a pixel of format 5, 6 or 8, and its setter.
unsigned value_at(const BitmapBuffer& image, unsigned x, unsigned y);
void set_value(BitmapBuffer& image, unsigned x, unsigned y, unsigned value);
void set_colour(BitmapBuffer& image, unsigned x, unsigned y, const rgb_color& c);

// New images of format 5, 6 and 3 with the same size and resolution; each
// works on every script format, a row at a time, and gives for every pixel
// what grey_of, colour_at and value_at give (an image of another format
// converts to black). Throw std::bad_alloc.
BitmapBuffer* to_gray(const BitmapBuffer& image);
BitmapBuffer* to_mono(const BitmapBuffer& image, int threshold);
BitmapBuffer* to_rgb(const BitmapBuffer& image);

// The row kernel behind to_gray for RGB pixels: grey_of of each of `width`
// pixels of red, green, blue.
void grey_row_of_rgb(const unsigned char* rgb, unsigned char* grey, unsigned width);

}  // namespace ozu_host

#endif
