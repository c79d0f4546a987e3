// 8- and 24-bit rows through two threads: the calling thread locks rows,
// bottom row first, turns 24-bit ones to the file's colour order and queues
// them; a worker only writes and releases them and reports progress, so the
// file's writes never wait for a conversion.
#include "bmp_codec.h"
#include "row_stream.h"
#include "write_layout.h"
#include "write_rows.h"
#include "write_worker_seam.h"

#include <boost/bind/bind.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <exception>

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

// The worker waits on g_rows_ready for rows, the producer on g_room for
// space; each side wakes the other only when it is waiting. All guarded by
// m_mutexImage.
boost::condition_variable g_rows_ready;
boost::condition_variable g_room;
std::size_t g_worker_wants = 0;  // rows the waiting worker needs, 0 when it is not waiting
bool g_producer_waiting = false;
bool g_worker_ended = false;

std::atomic<bool> g_fail_next_start(false);

typedef void (*Worker)(unsigned, unsigned, unsigned, unsigned, const BitmapBuffer*, FILE*,
                       progress_callback*);

std::size_t rows_for(std::size_t bytes, std::size_t row_bytes, std::size_t least) {
    std::size_t rows = row_bytes == 0 ? bytes : bytes / row_bytes;
    return rows < least ? least : rows;
}

// Up to `limit` rows for the worker, oldest first, into `rows`; 0 when it
// is to end: on a cancellation or failure, or once production has finished
// and every row was taken. Waits until `want` rows are queued or production
// has finished.
std::size_t next_rows(const unsigned char** rows, std::size_t limit, std::size_t want) {
    std::size_t taken = 0;
    bool wake_producer = false;
    {
        boost::unique_lock<boost::mutex> lock(m_mutexImage);
        for (;;) {
            if (canceled || failed) return 0;
            // Read before the queue is examined: a row pushed before
            // `finished` was set is then still seen.
            bool done = finished;
            std::size_t queued = g_processing_strings.size();
            if (queued >= want || (done && queued > 0)) break;
            if (done) return 0;
            g_worker_wants = want;
            g_rows_ready.wait(lock);
            g_worker_wants = 0;
        }
        while (taken < limit && !g_processing_strings.empty()) {
            rows[taken++] = g_processing_strings.front();
            g_processing_strings.pop();
        }
        wake_producer = g_producer_waiting;
    }
    if (wake_producer) g_room.notify_one();
    return taken;
}

// Queues a locked row, first waiting while `room_for` rows are queued and
// the worker may still take them.
void push_row(const unsigned char* row, std::size_t room_for) {
    bool wake_worker = false;
    {
        boost::unique_lock<boost::mutex> lock(m_mutexImage);
        while (g_processing_strings.size() >= room_for && !canceled && !failed && !g_worker_ended) {
            g_producer_waiting = true;
            g_room.wait(lock);
            g_producer_waiting = false;
        }
        g_processing_strings.push(row);
        wake_worker = g_worker_wants != 0 && g_processing_strings.size() >= g_worker_wants;
    }
    if (wake_worker) g_rows_ready.notify_one();
}

std::size_t queued_rows() {
    boost::lock_guard<boost::mutex> guard(m_mutexImage);
    return g_processing_strings.size();
}

void finish_production() {
    {
        boost::lock_guard<boost::mutex> guard(m_mutexImage);
        finished = true;
    }
    g_rows_ready.notify_one();
}

// A producer waiting for room must not wait for a worker that has gone.
void worker_ended() {
    bool wake_producer;
    {
        boost::lock_guard<boost::mutex> guard(m_mutexImage);
        g_worker_ended = true;
        wake_producer = g_producer_waiting;
    }
    if (wake_producer) g_room.notify_one();
}

// Only once no worker runs.
void release_queued(const BitmapBuffer* image) {
    while (!g_processing_strings.empty()) {
        image->Unlock(g_processing_strings.front());
        g_processing_strings.pop();
    }
}

void release_rows(const BitmapBuffer* image, const unsigned char* const* rows, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) image->Unlock(rows[i]);
}

void save_rows(bool rgb, unsigned width, unsigned height, unsigned padding, const BitmapBuffer* image, FILE* f,
               progress_callback* callback) {
    const std::size_t bytes = rgb ? 3u * static_cast<std::size_t>(width) : width;
    const std::size_t want = std::min(kMaxBatchRows, rows_for(kBatchBytes, bytes + padding, 1));
    ozu::RowProgress progress(height, callback);
    ozu::RowStream out(f, image, bytes);
    const unsigned char* rows[kMaxBatchRows];
    for (;;) {
        // A batch never runs past the next report: the rows after it are
        // not taken before the callback has had its say.
        std::size_t limit = kMaxBatchRows;
        unsigned long long to_report = progress.rows_to_next_report();
        if (to_report != 0 && to_report < limit) limit = static_cast<std::size_t>(to_report);
        std::size_t count = next_rows(rows, limit, std::min(want, limit));
        if (count == 0) return;
        for (std::size_t i = 0; i < count; ++i) {
            if (!out.put(rows[i], bytes, padding)) {
                ozuError("##err_write_file##", nullptr);
                failed = true;
                release_rows(image, rows + i + 1, count - i - 1);
                return;
            }
            if (!progress.row_done()) {
                canceled = true;
                release_rows(image, rows + i + 1, count - i - 1);
                return;
            }
        }
    }
}

// Nothing may leave a thread function: an escape would end the process.
void guarded_save_rows(bool rgb, unsigned width, unsigned height, unsigned padding, const BitmapBuffer* image,
                       FILE* f, progress_callback* callback) {
    try {
        save_rows(rgb, width, height, padding, image, f, callback);
    } catch (...) {
        failed = true;
    }
    worker_ended();
}

// The locked row is the buffer's private copy, released without being
// stored back: converting it leaves the image as it was.
void to_file_order(bool rgb, const unsigned char* row, unsigned width) {
    if (rgb) ozu::RGB2BGR(const_cast<unsigned char*>(row), width);
}

int run_pipeline(FILE* f, BitmapBuffer* image, progress_callback* callback, Worker worker, bool rgb,
                 bool yield_when_full) {
    const unsigned height = image->Height();
    const unsigned width = image->Width();
    const unsigned stride = image->Stride();
    const unsigned padding = ozu::row_padding(*image);
    finished = false;
    canceled = false;
    failed = false;
    g_worker_ended = false;
    if (height == 0) return -1;
    const std::size_t room_for = rows_for(kQueueBytes, ozu::row_bytes(*image), kMinQueueRows);

    const unsigned char* bottom = image->Lock(height - 1, 1);
    if (bottom == nullptr) {
        ozuError("##err_write_file##", nullptr);
        return -1;
    }
    to_file_order(rgb, bottom, width);
    boost::thread thread;
    try {
        g_processing_strings.push(bottom);
        if (g_fail_next_start.exchange(false)) throw boost::thread_resource_error();
        thread = boost::thread(boost::bind(worker, width, height, padding, stride, image, f, callback));
    } catch (const std::exception&) {
        if (g_processing_strings.empty()) image->Unlock(bottom);
        release_queued(image);
        return -1;
    }

    try {
        for (unsigned row = height - 1; row-- > 0 && !canceled;) {
            if (yield_when_full && queued_rows() > kQueueYieldThreshold) boost::this_thread::yield();
            const unsigned char* pixels = image->Lock(row, 1);
            if (pixels == nullptr) {
                ozuError("##err_write_file##", nullptr);
                failed = true;
                break;
            }
            to_file_order(rgb, pixels, width);
            try {
                push_row(pixels, room_for);
            } catch (...) {
                image->Unlock(pixels);
                throw;
            }
        }
    } catch (...) {
        failed = true;
    }
    finish_production();
    thread.join();
    release_queued(image);
    if (failed) return -1;
    return canceled ? 1 : 0;
}

}  // namespace

namespace ozu {
void fail_next_worker_start() { g_fail_next_start = true; }
}  // namespace ozu

void SaveRGBThread(unsigned width, unsigned height, unsigned padding, unsigned /*stride*/,
                   const BitmapBuffer* image, FILE* f, progress_callback* callback) {
    guarded_save_rows(true, width, height, padding, image, f, callback);
}

void SaveGrayThread(unsigned width, unsigned height, unsigned padding, unsigned /*stride*/,
                    const BitmapBuffer* image, FILE* f, progress_callback* callback) {
    guarded_save_rows(false, width, height, padding, image, f, callback);
}

int write_RGB_data(FILE* f, BitmapBuffer* image, progress_callback* callback) {
    return run_pipeline(f, image, callback, SaveRGBThread, true, false);
}

int write_8BIT_data(FILE* f, BitmapBuffer* image, progress_callback* callback) {
    return run_pipeline(f, image, callback, SaveGrayThread, false, true);
}
