// Pieces shared by the row writers: the padding bytes, the in-place colour
// order change of 24-bit rows and the progress schedule.
#ifndef OZU_WRITE_ROWS_H
#define OZU_WRITE_ROWS_H

#include "OutputStuff.h"

#include <cstdio>

namespace ozu {

// Writes `count` (0 to 3) zero bytes; true when there were none to write or
// all were written.
inline bool write_padding(FILE* f, unsigned count) {
    static const unsigned char kZeros[4] = {0, 0, 0, 0};
    return count == 0 || fwrite(kZeros, 1, count, f) == count;
}

// Turns `width` pixels of red, green, blue into blue, green, red in place,
// four pixels a step, then the rest one by one.
inline void RGB2BGR(unsigned char* row, unsigned width) {
    unsigned char* p = row;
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

// Reports rows done x 100 / height each time it has grown by 10 points.
class RowProgress {
public:
    RowProgress(unsigned height, progress_callback* callback) : m_height(height), m_callback(callback) {}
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

private:
    unsigned m_height;
    progress_callback* m_callback;
    unsigned long long m_rows = 0;
    int m_last = 0;
};

}  // namespace ozu

#endif
