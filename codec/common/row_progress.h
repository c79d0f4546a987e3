// The progress schedules of the reader and the writer: after which row a
// report goes out, and how far the rows may run before it.
#ifndef OZU_ROW_PROGRESS_H
#define OZU_ROW_PROGRESS_H

#include "report.h"

#include <cstdint>

namespace ozu {

// The readers report p = k * 95 / height after stored row k, whenever p has
// grown by 10 since the last report; false once the host asked to stop.
// Rows count for 95 points, not 100: the image is not the script's until
// FromBMP has wrapped it, and only its OK line may tell the host the read
// is complete (a bar at 100 % while the call can still fail would lie).
// The first row that can reach the next report is worked out in advance,
// so the rows in between cost one comparison (the RLE decoders ask after
// every run).
class ReadProgress {
public:
    ReadProgress(progress_callback* callback, unsigned height)
        : m_callback(callback), m_height(height), m_next(first_row_reaching(10)) {}
    bool after_row(uint64_t k) {
        if (m_callback == nullptr || m_height == 0 || k < m_next) return true;
        unsigned p = static_cast<unsigned>(k * 95u / m_height);
        if (p < m_last + 10) return true;
        m_last = p;
        m_next = first_row_reaching(m_last + 10);
        return m_callback->progress(static_cast<int>(p));
    }
    // Polls for a request to stop without a report, for work that goes on
    // long between two reports; false once the host asked to stop.
    bool poll() {
        if (m_callback == nullptr) return true;
        m_callback->keep_going = m_callback->keep_going && !Canceled();
        return m_callback->keep_going;
    }
    // The next row after which the host may hear from us (and may change
    // the file or ask us to stop); past the end without a callback.
    uint64_t next_report() const { return m_callback != nullptr && m_height != 0 ? m_next : UINT64_MAX; }

private:
    // Smallest k with k * 95 / height >= percent.
    uint64_t first_row_reaching(unsigned percent) const {
        if (m_height == 0) return 0;
        return (static_cast<uint64_t>(percent) * m_height + 94u) / 95u;
    }

    progress_callback* m_callback;
    unsigned m_height;
    unsigned m_last = 0;
    uint64_t m_next;
};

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
