// 8- and 24-bit rows through two threads: the calling thread locks rows,
// bottom row first, and queues them; a worker converts, writes and releases
// them and reports progress.
#include "bmp_codec.h"
#include "write_layout.h"
#include "write_rows.h"
#include "write_worker_seam.h"

#include <boost/bind/bind.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/thread.hpp>

#include <exception>

namespace {

// Beyond this many queued rows the 8-bit producer gives the worker a turn.
const std::size_t kQueueYieldThreshold = 100;

// Woken by every push and by the end of production, so an idle worker
// neither spins nor oversleeps.
boost::condition_variable g_rows_ready;

std::atomic<bool> g_fail_next_start(false);

typedef void (*Worker)(unsigned, unsigned, unsigned, unsigned, const BitmapBuffer*, FILE*,
                       progress_callback*);

// The next row for the worker, or null when it is to end: on a cancellation
// or failure, or once production has finished and every row was taken.
const unsigned char* next_row() {
    boost::unique_lock<boost::mutex> lock(m_mutexImage);
    for (;;) {
        if (canceled || failed) return nullptr;
        // Read before the queue is examined: a row pushed before `finished`
        // was set is then still seen.
        bool done = finished;
        if (!g_processing_strings.empty()) {
            const unsigned char* row = g_processing_strings.front();
            g_processing_strings.pop();
            return row;
        }
        if (done) return nullptr;
        g_rows_ready.wait(lock);
    }
}

void push_row(const unsigned char* row) {
    {
        boost::lock_guard<boost::mutex> guard(m_mutexImage);
        g_processing_strings.push(row);
    }
    g_rows_ready.notify_one();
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

// Only once no worker runs.
void release_queued(const BitmapBuffer* image) {
    while (!g_processing_strings.empty()) {
        image->Unlock(g_processing_strings.front());
        g_processing_strings.pop();
    }
}

void save_rows(bool rgb, unsigned width, unsigned height, unsigned padding, const BitmapBuffer* image, FILE* f,
               progress_callback* callback) {
    const std::size_t bytes = rgb ? 3u * static_cast<std::size_t>(width) : width;
    ozu::RowProgress progress(height, callback);
    for (;;) {
        const unsigned char* row = next_row();
        if (row == nullptr) return;
        // The locked row is the buffer's private copy: converting it leaves
        // the image as it was.
        if (rgb) ozu::RGB2BGR(const_cast<unsigned char*>(row), width);
        bool written = fwrite(row, 1, bytes, f) == bytes;
        image->Unlock(row);
        if (!written || !ozu::write_padding(f, padding)) {
            ozuError("##err_write_file##", nullptr);
            failed = true;
            return;
        }
        if (!progress.row_done()) {
            canceled = true;
            return;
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
}

int run_pipeline(FILE* f, BitmapBuffer* image, progress_callback* callback, Worker worker, bool yield_when_full) {
    const unsigned height = image->Height();
    const unsigned width = image->Width();
    const unsigned stride = image->Stride();
    const unsigned padding = ozu::row_padding(*image);
    finished = false;
    canceled = false;
    failed = false;
    if (height == 0) return -1;

    const unsigned char* bottom = image->Lock(height - 1, 1);
    if (bottom == nullptr) {
        ozuError("##err_write_file##", nullptr);
        return -1;
    }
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
            try {
                push_row(pixels);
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
    return run_pipeline(f, image, callback, SaveRGBThread, false);
}

int write_8BIT_data(FILE* f, BitmapBuffer* image, progress_callback* callback) {
    return run_pipeline(f, image, callback, SaveGrayThread, true);
}
