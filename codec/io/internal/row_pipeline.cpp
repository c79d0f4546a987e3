// 8- and 24-bit rows through two threads: the calling thread locks rows,
// bottom row first, turns 24-bit ones to the file's colour order and queues
// them; a worker only writes and releases them and reports progress, so the
// file's writes never wait for a conversion. A write started on a thread that already holds
// the host's interpreter lock (from inside a CallBack) writes its rows on
// that thread instead: a worker could not report while the lock is held.
#include "row_sink.h"

#include "bmp_codec.h"
#include "descriptor_wait.h"
#include "row_progress.h"
#include "row_stream.h"
#include "scoped_thread.h"
#include "status.h"
#include "wake_signal.h"
#include "while_rows_written.h"
#include "worker_placement.h"
#include "write_worker_seam.h"

#include <boost/bind/bind.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <atomic>
#include <exception>
#include <cstdint>
#include <queue>
#include <system_error>
#include <thread>

#include <sched.h>

namespace {

// Beyond this many queued rows the 8-bit producer gives the worker a turn.
const std::size_t kQueueYieldThreshold = 100;

// Rows the worker takes at once, and what it waits to have gathered before
// it starts on them (fewer once production has finished).
const std::size_t kMaxBatchRows = 64;
const std::size_t kBatchBytes = 64 * 1024;
// The producer stays this far ahead of the worker at most, so the row copies
// it locks are the warm ones the worker has just released, not fresh memory.
const std::size_t kQueueBytes = 512 * 1024;
const std::size_t kMinQueueRows = 4;
// What the producer locks before it queues the rows under one mutex hold.
const std::size_t kPushBytes = 64 * 1024;
// An image of at most this many row bytes (a 1920 x 1080 8-bit one) is
// queued whole and the worker starts on it once it is all in: each wait for
// room would cost two wake-ups, far more than the copies of such an image
// take. Not more: from a 1920 x 1080 24-bit image on, the two threads running
// side by side finish sooner.
const std::size_t kWholeImageBytes = std::size_t(4) << 20;

// How long the producer polls for room, and the worker for rows, before
// sleeping: about the time the worker takes for half the queue, which the
// producer, the faster side, fills sooner.
const long kSpinMicros = 50;
// How long a one-turn worker polls for its placement before it sleeps.
const long kPlacementSpinMicros = 1000;
// Polls of the queue's mutex before a side sleeps on it.
const int kLockSpins = 400;

std::atomic<bool> g_fail_next_start(false);
std::atomic<unsigned long> g_producer_waits(0);
std::atomic<unsigned long> g_worker_waits(0);

// Steps of a one-turn worker's placement (Pipeline::placement).
const int kNotPlaced = 0;
const int kPlacing = 1;
const int kPlaced = 2;
const int kFree = 3;

// What the producer and the worker of one write share: the row queue
// g_processing_strings, its mutex m_mutexImage and the three flags. They
// live per write, not once per process: a write may start while another is
// in flight (ToBMP from a progress CallBack), and no write may find another's
// rows or flags; a cancelled or failed write leaves nothing for the next
// one. The Pipeline lives on the producer's frame and outlives the worker,
// which is joined before it goes. The worker waits on rows_ready for rows,
// the producer on room for space (wake_signal.h); a wake-up costs one
// atomic add while the other side is not asleep.
struct Pipeline {
    // Guards g_processing_strings.
    boost::mutex m_mutexImage;
    ozu::WakeSignal rows_ready;
    ozu::WakeSignal room;
    std::queue<const unsigned char*> g_processing_strings;  // locked by the producer, not yet taken
    std::size_t room_for = 1;                               // rows queued at most
    std::atomic<bool> worker_ended{false};
    // The whole image is queued and the worker is kept to the producer's
    // processor: it waits for the last row before it starts, so the two
    // threads take turns once, not once a batch. Set before the worker starts.
    bool one_turn = false;
    ozu::ProcessorSet starter_set;  // of the producer, for a one-turn worker
    // Whether the producer keeps a one-turn worker to its processor: the
    // worker takes starter_set back only after that, or claims kFree first
    // (it ran before the producer got to it), and then is never kept.
    std::atomic<int> placement{kNotPlaced};
    // The producer's keep_on_this_processor takes a system call: the worker
    // polls that long rather than sleep.
    ozu::WakeSignal placed{ozu::Spin{0, kPlacementSpinMicros}};
    // The queue's length, kept beside it for the waiting sides' conditions.
    std::atomic<std::size_t> queued{0};
    // Atomics, read and set outside the mutex too; `finished` is set under
    // it after the last row is queued, so a worker that finds the queue
    // empty under the mutex and `finished` set has had every row.
    std::atomic<bool> finished{false};  // the producer has queued its last row
    std::atomic<bool> canceled{false};  // the progress callback asked to stop
    std::atomic<bool> failed{false};    // a row could not be had or written
};

using ozu::PipelinedRows;

typedef void (*Worker)(Pipeline*, PipelinedRows, const BitmapBuffer*, FILE*, progress_callback*);

std::size_t rows_for(std::size_t bytes, std::size_t row_bytes, std::size_t least) {
    std::size_t rows = row_bytes == 0 ? bytes : bytes / row_bytes;
    return rows < least ? least : rows;
}

// Takes the queue's mutex, polling it a while first: either side holds it
// for well under a microsecond, and a sleep on it costs the holder a wake-up.
void lock_queue(boost::unique_lock<boost::mutex>& lock) {
    if (!ozu::spin_until([&lock] { return lock.try_lock(); }, ozu::Spin{kLockSpins, 0})) lock.lock();
}

// Marks the write as failed and reports it, once whichever side fails first.
void fail(Pipeline& p) {
    if (!p.failed.exchange(true)) ozuError(ozu::kKeyWriteFile, nullptr);
}

// Up to `limit` rows for the worker, oldest first, into `rows`, once `want`
// rows are queued, or some once production has finished; 0 when the worker
// is to end instead (a cancellation, a failure, or production finished and
// every row taken).
std::size_t next_rows(Pipeline& p, const unsigned char** rows, std::size_t limit, std::size_t want) {
    const auto ready = [&] { return p.queued.load() >= want || p.finished || p.canceled || p.failed; };
    // Never both asleep: a producer waiting for room gets it now.
    const auto before_sleep = [&] {
        g_worker_waits.fetch_add(1, std::memory_order_relaxed);
        p.room.wake();
    };
    std::size_t taken = 0;
    bool wake_producer = false;
    for (;;) {
        p.rows_ready.wait(ready, before_sleep);
        boost::unique_lock<boost::mutex> lock(p.m_mutexImage, boost::defer_lock);
        lock_queue(lock);
        if (p.canceled || p.failed) return 0;
        // Read before the queue is examined: a row pushed before
        // `finished` was set is then still seen.
        const bool done = p.finished;
        if (p.g_processing_strings.empty()) {
            if (done) return 0;
            continue;
        }
        while (taken < limit && !p.g_processing_strings.empty()) {
            rows[taken++] = p.g_processing_strings.front();
            p.g_processing_strings.pop();
        }
        p.queued = p.g_processing_strings.size();
        // The producer is woken once half the queue is free, so that it
        // locks many rows per wake-up, not a batch each time.
        wake_producer = p.g_processing_strings.size() <= p.room_for / 2;
        break;
    }
    if (wake_producer) p.room.wake();
    return taken;
}

void release_rows(const BitmapBuffer* image, const unsigned char* const* rows, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) image->Unlock(rows[i]);
}

// Queues `count` locked rows under one hold of the mutex, first waiting
// while they do not fit and the worker may still take rows (then they are
// queued anyway, for release_queued). Returns the rows queued now. Rows the
// queue could not take are released here.
std::size_t push_rows(Pipeline& p, const BitmapBuffer* image, const unsigned char* const* rows, std::size_t count) {
    std::size_t queued = 0;
    p.room.wait([&] { return p.queued.load() + count <= p.room_for || p.canceled || p.failed || p.worker_ended; },
                [] { g_producer_waits.fetch_add(1, std::memory_order_relaxed); });
    {
        boost::unique_lock<boost::mutex> lock(p.m_mutexImage, boost::defer_lock);
        lock_queue(lock);
        std::size_t i = 0;
        try {
            for (; i < count; ++i) p.g_processing_strings.push(rows[i]);
        } catch (...) {
            p.queued = p.g_processing_strings.size();
            lock.unlock();
            release_rows(image, rows + i, count - i);
            throw;
        }
        queued = p.g_processing_strings.size();
        p.queued = queued;
    }
    p.rows_ready.wake();
    return queued;
}

void finish_production(Pipeline& p) {
    {
        boost::lock_guard<boost::mutex> guard(p.m_mutexImage);
        p.finished = true;
    }
    p.rows_ready.wake();
}

// A producer waiting for room must not wait for a worker that has gone.
void worker_ended(Pipeline& p) {
    p.worker_ended = true;
    p.room.wake();
}

// Only once no worker runs.
void release_queued(Pipeline& p, const BitmapBuffer* image) {
    while (!p.g_processing_strings.empty()) {
        image->Unlock(p.g_processing_strings.front());
        p.g_processing_strings.pop();
    }
}

// The locked row is the buffer's private copy, released without being
// stored back: converting it leaves the image as it was.
void to_file_order(const PipelinedRows& s, const unsigned char* row) {
    if (s.to_file_order != nullptr) s.to_file_order(const_cast<unsigned char*>(row), s.pixel_bytes);
}

// Hands a row in the file's order to the stream, which releases it.
bool put_row(const PipelinedRows& s, ozu::RowStream& out, const unsigned char* row) {
    return out.put(row, s.pixel_bytes, s.padding);
}

// Rows the worker takes next. A batch never runs past the next report: the
// rows after it are not taken before the callback has had its say. At most
// half the queue, so the producer always has room to lock rows while the
// worker writes the ones it took.
std::size_t batch_limit(const Pipeline& p, const ozu::WriteProgress& progress) {
    std::size_t limit = std::min(kMaxBatchRows, std::max<std::size_t>(1, p.room_for / 2));
    unsigned long long to_report = progress.rows_to_next_report();
    if (to_report != 0 && to_report < limit) limit = static_cast<std::size_t>(to_report);
    return limit;
}

// A one-turn worker's rows are in, so the producer waits for this thread
// now: no further wake-up to avoid, and the host's code may come next. The
// worker leaves the producer's processor once the producer has kept it there.
void end_first_turn(Pipeline& p) {
    int step = kNotPlaced;
    if (p.placement.compare_exchange_strong(step, kFree)) return;
    p.placed.wait([&p] { return p.placement.load(std::memory_order_acquire) == kPlaced; });
    p.starter_set.apply_to_this_thread();
}

// Writes `count` taken rows; false when the write is to end, with the rows
// not written released.
bool put_rows(Pipeline& p, const PipelinedRows& s, ozu::RowStream& out, ozu::WriteProgress& progress,
              const BitmapBuffer* image, const unsigned char* const* rows, std::size_t count,
              progress_callback* callback) {
    for (std::size_t i = 0; i < count; ++i) {
        const bool put = put_row(s, out, rows[i]);
        if (put && progress.row_done()) continue;
        // A write that waited for a pipe's reader until the host asked to
        // stop ends the write as cancelled, as the callback's no does.
        if (put || ozu::asked_to_stop(callback)) p.canceled = true;
        else fail(p);
        release_rows(image, rows + i + 1, count - i - 1);
        return false;
    }
    return true;
}

void save_rows(Pipeline& p, const PipelinedRows& s, const BitmapBuffer* image, FILE* f, progress_callback* callback) {
    const std::size_t want = std::min(kMaxBatchRows, rows_for(kBatchBytes, s.bytes(), 1));
    ozu::WriteProgress progress(s.height, callback);
    ozu::RowStream out(f, image, s.pixel_bytes);
    const unsigned char* rows[kMaxBatchRows];
    bool first_turn = p.one_turn;
    for (;;) {
        const std::size_t limit = batch_limit(p, progress);
        std::size_t count = next_rows(p, rows, limit, p.one_turn ? SIZE_MAX : std::min(want, limit));
        if (first_turn) end_first_turn(p);
        first_turn = false;
        if (count == 0) {
            if (p.finished && !p.canceled && !p.failed && !out.finish()) fail(p);
            return;
        }
        if (!put_rows(p, s, out, progress, image, rows, count, callback)) return;
    }
}

// Nothing may leave a thread function: an escape would end the process.
void guarded_save_rows(Pipeline* p, const PipelinedRows& rows, const BitmapBuffer* image, FILE* f,
                       progress_callback* callback) {
    try {
        save_rows(*p, rows, image, f, callback);
    } catch (...) {
        fail(*p);
    }
    worker_ended(*p);
}

// The workers of the two pipelines. Their rows reach them in the file's
// colour order (the producer converts 24-bit ones), so both only write.
void SaveRGBThread(Pipeline* p, PipelinedRows rows, const BitmapBuffer* image, FILE* f, progress_callback* callback) {
    guarded_save_rows(p, rows, image, f, callback);
}

void SaveGrayThread(Pipeline* p, PipelinedRows rows, const BitmapBuffer* image, FILE* f, progress_callback* callback) {
    guarded_save_rows(p, rows, image, f, callback);
}

// The worker's thread, joined when it goes. A plain thread: its join waits
// for the thread's end alone, where a Boost join first sleeps on a condition
// the ending thread signals under a mutex (two more wake-ups a write).
typedef ozu::ScopedThread<std::thread> WorkerThread;

// False when the system gives no thread (or a test says it would not). A
// one-turn worker is kept to this thread's processor until its rows are in.
bool start_worker(WorkerThread* thread, Worker worker, Pipeline* p, const PipelinedRows& rows, BitmapBuffer* image,
                  FILE* f, progress_callback* callback) {
    auto work = boost::bind(worker, p, rows, image, f, callback);
    try {
        if (g_fail_next_start.exchange(false))
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        if (p->one_turn) p->starter_set.read_this_thread();
        std::thread started(work);
        int step = kNotPlaced;
        if (p->one_turn && p->placement.compare_exchange_strong(step, kPlacing)) {
            ozu::keep_on_this_processor(started.native_handle());
            p->placement.store(kPlaced, std::memory_order_release);
            p->placed.wake();
        }
        thread->start(std::move(started));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool more_than_one_processor() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
}

// How many rows the producer may have queued before it waits for room.
std::size_t queue_rows(const PipelinedRows& s) {
    const std::size_t row_bytes = s.bytes();
    if (static_cast<unsigned long long>(row_bytes) * s.height <= kWholeImageBytes) return s.height;
    return rows_for(kQueueBytes, row_bytes, kMinQueueRows);
}

// Rows the producer locks before it queues them together: one hold of the
// mutex (and at most one wake-up) for about a batch, never more than half
// the queue, so a producer woken at half gets them in at once.
std::size_t push_group_rows(const Pipeline& p, const PipelinedRows& s) {
    std::size_t rows = std::min(kMaxBatchRows, rows_for(kPushBytes, s.bytes(), 1));
    return std::max<std::size_t>(1, std::min(rows, p.room_for / 2));
}

// The producer's loop: rows above the bottom one, locked and queued in
// groups until the last is queued or the worker has stopped the write.
void produce(Pipeline& p, BitmapBuffer* image, const PipelinedRows& s) {
    // 8-bit rows give the worker a turn while many are queued, unless the
    // whole image fits (room_for is set by this thread; the worker only reads it).
    const bool yield_when_full = s.to_file_order == nullptr && p.room_for < s.height;
    const std::size_t group_rows = push_group_rows(p, s);
    const unsigned char* group[kMaxBatchRows];
    std::size_t grouped = 0;
    bool failed = false;
    try {
        for (unsigned row = s.height - 1; row-- > 0 && !p.canceled;) {
            const unsigned char* pixels = image->Lock(row, 1);
            if (pixels == nullptr) {
                failed = true;
                break;
            }
            to_file_order(s, pixels);
            group[grouped++] = pixels;
            if (grouped < group_rows && row > 0) continue;
            const std::size_t count = grouped;
            grouped = 0;  // push_rows queues or releases every one
            std::size_t queued = push_rows(p, image, group, count);
            if (yield_when_full && queued > kQueueYieldThreshold) boost::this_thread::yield();
        }
    } catch (...) {
        failed = true;
    }
    // Rows still in hand after a failure or a stop were never queued.
    release_rows(image, group, grouped);
    if (failed) fail(p);
}

int result_of(const Pipeline& p) {
    if (p.failed) return ozu::kResultFailed;
    return p.canceled ? ozu::kResultCancelled : ozu::kResultOk;
}

// On a thread that already holds the host's interpreter lock the rows are
// written here, in the same order, with the same bytes and reports as the
// worker's.
int write_rows_here(FILE* f, BitmapBuffer* image, const PipelinedRows& s, progress_callback* callback) {
    ozu::WriteProgress progress(s.height, callback);
    ozu::RowStream out(f, image, s.pixel_bytes);
    for (unsigned row = s.height; row-- > 0;) {
        const unsigned char* pixels = image->Lock(row, 1);
        if (pixels != nullptr) to_file_order(s, pixels);
        if (pixels == nullptr || !put_row(s, out, pixels)) {
            if (pixels != nullptr && ozu::asked_to_stop(callback)) return ozu::kResultCancelled;
            ozuError(ozu::kKeyWriteFile, nullptr);
            return ozu::kResultFailed;
        }
        if (!progress.row_done()) return ozu::kResultCancelled;
    }
    if (!out.finish()) {
        ozuError(ozu::kKeyWriteFile, nullptr);
        return ozu::kResultFailed;
    }
    return ozu::kResultOk;
}

// The bottom row, locked and queued before any worker exists (so without
// the lock); false, reported, when it cannot be had or queued.
bool queue_bottom_row(Pipeline& p, BitmapBuffer* image, const PipelinedRows& s) {
    const unsigned char* bottom = image->Lock(s.height - 1, 1);
    if (bottom == nullptr) {
        ozuError(ozu::kKeyWriteFile, nullptr);
        return false;
    }
    to_file_order(s, bottom);
    try {
        p.g_processing_strings.push(bottom);
        p.queued = 1;
    } catch (...) {
        // The queue could not take it, so it is still ours alone to release.
        image->Unlock(bottom);
        ozuError(ozu::kKeyWriteFile, nullptr);
        return false;
    }
    return true;
}

}  // namespace

int ozu::write_rows_pipelined(FILE* f, BitmapBuffer* image, const PipelinedRows& s, progress_callback* callback) {
    if (s.height == 0) return kResultFailed;
    if (in_callback()) return write_rows_here(f, image, s, callback);
    const Worker worker = s.to_file_order != nullptr ? SaveRGBThread : SaveGrayThread;
    Pipeline p;
    p.room_for = queue_rows(s);
    if (!queue_bottom_row(p, image, s)) return kResultFailed;
    WorkerThread thread;
    const bool whole_image = p.room_for >= s.height;
    p.one_turn = whole_image;
    // Polling only pays where the two sides run side by side.
    if (!whole_image && more_than_one_processor()) {
        p.rows_ready.set_spin(ozu::Spin{0, kSpinMicros});
        p.room.set_spin(ozu::Spin{0, kSpinMicros});
    }
    // An image queued whole is all in before its worker starts, which then
    // never waits for rows: the two threads meet only at its start and end.
    if (whole_image) {
        produce(p, image, s);
        finish_production(p);
        if (p.failed) {
            release_queued(p, image);
            return result_of(p);
        }
    }
    if (!start_worker(&thread, worker, &p, s, image, f, callback)) {
        release_queued(p, image);
        ozuError(ozu::kKeyWriteFile, nullptr);
        return ozu::kResultFailed;
    }
    if (!whole_image) {
        produce(p, image, s);
        finish_production(p);
    }
    // The worker writes what is queued; meanwhile this thread does what the
    // write will need after it.
    ozu::WhileRowsWritten::run();
    thread.join();
    release_queued(p, image);
    return result_of(p);
}

namespace ozu {
void fail_next_worker_start() { g_fail_next_start = true; }
PipelineWaits pipeline_waits() {
    return PipelineWaits{g_producer_waits.load(std::memory_order_relaxed),
                         g_worker_waits.load(std::memory_order_relaxed)};
}
}  // namespace ozu
