// A plain model of the run-length decoders, written from the format's rules
// for the fuzz targets to compare against: the stored rows of the image as
// byte vectors, bottom row first, without locking or progress.
#ifndef OZU_FUZZ_RLE_REFERENCE_H
#define OZU_FUZZ_RLE_REFERENCE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ozu_fuzz {

struct RleImage {
    unsigned width;
    unsigned height;
    bool grey;  // RLE4 only: nibbles widened to grey levels (x 17)
    // [stored row][byte], height rows of width bytes (RLE24: 3 x width, red,
    // green, blue)
    std::vector<std::vector<uint8_t>> stored_rows;
};

// Decodes the stream into image (rows start zeroed); returns the decoder's
// answer: true when the stream ended by end-of-bitmap or between two pairs.
bool reference_rle8(const uint8_t* data, std::size_t size, RleImage& image);
bool reference_rle4(const uint8_t* data, std::size_t size, RleImage& image);
bool reference_rle24(const uint8_t* data, std::size_t size, RleImage& image);

}  // namespace ozu_fuzz

#endif
