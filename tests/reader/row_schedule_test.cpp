// The row workers' schedule over plain numbers: the calling thread's
// driver runs against recorded rows, in which made-up workers read the rows
// handed out in several orders, over many heights, windows, claims and
// report schedules. Every row must be locked, read and stored once and in
// order, reported after as by a one-thread loop, never locked or handed
// out past the end, the window or the next report (unless read ahead), and
// a schedule that would wait for a row nobody reads must end, not hang.
#include "row_schedule.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ozu {
void PrintTo(Driven d, std::ostream* out) {
    const char* names[] = {"kDone", "kStopped", "kFailed", "kStuck"};
    *out << names[static_cast<int>(d)];
}
}  // namespace ozu

namespace ozu_test {
namespace {

using ozu::Awaited;
using ozu::Driven;

// A report schedule: the rows after which a report may come, in order.
std::vector<unsigned> every(unsigned step, unsigned height) {
    std::vector<unsigned> rows;
    for (unsigned k = step - 1; k < height; k += step) rows.push_back(k);
    return rows;
}
// The readers' own: after row k once k * 95 / height has grown by 10.
std::vector<unsigned> tenths(unsigned height) {
    std::vector<unsigned> rows;
    unsigned last = 0;
    for (unsigned k = 0; k < height; ++k) {
        const unsigned p = static_cast<unsigned>(uint64_t(k) * 95 / height);
        if (p >= last + 10) {
            rows.push_back(k);
            last = p;
        }
    }
    return rows;
}

struct Case {
    unsigned height;
    unsigned window;
    unsigned per_claim;
    std::vector<unsigned> reports;
    bool read_ahead = false;
    unsigned change_at = UINT_MAX;   // the file changes at this report (its index)
    unsigned stop_at = UINT_MAX;     // the host stops the read at this report
    unsigned lock_fails = UINT_MAX;  // this row's lock fails
    unsigned cut_at = UINT_MAX;      // the file ends inside this row
    unsigned seed = 1;               // how the made-up workers pick their moments
};

std::string describe(const Case& c) {
    std::ostringstream out;
    out << "height " << c.height << " window " << c.window << " claim " << c.per_claim << " reports "
        << c.reports.size() << " ahead " << c.read_ahead << " change " << c.change_at << " stop " << c.stop_at
        << " lock fails " << c.lock_fails << " cut " << c.cut_at << " seed " << c.seed;
    return out.str();
}

struct ScheduleFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Rows as the driver sees them, with made-up workers: at each look
// workers may claim the next rows handed out, as the real ones do
// (claim_rows), and finish claims they hold; the calling thread claims
// rows itself while the row it waits for is not in.
// Every step is checked against the rules; a break of one throws.
class RecordedRows {
public:
    explicit RecordedRows(const Case& c)
        : m_c(c), m_locks(c.height, 0), m_reads(c.height, 0), m_read(c.height, false), m_seed(c.seed) {}

    bool lock(unsigned k) {
        require(k < m_c.height, "a row past the end locked");
        require(k == m_next_lock, "rows locked out of order or twice");
        require(k - m_stored < m_c.window, "more rows locked than the window holds");
        require(m_ahead || k <= next_report(), "a row locked past the next report");
        if (k == m_c.lock_fails) return false;
        ++m_locks[k];
        ++m_next_lock;
        return true;
    }
    void publish(unsigned rows) {
        require(rows <= m_next_lock, "a row handed out before it was locked");
        require(rows > m_published, "handed out rows taken back");
        require(m_ahead || next_report() >= m_c.height || rows <= next_report() + 1,
                "a row handed out past the report");
        m_published = rows;
        maybe_work();
    }
    Awaited await(unsigned k) {
        require(++m_looks < 64u * m_c.height + 64u, "no end to the waits");
        require(k == m_stored && k < m_published, "a row awaited that is not out");
        maybe_work();
        if (!m_read[k]) {
            // A worker has k: this thread reads rows nobody has taken
            // meanwhile, or else waits until the worker is done. Nobody
            // has k: this thread claims it.
            if (m_claimed <= k) {
                claim(true);
            } else if (m_claimed < m_published) {
                claim(true);
                return Awaited::kLater;
            } else {
                finish_claims();
            }
        }
        require(m_read[k], "a row awaited that nobody reads");
        return k >= m_c.cut_at ? Awaited::kNotRead : Awaited::kReady;
    }
    void unlock(unsigned k) {
        require(k == m_stored && m_read[k], "a row stored out of order or before it was read");
        ++m_stored;
    }
    uint64_t next_report() const { return m_report < m_c.reports.size() ? m_c.reports[m_report] : UINT64_MAX; }
    bool after_row(unsigned k) {
        require(k + 1 == m_stored, "a report for a row not stored just now");
        m_after.push_back(k);
        if (m_report < m_c.reports.size() && k == m_c.reports[m_report]) {
            const unsigned index = m_report++;
            m_reported.push_back(k);
            if (index == m_c.change_at) m_changed_now = true;
            return index != m_c.stop_at;
        }
        return true;
    }
    bool read_ahead() const { return m_ahead; }
    bool changed() {
        const bool now = m_changed_now && m_ahead;
        m_changed_now = false;
        if (now) m_ahead = false;
        return now;
    }
    void read_again(unsigned from, unsigned to, unsigned out) {
        require(from == m_stored && to == m_next_lock, "read again: not the rows past the report");
        require(out <= to && (next_report() >= m_c.height || out <= next_report() + 1),
                "read again: rows out past the report");
        // The workers are joined first: their claims end.
        finish_claims();
        for (unsigned k = from; k < to; ++k) m_read[k] = false;
        m_claimed = from;
        m_published = out;
        ++m_rereads;
    }

    unsigned stored() const { return m_stored; }
    const std::vector<unsigned>& after() const { return m_after; }
    const std::vector<unsigned>& reported() const { return m_reported; }
    unsigned locks(unsigned k) const { return m_locks[k]; }
    unsigned reads(unsigned k) const { return m_reads[k]; }
    unsigned rereads() const { return m_rereads; }
    unsigned locked() const { return m_next_lock; }

private:
    static void require(bool ok, const char* what) {
        if (!ok) throw ScheduleFault(what);
    }
    unsigned next_random() {
        m_seed = m_seed * 1103515245u + 12345u;
        return m_seed >> 16;
    }
    // Workers claim rows and finish their claims now and then (never when
    // seed 0 says they never run: the calling thread then reads
    // everything).
    void maybe_work() {
        if (m_c.seed == 0) return;
        while (!m_in_flight.empty() && next_random() % 2 == 0) {
            read(m_in_flight.front().first, m_in_flight.front().second);
            m_in_flight.erase(m_in_flight.begin());
        }
        while (m_claimed < m_published && m_in_flight.size() < 4 && next_random() % 3 != 0) claim(false);
    }
    void finish_claims() {
        for (const auto& claim : m_in_flight) read(claim.first, claim.second);
        m_in_flight.clear();
    }
    // The next claim: read at once by the calling thread, in flight for a
    // worker.
    void claim(bool now) {
        if (m_claimed >= m_published) return;
        const unsigned n = ozu::claim_rows(m_c.per_claim, m_claimed, m_published, 0, 0, false);
        require(n > 0 && m_claimed + n <= m_published, "an empty claim or one past the rows out");
        if (now) {
            read(m_claimed, n);
        } else {
            m_in_flight.emplace_back(m_claimed, n);
        }
        m_claimed += n;
    }
    void read(unsigned first, unsigned n) {
        for (unsigned k = first; k < first + n; ++k) {
            if (m_read[k]) continue;
            require(m_locks[k] == 1, "a row read that is not locked");
            m_read[k] = true;
            ++m_reads[k];
        }
    }

    const Case& m_c;
    std::vector<unsigned> m_locks;
    std::vector<unsigned> m_reads;
    std::vector<bool> m_read;
    std::vector<std::pair<unsigned, unsigned>> m_in_flight;  // workers' claims: first row, rows
    unsigned m_seed;
    unsigned m_next_lock = 0;
    unsigned m_published = 0;
    unsigned m_claimed = 0;
    unsigned m_stored = 0;
    unsigned m_looks = 0;
    std::size_t m_report = 0;
    bool m_ahead = m_c.read_ahead;
    bool m_changed_now = false;
    unsigned m_rereads = 0;
    std::vector<unsigned> m_after;
    std::vector<unsigned> m_reported;
};

// What the case must come to: the rows stored, and the result.
struct Outcome {
    unsigned stored;
    Driven result;
};
Outcome expected(const Case& c) {
    unsigned end = c.height;
    Driven result = Driven::kDone;
    if (c.stop_at < c.reports.size() && c.reports[c.stop_at] + 1 < end) {
        end = c.reports[c.stop_at] + 1;
        result = Driven::kStopped;
    }
    if (c.stop_at < c.reports.size() && c.reports[c.stop_at] + 1 == c.height) result = Driven::kStopped;
    const unsigned fails = std::min(c.lock_fails, c.cut_at);
    if (fails < end) return {fails, Driven::kFailed};
    return {end, result};
}

void check(const Case& c) {
    SCOPED_TRACE(describe(c));
    RecordedRows rows(c);
    ozu::RowDriver<RecordedRows> driver(rows, c.height, c.window, c.per_claim);
    Driven result = Driven::kStuck;
    try {
        result = driver.run();
    } catch (const ScheduleFault& fault) {
        FAIL() << fault.what();
    }
    const Outcome want = expected(c);
    ASSERT_EQ(result, want.result);
    ASSERT_EQ(rows.stored(), want.stored);
    EXPECT_EQ(driver.cursor().unlocked, want.stored);
    EXPECT_EQ(driver.cursor().locked, rows.locked());
    // Reports after the rows a one-thread loop reports after.
    std::vector<unsigned> in_order;
    for (unsigned k = 0; k < want.stored; ++k) in_order.push_back(k);
    EXPECT_EQ(rows.after(), in_order);
    std::vector<unsigned> reported;
    for (unsigned r : c.reports)
        if (r < want.stored) reported.push_back(r);
    EXPECT_EQ(rows.reported(), reported);
    for (unsigned k = 0; k < want.stored; ++k) {
        ASSERT_EQ(rows.locks(k), 1u) << "row " << k;
        if (rows.rereads() == 0) {
            ASSERT_EQ(rows.reads(k), 1u) << "row " << k;
        }
    }
}

TEST(RowSchedule, EveryRowOnceInOrderWithReportsAsOneThread) {
    std::vector<unsigned> heights;
    for (unsigned h = 1; h <= 70; ++h) heights.push_back(h);
    for (unsigned h : {127u, 128u, 129u, 1000u, 1080u}) heights.push_back(h);
    for (unsigned h : heights) {
        const unsigned windows[] = {1, 2, 3, 8, 64, h};
        for (unsigned window : windows) {
            if (window > h) continue;
            const unsigned claims[] = {1, 2, 5, window};
            for (unsigned per_claim : claims) {
                if (per_claim > window) continue;
                const std::vector<unsigned> schedules[] = {{}, tenths(h), every(1, h), every(7, h), {h - 1}};
                for (const auto& reports : schedules) {
                    for (bool ahead : {false, true}) {
                        for (unsigned seed : {0u, 1u, 7u}) {
                            Case c{h, window, per_claim, reports};
                            c.read_ahead = ahead;
                            c.seed = seed;
                            check(c);
                            if (HasFatalFailure()) return;
                        }
                    }
                }
            }
        }
    }
}

// The host's callback changes the file, stops the read; a lock fails; the
// file ends early: each at several points, the rows before stored as by
// the one-thread loop, never one after.
TEST(RowSchedule, ChangesStopsAndFailuresWhereOneThreadHasThem) {
    for (unsigned h : {1u, 2u, 3u, 10u, 33u, 100u, 1080u}) {
        for (unsigned window : {1u, 4u, 16u, h}) {
            if (window > h) continue;
            for (unsigned per_claim : {1u, 3u}) {
                if (per_claim > window) continue;
                const std::vector<unsigned> reports = tenths(h).empty() ? every(1, h) : tenths(h);
                const unsigned n = static_cast<unsigned>(reports.size());
                for (unsigned at : {0u, 1u, n / 2, n - 1}) {
                    for (unsigned seed : {0u, 3u}) {
                        Case changed{h, window, per_claim, reports};
                        changed.read_ahead = true;
                        changed.change_at = at;
                        changed.seed = seed;
                        check(changed);
                        Case stopped{h, window, per_claim, reports};
                        stopped.read_ahead = seed != 0;
                        stopped.stop_at = at;
                        stopped.seed = seed;
                        check(stopped);
                        if (HasFatalFailure()) return;
                    }
                }
                for (unsigned row : {0u, 1u, h / 2, h - 1}) {
                    if (row >= h) continue;
                    for (bool ahead : {false, true}) {
                        Case lock{h, window, per_claim, reports};
                        lock.read_ahead = ahead;
                        lock.lock_fails = row;
                        check(lock);
                        Case cut{h, window, per_claim, reports};
                        cut.read_ahead = ahead;
                        cut.cut_at = row;
                        cut.seed = 5;
                        check(cut);
                        if (HasFatalFailure()) return;
                    }
                }
            }
        }
    }
}

// A row the driver would wait for that was never locked or handed out is
// a fault of the schedule: named, so the read ends instead of waiting.
TEST(RowSchedule, RowNobodyReadsIsAFaultNotAWait) {
    struct Row {
        unsigned unlocked, locked, published, lock_failed;
        ozu::NextRow want;
    };
    const Row rows[] = {
        {0, 1, 1, UINT_MAX, ozu::NextRow::kAwait}, {4, 9, 5, UINT_MAX, ozu::NextRow::kAwait},
        {0, 0, 0, UINT_MAX, ozu::NextRow::kStuck}, {5, 5, 5, UINT_MAX, ozu::NextRow::kStuck},
        {4, 9, 4, UINT_MAX, ozu::NextRow::kStuck}, {5, 9, 3, UINT_MAX, ozu::NextRow::kStuck},
        {5, 5, 5, 5, ozu::NextRow::kLockFailed},   {0, 0, 0, 0, ozu::NextRow::kLockFailed},
    };
    for (const Row& r : rows) {
        ozu::RowCursor c{10, 4, 1, 10};
        c.unlocked = r.unlocked;
        c.locked = r.locked;
        c.published = r.published;
        c.lock_failed = r.lock_failed;
        EXPECT_EQ(ozu::next_row(c), r.want) << r.unlocked << " " << r.locked << " " << r.published;
    }
}

// The lock limit: the next report's row, or all rows when read ahead or no
// report is left; never past the end.
TEST(RowSchedule, LockLimit) {
    struct Row {
        uint64_t report;
        bool ahead;
        unsigned height, want;
    };
    const Row rows[] = {{0, false, 10, 1},           {4, false, 10, 5}, {9, false, 10, 10}, {10, false, 10, 10},
                        {UINT64_MAX, false, 10, 10}, {4, true, 10, 10}, {0, false, 1, 1}};
    for (const Row& r : rows) EXPECT_EQ(ozu::lock_limit(r.report, r.ahead, r.height), r.want) << r.report;
}

// A stretch read on the calling thread: at least a row, `most` at most,
// and ending at the next report's row when that comes first.
TEST(RowSchedule, StretchesEndAtTheNextReport) {
    struct Row {
        unsigned k, height, most;
        uint64_t report;
        unsigned want;
    };
    const Row rows[] = {{0, 10, 4, UINT64_MAX, 4}, {0, 10, 4, 0, 1},          {0, 10, 4, 1, 2},
                        {0, 10, 4, 3, 4},          {0, 10, 4, 5, 4},          {3, 10, 4, 2, 4},
                        {3, 10, 4, 3, 1},          {8, 10, 4, UINT64_MAX, 2}, {9, 10, 4, 9, 1},
                        {0, 1, 512, 0, 1},         {0, 3000, 512, 299, 300}};
    for (const Row& r : rows) {
        EXPECT_EQ(ozu::stretch_rows(r.k, r.height, r.most, r.report), r.want) << r.k << " " << r.report;
    }
}

// Claims: never empty, never past the rows out or the claim's size, and
// for rows read in place never past the end of the image page they start
// in (rows down in memory for a bottom-up file, up for a top-down one).
TEST(RowSchedule, ClaimsStayInTheirPage) {
    const std::size_t page = ozu::kImagePageBytes;
    for (std::size_t stride : {std::size_t(4), std::size_t(1000), std::size_t(6000), page - 4, page, page + 4}) {
        for (bool top_down : {false, true}) {
            for (std::size_t in_page : {std::size_t(0), stride % page, page / 2, page - 1}) {
                if (in_page >= page) continue;
                for (unsigned per_claim : {1u, 7u, 513u}) {
                    const unsigned n = ozu::claim_rows(per_claim, 10, 10 + 600, stride, in_page, top_down);
                    SCOPED_TRACE(std::to_string(stride) + " " + std::to_string(in_page) + " " +
                                 std::to_string(per_claim));
                    EXPECT_GE(n, 1u);
                    EXPECT_LE(n, per_claim);
                    // The claim's rows all start inside the page of its first.
                    if (top_down) {
                        EXPECT_LT(in_page + stride * (n - 1), page);
                    }
                    if (!top_down) {
                        EXPECT_GE(in_page, stride * (n - 1));
                    }
                }
            }
        }
    }
    EXPECT_EQ(ozu::claim_rows(5, 3, 5, 0, 0, false), 2u);
    EXPECT_EQ(ozu::claim_rows(5, 3, 100, 0, 0, false), 5u);
}

// A read's shape over image sizes, processors and worker caps: a window
// within the image and holding a claim, a claim of at least a row, and
// workers within every cap.
TEST(RowSchedule, ShapeWithinTheImageAndTheCaps) {
    const std::size_t strides[] = {4, 1029, 2104, 6000, 12000, std::size_t(2) << 20, std::size_t(40) << 20};
    for (unsigned height : {2u, 3u, 7u, 100u, 1080u, 3000u, 6000u, 100000u}) {
        for (std::size_t stride : strides) {
            for (bool in_place : {false, true}) {
                for (unsigned hardware : {0u, 1u, 2u, 3u, 16u}) {
                    for (unsigned most : {0u, 1u, 4u}) {
                        const std::size_t stored = stride;
                        const ozu::WorkerShape s =
                            ozu::shape_workers(height, stride, stored, in_place, hardware, 4, most);
                        SCOPED_TRACE(std::to_string(height) + " x " + std::to_string(stride) + " in place " +
                                     std::to_string(in_place) + " cpus " + std::to_string(hardware) + " most " +
                                     std::to_string(most));
                        EXPECT_GE(s.per_claim, 1u);
                        EXPECT_LE(s.per_claim, s.window);
                        EXPECT_LE(s.window, height);
                        EXPECT_GE(s.window, std::min(height, 8u));
                        if (in_place) {
                            EXPECT_LE(s.per_claim, ozu::kMaxVectors / 2);
                        }
                        if (!in_place && stored * 2 <= ozu::kClaimBytes) {
                            EXPECT_LE(s.per_claim * stored, ozu::kClaimBytes);
                        }
                        EXPECT_LE(s.workers, most);
                        EXPECT_LE(s.workers, 4u);
                        if (hardware > 1 && most > 0) {
                            EXPECT_LE(s.workers, hardware - 1);
                        }
                        if (most > 0) {
                            EXPECT_GE(s.workers, 1u);
                        }
                        EXPECT_LE(s.workers, std::max(1u, (height + s.per_claim - 1) / s.per_claim));
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace ozu_test
