// Pieces shared by the row writers: their entry points by row layout, the
// in-place colour order change of 24-bit rows and the progress schedule.
#ifndef OZU_WRITE_ROWS_H
#define OZU_WRITE_ROWS_H

#include "report.h"
#include "swap24.h"
#include "write_layout.h"

#include <cstdio>

namespace ozu {

// The image's rows as `rows` lays them out, bottom row first: 24- and 8-bit
// rows through the two-thread pipeline (row_pipeline.cpp), 1-bit rows on the
// calling thread (mono_rows.cpp). Each reports its own failure.
int write_pipelined_rows(FILE* f, BitmapBuffer* image, const RowLayout& rows, progress_callback* callback);
int write_mono_rows(FILE* f, BitmapBuffer* image, const RowLayout& rows, progress_callback* callback);

// Turns `width` pixels of red, green, blue into blue, green, red in place.
inline void RGB2BGR(unsigned char* row, unsigned width) { swap24_row(row, row, width); }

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
