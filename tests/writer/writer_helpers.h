// Fixtures of the writer tests: images with known pixels and the bytes a BMP
// file of them must hold (built here independently of the codec). Streams
// and folders come from the shared test support.
#ifndef OZU_WRITER_HELPERS_H
#define OZU_WRITER_HELPERS_H

#include "BitmapBuffer.h"
#include "file_helpers.h"
#include "test_support.h"

extern "C" {
#include <lua.h>
}

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace writer_test {

// An image whose every pixel differs from its neighbours. Indexed images get
// `colours` entries of a non-grey palette (and indices below that).
std::unique_ptr<BitmapBuffer> make_image(ImageFormat format, unsigned width, unsigned height, int dpi = 72,
                                         int colours = 256);

// Little-endian fields of a byte string.
unsigned u16(const std::string& bytes, std::size_t offset);
unsigned u32(const std::string& bytes, std::size_t offset);

// The whole file the writer must produce for the image.
std::string expected_file(const BitmapBuffer& image);
// The image's pixels as red, green, blue bytes, top row first.
std::string expected_rgb(const BitmapBuffer& image);

using ozu_test::count_of;
using ozu_test::failing_stream;
using ozu_test::folder_entries;
using ozu_test::mode_of;
using ozu_test::set_cancel_request;
using ozu_test::stream_bytes;

// Pushes an LBitmap that wraps `image` (taking it over) onto the stack.
void push_image(lua_State* L, std::unique_ptr<BitmapBuffer> image);

}  // namespace writer_test

#endif
