// The 24-bit colour order change, the same both ways: a file's blue, green,
// red into a buffer's red, green, blue (reader) and back (writer). Bytes 0
// and 2 of every 3-byte pixel trade places, from `src` into `dst`, which may
// be the same row; nothing past the row's 3 x width bytes is read or written.
#ifndef OZU_SWAP24_H
#define OZU_SWAP24_H

#include "cpu_features.h"

#ifdef OZU_X86_SIMD
#include <immintrin.h>
#endif

#include <cstddef>
#include <cstdint>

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

// AVX-512 VBMI: 32 pixels (96 bytes) a step from two overlapping 64-byte
// loads (bytes 0-63 and 32-95): the first 64 bytes out are permuted from
// both, the last 32 from the second. Every store of a step follows both its
// loads and no load reaches bytes a step before stored, so the row may be
// swapped in place without a load waiting on a store; answers the pixels
// done, like swap24_wide.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline unsigned swap24_vbmi(const unsigned char* src,
                                                                                   unsigned char* dst, unsigned width) {
    // Indices 0-63 are the first load, 64-127 the second (bytes 32-95).
    alignas(64) static const unsigned char kFirst[64] = {
        2,  1,  0,  5,  4,  3,  8,  7,  6,  11, 10, 9,  14, 13, 12, 17, 16, 15, 20, 19, 18, 23,
        22, 21, 26, 25, 24, 29, 28, 27, 32, 31, 30, 35, 34, 33, 38, 37, 36, 41, 40, 39, 44, 43,
        42, 47, 46, 45, 50, 49, 48, 53, 52, 51, 56, 55, 54, 59, 58, 57, 62, 61, 60, 97};
    // Bytes 64-95 out, from the second load (its byte k is byte 32 + k).
    alignas(64) static const unsigned char kSecond[64] = {32, 31, 36, 35, 34, 39, 38, 37, 42, 41, 40,
                                                          45, 44, 43, 48, 47, 46, 51, 50, 49, 54, 53,
                                                          52, 57, 56, 55, 60, 59, 58, 63, 62, 61};
    const __m512i first = _mm512_load_si512(reinterpret_cast<const void*>(kFirst));
    const __m512i second = _mm512_load_si512(reinterpret_cast<const void*>(kSecond));
    const __mmask64 low_half = 0xFFFFFFFFu;
    unsigned j = 0;
    for (; j + 32 <= width; j += 32) {
        const __m512i a = _mm512_loadu_si512(reinterpret_cast<const void*>(src + 3 * j));
        const __m512i b = _mm512_loadu_si512(reinterpret_cast<const void*>(src + 3 * j + 32));
        const __m512i out_a = _mm512_permutex2var_epi8(a, first, b);
        const __m512i out_b = _mm512_maskz_permutexvar_epi8(low_half, second, b);
        _mm512_storeu_si512(reinterpret_cast<void*>(dst + 3 * j), out_a);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 3 * j + 64),
                            _mm512_maskz_extracti64x4_epi64(0xF, out_b, 0));
    }
    return j;
}

#endif

inline void swap24_row(const unsigned char* src, unsigned char* dst, unsigned width) {
    unsigned j = 0;
#ifdef OZU_X86_SIMD
    if (have_avx512vbmi()) j = swap24_vbmi(src, dst, width);
    // The SSSE3 steps take the rest from there.
    if (have_ssse3()) j += swap24_wide(src + 3 * j, dst + 3 * j, width - j);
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
