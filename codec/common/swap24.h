// The 24-bit colour order change, the same both ways: a file's blue, green,
// red into a buffer's red, green, blue (reader) and back (writer). Bytes 0
// and 2 of every 3-byte pixel trade places, from `src` into `dst`, which may
// be the same row; nothing past the row's 3 x width bytes is read or written.
#ifndef OZU_SWAP24_H
#define OZU_SWAP24_H

#include "cpu_features.h"

#ifdef OZU_X86_SIMD
#include <tmmintrin.h>
#endif

namespace ozu {

#ifdef OZU_X86_SIMD
// SSSE3 byte shuffles; answers the pixels done (a row's last few are left).
__attribute__((target("ssse3"))) inline unsigned swap24_wide(const unsigned char* src, unsigned char* dst,
                                                             unsigned width) {
    unsigned j = 0;
    // 16 pixels from three loads into three stores: each output block takes
    // its bytes from the input blocks it overlaps (-1 leaves a byte 0).
    const __m128i a0 = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, -1);
    const __m128i b0 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1);
    const __m128i a1 = _mm_setr_epi8(-1, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i b1 = _mm_setr_epi8(0, -1, 4, 3, 2, 7, 6, 5, 10, 9, 8, 13, 12, 11, -1, 15);
    const __m128i c1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, -1);
    const __m128i b2 = _mm_setr_epi8(14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i c2 = _mm_setr_epi8(-1, 3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13);
    for (; j + 16 <= width; j += 16) {
        const __m128i* s = reinterpret_cast<const __m128i*>(src + 3 * j);
        const __m128i a = _mm_loadu_si128(s), b = _mm_loadu_si128(s + 1), c = _mm_loadu_si128(s + 2);
        __m128i* d = reinterpret_cast<__m128i*>(dst + 3 * j);
        _mm_storeu_si128(d, _mm_or_si128(_mm_shuffle_epi8(a, a0), _mm_shuffle_epi8(b, b0)));
        _mm_storeu_si128(d + 1, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, a1), _mm_shuffle_epi8(b, b1)),
                                             _mm_shuffle_epi8(c, c1)));
        _mm_storeu_si128(d + 2, _mm_or_si128(_mm_shuffle_epi8(b, b2), _mm_shuffle_epi8(c, c2)));
    }
    // Then 4 pixels a step, 16 bytes loaded and stored for their 12: 2 more
    // pixels must follow inside the row.
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
    for (; j + 6 <= width; j += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * j));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * j), _mm_shuffle_epi8(v, order));
    }
    return j;
}

#endif

inline void swap24_row(const unsigned char* src, unsigned char* dst, unsigned width) {
    unsigned j = 0;
#ifdef OZU_X86_SIMD
    if (have_ssse3()) j = swap24_wide(src, dst, width);
#endif
    for (; j < width; ++j) {
        const unsigned char first = src[3 * j];
        dst[3 * j] = src[3 * j + 2];
        dst[3 * j + 1] = src[3 * j + 1];
        dst[3 * j + 2] = first;
    }
}

}  // namespace ozu

#endif
