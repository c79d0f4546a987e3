// The row workers' schedule over plain numbers: how big the window and a
// claim are, how many workers a read starts, which rows the calling thread
// locks, hands out, waits for, unlocks and reports, and when. No threads,
// no file and no buffer here: drive_rows runs the calling thread's part
// against a `Rows` of the caller's (the real one in row_workers.cpp, a
// recording one in the tests), so every schedule can be tried in a table.
#ifndef OZU_ROW_SCHEDULE_H
#define OZU_ROW_SCHEDULE_H

#include "io_vectors.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <sys/uio.h>

namespace ozu {

// Stored bytes a worker reads and converts at once through its scratch:
// the scratch stays in its own cache.
const std::size_t kClaimBytes = std::size_t(128) << 10;
// Rows read straight into the image are claimed a huge page of the image at
// a time, ending where a page ends: each page of the new image is then
// faulted in (and zeroed by the kernel) by one worker, where claims of half
// a page had two workers fault the same page and one wait for the other.
// One system call for many rows, and still several claims in flight in
// the window.
const std::size_t kImagePageBytes = std::size_t(2) << 20;
// Locked rows in flight at most: several huge pages of a new image, so the
// workers fault in pages of their own instead of waiting on one another's,
// and enough claims beyond the ones in flight that one slow claim (a page
// fault that waits, a reader off its core) does not leave the others
// without rows while the rows before it cannot be unlocked.
const std::size_t kWindowBytes = std::size_t(32) << 20;

// One read's shape: rows locked at once at most, rows of a claim at most,
// worker threads to start.
struct WorkerShape {
    unsigned window;
    unsigned per_claim;
    unsigned workers;
};

// The window holds a claim per worker twice over at least (give or take
// the row a page's claim may need beyond that); a claim read through
// scratch stays within a worker's cache, one read in place within one
// preadv and one page of the image (the rows that start in it). Workers:
// no more than there are claims, than `most` (kMaxRowWorkers, or the
// test seam's count) and, on a machine of several processors, than the
// processors besides the calling thread's. `height` and `stride` are not 0.
inline WorkerShape shape_workers(unsigned height, std::size_t stride, std::size_t stored, bool in_place,
                                 unsigned hardware, unsigned max_workers, unsigned most) {
    const std::size_t window_rows = std::max<std::size_t>(kWindowBytes / stride, 2 * std::size_t(max_workers));
    const std::size_t claim_rows =
        in_place ? std::min<std::size_t>(kImagePageBytes / stride + 1, kMaxVectors / 2) : kClaimBytes / stored;
    const std::size_t window_claim = window_rows / (2 * std::size_t(max_workers)) + (in_place ? 1 : 0);
    WorkerShape shape;
    shape.per_claim = static_cast<unsigned>(
        std::max<std::size_t>(1, std::min<std::size_t>(std::min(claim_rows, window_claim), height)));
    shape.window = static_cast<unsigned>(std::min<std::size_t>(window_rows, height));
    unsigned workers = std::min(max_workers, (height + shape.per_claim - 1) / shape.per_claim);
    if (hardware > 1) workers = std::min(workers, hardware - 1);
    shape.workers = std::min(std::max(1u, workers), most);
    return shape;
}

// Rows of a claim from row `claimed`, with rows up to `published` out:
// per_claim at most, and for rows read in place (`in_page` the offset of
// the claim's first row in its image page, `stride` apart; 0 when claims
// need not end at a page) no further than the end of that page: the rows
// run down in memory for a bottom-up file, up for a top-down one.
inline unsigned claim_rows(unsigned per_claim, unsigned claimed, unsigned published, std::size_t stride,
                           std::size_t in_page, bool top_down) {
    const unsigned n = std::min(per_claim, published - claimed);
    if (stride == 0) return n;
    const std::size_t rows = top_down ? (kImagePageBytes - in_page + stride - 1) / stride : in_page / stride + 1;
    return static_cast<unsigned>(std::min<std::size_t>(n, rows));
}

// Rows of a stretch from row k read at once on the calling thread: `most`
// at most, and none past the next report's row (`report`), as StoredRows
// reads. At least one while rows are left.
inline unsigned stretch_rows(unsigned k, unsigned height, unsigned most, uint64_t report) {
    const unsigned n = std::min(height - k, most);
    if (report >= k && report - k < n - 1u) return static_cast<unsigned>(report - k + 1);
    return n;
}

// Rows past this one are neither locked nor read before the next report
// (`next_report`, ReadProgress's); all rows while the file may be read
// ahead or no report is left.
inline unsigned lock_limit(uint64_t next_report, bool read_ahead, unsigned height) {
    return read_ahead || next_report >= height ? height : static_cast<unsigned>(next_report + 1);
}

// Where the calling thread stands: rows [0, unlocked) are stored and
// reported, [unlocked, locked) locked, [0, published) handed out; rows
// from `end` are not to be locked yet, nor rows from `lock_failed`.
struct RowCursor {
    unsigned height;
    unsigned window;
    unsigned per_claim;
    unsigned end;
    unsigned locked = 0;
    unsigned unlocked = 0;
    unsigned published = 0;
    unsigned lock_failed = UINT_MAX;
};

// Whether row `c.locked` is to be locked now.
inline bool lock_more(const RowCursor& c) {
    return c.locked < c.end && c.locked - c.unlocked < c.window && c.locked < c.lock_failed;
}

// Rows go out a claim's worth at a time while the window is locked, so
// that the workers start while this thread locks the rest of it, and later
// never run out of rows while rows are locked for them.
inline bool publish_while_locking(const RowCursor& c) { return c.locked - c.published >= c.per_claim; }

// After locking: the rows out from now. The rest goes out up to the
// report, or when this thread would wait for a row that is not out yet;
// never past the limit (rows locked ahead before the file changed wait
// for their report).
inline unsigned publish_after_locking(const RowCursor& c) {
    const unsigned ready = std::min(c.locked, c.end);
    const unsigned out = c.published;
    if (ready > out && (ready - out >= c.per_claim || ready == c.end || out <= c.unlocked)) return ready;
    return out;
}

enum class NextRow {
    kAwait,       // row `unlocked` is locked and out: wait for it
    kLockFailed,  // its lock failed
    kStuck        // neither: nobody would ever read it (a schedule fault)
};

inline NextRow next_row(const RowCursor& c) {
    if (c.unlocked == c.lock_failed) return NextRow::kLockFailed;
    if (c.unlocked < c.locked && c.unlocked < c.published) return NextRow::kAwait;
    return NextRow::kStuck;
}

// How a row awaited came out.
enum class Awaited {
    kReady,    // stored: to be unlocked
    kNotRead,  // the file ended or failed before it was whole
    kLater     // this thread read other rows meanwhile: look again
};

enum class Driven { kDone, kStopped, kFailed, kStuck };

// The calling thread's part: locks ahead, hands out, unlocks in order and
// reports, the same rows and reports as the one-thread loops. `Rows` has
//   bool lock(unsigned k);            row k locked (false: it failed)
//   void publish(unsigned rows);      rows [0, rows) out for the workers
//   Awaited await(unsigned k);        row k, which is out
//   void unlock(unsigned k);          row k stored
//   uint64_t next_report();           ReadProgress::next_report()
//   bool after_row(unsigned k);       ReadProgress::after_row(); false: stop
//   bool read_ahead();                whether the file may be read ahead
//   bool changed();                   FileWatch::changed(), after a report
//   void read_again(unsigned from, unsigned to, unsigned out);
//                                     rows [from, to) to be read again,
//                                     [0, out) out
// A row it would wait for that was never handed out ends the read as
// kStuck, with no wait: the caller gives back rows [unlocked, locked).
template <class Rows>
class RowDriver {
public:
    RowDriver(Rows& rows, unsigned height, unsigned window, unsigned per_claim) : m_rows(rows) {
        m_c.height = height;
        m_c.window = window;
        m_c.per_claim = per_claim;
        m_c.end = lock_limit(rows.next_report(), rows.read_ahead(), height);
    }

    Driven run() {
        while (m_c.unlocked < m_c.height) {
            lock_ahead();
            publish(publish_after_locking(m_c));
            const NextRow next = next_row(m_c);
            if (next == NextRow::kLockFailed) return Driven::kFailed;
            if (next == NextRow::kStuck) return Driven::kStuck;
            const Awaited row = m_rows.await(m_c.unlocked);
            if (row == Awaited::kLater) continue;
            if (row == Awaited::kNotRead) return Driven::kFailed;
            m_rows.unlock(m_c.unlocked);
            if (!report()) return Driven::kStopped;
        }
        return Driven::kDone;
    }
    const RowCursor& cursor() const { return m_c; }

private:
    void lock_ahead() {
        while (lock_more(m_c)) {
            if (!m_rows.lock(m_c.locked)) {
                m_c.lock_failed = m_c.locked;
                return;
            }
            ++m_c.locked;
            if (publish_while_locking(m_c)) publish(m_c.locked);
        }
    }
    void publish(unsigned rows) {
        if (rows == m_c.published) return;
        m_c.published = rows;
        m_rows.publish(rows);
    }
    // After row `unlocked` is stored: its report, and the rows past the
    // report read again when the host's callback changed the file.
    bool report() {
        const uint64_t before = m_rows.next_report();
        if (!m_rows.after_row(m_c.unlocked++)) return false;
        if (m_rows.next_report() != before && m_rows.changed()) {
            const unsigned out =
                std::min(m_c.locked, lock_limit(m_rows.next_report(), m_rows.read_ahead(), m_c.height));
            m_rows.read_again(m_c.unlocked, m_c.locked, out);
            m_c.published = out;
        }
        m_c.end = lock_limit(m_rows.next_report(), m_rows.read_ahead(), m_c.height);
        return true;
    }

    Rows& m_rows;
    RowCursor m_c;
};

}  // namespace ozu

#endif
