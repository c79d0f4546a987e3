// Pieces shared by the row writers: the in-place colour order change of
// 24-bit rows and the progress schedule.
#ifndef OZU_WRITE_ROWS_H
#define OZU_WRITE_ROWS_H

#include "OutputStuff.h"
#include "cpu_features.h"

#include <cstddef>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <tmmintrin.h>
#endif

namespace ozu {

// Swaps bytes 0 and 2 of `width` 3-byte pixels at `p`, four pixels a step,
// then the rest one by one.
inline void swap_red_blue(unsigned char* p, unsigned width) {
    for (unsigned group = width / 4; group > 0; --group, p += 12) {
        unsigned char t;
        t = p[0]; p[0] = p[2]; p[2] = t;
        t = p[3]; p[3] = p[5]; p[5] = t;
        t = p[6]; p[6] = p[8]; p[8] = t;
        t = p[9]; p[9] = p[11]; p[11] = t;
    }
    for (unsigned rest = width % 4; rest > 0; --rest, p += 3) {
        unsigned char t = p[0];
        p[0] = p[2];
        p[2] = t;
    }
}

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define OZU_WIDE_SWAP 1

// 16 pixels (48 bytes, three loads) a step; only whole blocks, so nothing
// past the pixels is read or written. Answers the pixels done.
__attribute__((target("ssse3"))) inline unsigned swap_red_blue_wide(unsigned char* row, unsigned width) {
    const char z = -128;  // a pshufb index that yields 0
    // Output bytes 0-15 take input 0-15 and byte 17; 16-31 take 15-17
    // from the first two loads and 32 from the third; 32-47 take 30 and 31.
    const __m128i a0 = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, z);
    const __m128i b0 = _mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, z, z, z, z, z, 1);
    const __m128i a1 = _mm_setr_epi8(z, 15, z, z, z, z, z, z, z, z, z, z, z, z, z, z);
    const __m128i b1 = _mm_setr_epi8(0, z, 4, 3, 2, 7, 6, 5, 10, 9, 8, 13, 12, 11, z, 15);
    const __m128i c1 = _mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, z, z, z, z, 0, z);
    const __m128i b2 = _mm_setr_epi8(14, z, z, z, z, z, z, z, z, z, z, z, z, z, z, z);
    const __m128i c2 = _mm_setr_epi8(z, 3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13);
    unsigned done = 0;
    for (; done + 16 <= width; done += 16, row += 48) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16));
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 32));
        __m128i o0 = _mm_or_si128(_mm_shuffle_epi8(a, a0), _mm_shuffle_epi8(b, b0));
        __m128i o1 = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, a1), _mm_shuffle_epi8(b, b1)),
                                  _mm_shuffle_epi8(c, c1));
        __m128i o2 = _mm_or_si128(_mm_shuffle_epi8(b, b2), _mm_shuffle_epi8(c, c2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row), o0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 16), o1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 32), o2);
    }
    return done;
}
#endif

// Turns `width` pixels of red, green, blue into blue, green, red in place:
// 16 pixels a step where the processor has SSSE3, then four at a time, then
// the rest one by one.
inline void RGB2BGR(unsigned char* row, unsigned width) {
    unsigned done = 0;
#ifdef OZU_WIDE_SWAP
    if (have_ssse3()) done = swap_red_blue_wide(row, width);
#endif
    swap_red_blue(row + 3 * static_cast<std::size_t>(done), width - done);
}

// The writer's progress schedule: reports rows done x 100 / height each
// time it has grown by 10 points.
class WriteProgress {
public:
    WriteProgress(unsigned height, progress_callback* callback) : m_height(height), m_callback(callback) {}
    // Counts one row; false when the callback asks to stop.
    bool row_done() {
        if (m_callback == nullptr) return true;
        ++m_rows;
        // 64 bits: rows x 100 would wrap in 32 bits beyond 42 million rows.
        int percent = static_cast<int>(m_rows * 100ull / m_height);
        if (percent < m_last + 10) return true;
        m_last = percent;
        return m_callback->progress(percent);
    }
    // Rows that may still be written before the next report is due, that
    // report's row included; 0 when no report is to come.
    unsigned long long rows_to_next_report() const {
        if (m_callback == nullptr) return 0;
        // The least row count whose percentage reaches the last one + 10.
        unsigned long long due = (static_cast<unsigned long long>(m_last + 10) * m_height + 99) / 100;
        if (due > m_height) return 0;
        return due > m_rows ? due - m_rows : 1;
    }

private:
    unsigned m_height;
    progress_callback* m_callback;
    unsigned long long m_rows = 0;
    int m_last = 0;
};

}  // namespace ozu

#endif
