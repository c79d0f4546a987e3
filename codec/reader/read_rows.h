// The packed-pixel expanders of the row decoders, and what the decoders
// share with the row sources (a locked buffer row, the readers' progress
// schedule: locked_row.h, row_progress.h).
#ifndef OZU_READ_ROWS_H
#define OZU_READ_ROWS_H

#include "bmp_codec.h"
#include "locked_row.h"
#include "row_progress.h"

#include <cstddef>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace ozu {

// Packed pixels, most significant bits first, to one byte a pixel. With
// `grey` the 2- and 4-bit values are scaled to 0..255 (x 85, x 17).
inline void expand_1bit(const unsigned char* src, unsigned char* dst, unsigned width) {
    unsigned whole = width / 8;
    for (unsigned i = 0; i < whole; ++i) {
        unsigned b = src[i];
        unsigned char* d = dst + 8 * i;
        d[0] = static_cast<unsigned char>(b >> 7);
        d[1] = static_cast<unsigned char>((b >> 6) & 1);
        d[2] = static_cast<unsigned char>((b >> 5) & 1);
        d[3] = static_cast<unsigned char>((b >> 4) & 1);
        d[4] = static_cast<unsigned char>((b >> 3) & 1);
        d[5] = static_cast<unsigned char>((b >> 2) & 1);
        d[6] = static_cast<unsigned char>((b >> 1) & 1);
        d[7] = static_cast<unsigned char>(b & 1);
    }
    for (unsigned j = whole * 8; j < width; ++j) dst[j] = static_cast<unsigned char>((src[j / 8] >> (7 - j % 8)) & 1);
}

inline void expand_2bit(const unsigned char* src, unsigned char* dst, unsigned width, bool grey) {
    const unsigned scale = grey ? 85 : 1;
    unsigned whole = width / 4;
    for (unsigned i = 0; i < whole; ++i) {
        unsigned b = src[i];
        unsigned char* d = dst + 4 * i;
        d[0] = static_cast<unsigned char>((b >> 6) * scale);
        d[1] = static_cast<unsigned char>(((b >> 4) & 3) * scale);
        d[2] = static_cast<unsigned char>(((b >> 2) & 3) * scale);
        d[3] = static_cast<unsigned char>((b & 3) * scale);
    }
    for (unsigned j = whole * 4; j < width; ++j)
        dst[j] = static_cast<unsigned char>(((src[j / 4] >> (6 - 2 * (j % 4))) & 3) * scale);
}

inline void expand_4bit(const unsigned char* src, unsigned char* dst, unsigned width, bool grey) {
    const unsigned scale = grey ? 17 : 1;
    unsigned whole = width / 2;
    unsigned i = 0;
#ifdef __SSE2__
    // 16 bytes to 32 pixels a step; x 17 is the nibble in both halves.
    const __m128i nibble = _mm_set1_epi8(0x0F);
    for (; i + 16 <= whole; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), nibble);
        __m128i lo = _mm_and_si128(v, nibble);
        if (grey) {
            hi = _mm_or_si128(hi, _mm_slli_epi16(hi, 4));
            lo = _mm_or_si128(lo, _mm_slli_epi16(lo, 4));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i), _mm_unpacklo_epi8(hi, lo));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i + 16), _mm_unpackhi_epi8(hi, lo));
    }
#endif
    for (; i < whole; ++i) {
        unsigned b = src[i];
        dst[2 * i] = static_cast<unsigned char>((b >> 4) * scale);
        dst[2 * i + 1] = static_cast<unsigned char>((b & 15) * scale);
    }
    if (width % 2 != 0) dst[width - 1] = static_cast<unsigned char>((src[whole] >> 4) * scale);
}

}  // namespace ozu

#endif
