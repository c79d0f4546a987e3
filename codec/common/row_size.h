// The size of a stored row: the one rule every reader and writer path uses.
#ifndef OZU_ROW_SIZE_H
#define OZU_ROW_SIZE_H

#include <cstdint>

namespace ozu {

// Rows of a BMP file start on 4-byte boundaries.
const unsigned kStoredRowAlignment = 4;

// Bytes of the pixels of one row: `bits` per pixel, packed.
inline uint64_t packed_row_bytes(unsigned bits, uint64_t width) { return (width * bits + 7) / 8; }

// `packed` bytes of a row with the padding that brings them to a multiple of 4.
inline uint64_t padded_row_bytes(uint64_t packed) {
    return (packed + kStoredRowAlignment - 1) / kStoredRowAlignment * kStoredRowAlignment;
}

// Bytes of one stored row: the packed pixels and their padding.
inline uint64_t stored_row_bytes(unsigned bits, uint64_t width) {
    return padded_row_bytes(packed_row_bytes(bits, width));
}

}  // namespace ozu

#endif
