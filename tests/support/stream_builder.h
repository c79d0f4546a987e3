// PNG and JPEG streams made in code, for files whose pixel data is a whole
// embedded image: PNG from zlib and CRCs directly (any colour type and depth,
// optionally interlaced), JPEG through libjpeg's encoder.
#ifndef OZU_TEST_STREAM_BUILDER_H
#define OZU_TEST_STREAM_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

namespace ozu_test {

// Red, green, blue bytes of a test pattern, top row first: every value
// differs from its neighbours; the smooth one survives lossy coding well.
std::string pattern_rgb(unsigned width, unsigned height);
std::string smooth_rgb(unsigned width, unsigned height);

struct PngFields {
    unsigned width = 8;
    unsigned height = 8;
    int colour_type = 2;  // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
    int depth = 8;
    bool interlaced = false;
    // Samples of every pixel, top row first, channel by channel.
    std::vector<uint16_t> samples;
    std::vector<uint32_t> palette;  // 0xRRGGBB, for colour type 3
    std::string extra_chunks;       // whole chunks put before the image data
};

std::string png_stream(const PngFields& fields);
// A PNG chunk with its length and CRC.
std::string png_chunk(const std::string& type, const std::string& data);
// An 8-bit RGB PNG of the test pattern.
std::string png_rgb_stream(unsigned width, unsigned height, bool interlaced = false);

struct JpegFields {
    unsigned width = 8;
    unsigned height = 8;
    int components = 3;  // 1 grey, 3 colour (stored as YCbCr), 4 CMYK (Adobe's inverted samples)
    int quality = 90;
    bool progressive = false;
    bool arithmetic = false;  // arithmetic instead of Huffman coding
    // A grey progressive stream of this many scans (1 to 704: every
    // coefficient alone, refined bit by bit, the longest script libjpeg
    // writes) instead of the usual progression; 0 for that.
    int scans = 0;
    // Sizes written into the frame header after encoding (0: as encoded).
    // Arithmetic-coded scans decode the blocks they lack as zeros, so a
    // stream of a few hundred bytes can declare the largest image.
    unsigned declared_width = 0;
    unsigned declared_height = 0;
    // Samples, top row first, `components` a pixel.
    std::string samples;
};

std::string jpeg_stream(const JpegFields& fields);
// A colour JPEG of the smooth pattern.
std::string jpeg_rgb_stream(unsigned width, unsigned height, bool progressive = false);

}  // namespace ozu_test

#endif
