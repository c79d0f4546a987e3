// What the PNG and JPEG decoders may spend on one embedded stream, and how
// their failures are told apart. A stream a few hundred bytes long can
// declare the largest image the reader takes and make the decoder keep far
// more than the image, or walk it hundreds of times: both are refused as
// too large, before memory is taken where the stream's header tells, and
// while decoding where it does not.
#ifndef OZU_STREAM_LIMITS_H
#define OZU_STREAM_LIMITS_H

#include "bmp_codec.h"

#include <cstdint>

namespace ozu {

enum class StreamFailure { kNone, kDamaged, kTooLarge, kCancelled };

struct StreamLimits {
    // The decoder's own memory: its share for an image of `image_bytes`
    // (three times them: a progressive CMYK stream keeps 8 bytes of
    // coefficients a pixel, the image 3), plus room for tables and rows,
    // never more than the cap.
    uint64_t memory_cap = 512ull << 20;
    uint64_t memory_floor = 16ull << 20;
    unsigned memory_per_image_byte = 3;
    // Scans of a multi-scan JPEG stream, and pixels of all its scans
    // together: each scan walks the whole image. Real encoders write 6 to
    // 24 scans; a 40000 x 10000 stream may have 32, a small one 1000.
    int scans = 1000;
    uint64_t scan_pixels = 32 * kMaxPixels;

    uint64_t memory_for(uint64_t image_bytes) const {
        const uint64_t share = image_bytes * memory_per_image_byte + memory_floor;
        return share < memory_cap ? share : memory_cap;
    }
};

}  // namespace ozu

#endif
