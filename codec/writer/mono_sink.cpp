#include "mono_sink.h"

#include <boost/bind/bind.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <cstring>
#include <exception>
#include <new>

#include <sys/types.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <stdio_ext.h>
#define OZU_MONO_SINK_MIRRORS 1
#endif

namespace ozu {

namespace {

// Below this the stream's fwrite would not keep whole blocks.
const std::size_t kMinMirroredBuffer = 4096;
const unsigned long long kMinBuffersForThread = 16;

// Short writes continue where they stopped, as the stream's own do.
bool write_all(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// The second thread: writes the buffers given, one at a time, in the order
// given. After a failed write the rest are dropped, as the stream would
// never have written them.
struct MonoSink::Writer {
    boost::mutex mutex;
    boost::condition_variable work;  // for the writer
    boost::condition_variable done;  // for the calling thread
    struct Job {
        const unsigned char* data;
        std::size_t size;
    };
    Job jobs[kBuffers];  // guarded by mutex, as all below
    unsigned first = 0;
    unsigned queued = 0;
    bool writer_waiting = false;
    bool caller_waiting = false;
    bool failed = false;
    bool stop = false;
    int fd;
    boost::thread thread;

    explicit Writer(int descriptor) : fd(descriptor) {}

    void run() {
        boost::unique_lock<boost::mutex> lock(mutex);
        for (;;) {
            while (queued == 0 && !stop) {
                writer_waiting = true;
                work.wait(lock);
                writer_waiting = false;
            }
            if (queued == 0) return;
            Job job = jobs[first];
            lock.unlock();
            bool written = write_all(fd, job.data, job.size);
            lock.lock();
            first = (first + 1) % kBuffers;
            --queued;
            if (!written) {
                failed = true;
                queued = 0;
            }
            if (caller_waiting) done.notify_one();
        }
    }

    // Nothing may leave a thread function: an escape would end the process.
    void guarded_run() {
        try {
            run();
        } catch (...) {
            boost::lock_guard<boost::mutex> guard(mutex);
            failed = true;
            queued = 0;
            if (caller_waiting) done.notify_one();
        }
    }

    // Waits until at most `most` buffers are queued; false once a write failed.
    bool wait_for(unsigned most) {
        boost::unique_lock<boost::mutex> lock(mutex);
        while (queued > most && !failed) {
            caller_waiting = true;
            done.wait(lock);
            caller_waiting = false;
        }
        return !failed;
    }

    // Room for it is known: at most kBuffers - 1 are queued.
    void give(const unsigned char* data, std::size_t size) {
        bool wake;
        {
            boost::lock_guard<boost::mutex> guard(mutex);
            jobs[(first + queued) % kBuffers] = Job{data, size};
            ++queued;
            wake = writer_waiting;
        }
        if (wake) work.notify_one();
    }

    void end() {
        {
            boost::lock_guard<boost::mutex> guard(mutex);
            stop = true;
        }
        work.notify_one();
        thread.join();
    }
};

MonoSink::MonoSink(FILE* f, unsigned long long to_come) : m_stream(f) {
#ifdef OZU_MONO_SINK_MIRRORS
    int fd = fileno(f);
    std::size_t size = __fbufsize(f);
    // Bytes already waiting show the buffer in use for writing; before that
    // the first fwrite would set it up its own way.
    std::size_t waiting = __fpending(f);
    if (fd < 0 || size < kMinMirroredBuffer || __flbf(f) != 0 || waiting == 0 || waiting > size) return;
    // Below some 16 buffers the second thread costs more than it saves.
    if (to_come < kMinBuffersForThread * size) return;
    m_buffers.reset(new (std::nothrow) unsigned char[kBuffers * size]);
    if (!m_buffers) return;  // fwrite it is
    m_fd = fd;
    m_size = size;
    m_pending = waiting;
    m_fill = m_buffers.get();
#else
    (void)to_come;
#endif
}

MonoSink::~MonoSink() {
    close();
    if (m_writer) m_writer->end();
}

bool MonoSink::put(const unsigned char* data, std::size_t size) {
    if (m_fd < 0) return fwrite(data, 1, size, m_stream) == size;
    if (m_failed) return false;
    std::size_t room = m_size - m_pending;
    if (size <= room) {
        std::memcpy(m_fill + m_held, data, size);
        m_held += size;
        m_pending += size;
        return true;
    }
    // What fwrite does: fill the buffer, flush it, write the whole
    // multiples of the buffer's size directly and keep the rest.
    std::memcpy(m_fill + m_held, data, room);
    m_held += room;
    if (!flush()) return false;
    data += room;
    std::size_t left = size - room;
    std::size_t direct = left - left % m_size;
    left -= direct;
    if (direct > 0 && !(settle() && write_here(data, direct))) return false;
    std::memcpy(m_fill, data + direct, left);
    m_held = left;
    m_pending = left;
    return true;
}

// The full buffer goes out: what the stream itself holds first (the
// header, on the first flush), then ours, by the second thread once the
// one before it is out.
bool MonoSink::flush() {
    if (!m_stream_flushed) {
        if (fflush(m_stream) != 0) {
            m_failed = true;
            return false;
        }
        m_stream_flushed = true;
    }
    m_wrote_directly = true;
    if (m_failed) return false;
    if (!m_writer) {
        try {
            std::unique_ptr<Writer> writer(new Writer(m_fd));
            writer->thread = boost::thread(boost::bind(&Writer::guarded_run, writer.get()));
            m_writer = std::move(writer);
        } catch (const std::exception&) {
            // No thread to be had: this one writes.
        }
    }
    if (m_writer) {
        m_writer->give(m_fill, m_held);
        // The next buffer round is free once no more than the others are queued.
        m_next = (m_next + 1) % kBuffers;
        m_fill = m_buffers.get() + m_next * m_size;
        if (!m_writer->wait_for(kBuffers - 1)) {
            m_failed = true;
            return false;
        }
    } else if (!write_here(m_fill, m_held)) {
        return false;
    }
    m_held = 0;
    m_pending = 0;
    return true;
}

bool MonoSink::write_here(const unsigned char* data, std::size_t size) {
    if (write_all(m_fd, data, size)) return true;
    m_failed = true;
    return false;
}

bool MonoSink::settle() {
    if (m_failed) return false;
    if (m_writer && !m_writer->wait_for(0)) m_failed = true;
    return !m_failed;
}

void MonoSink::close() {
    if (m_fd < 0) return;
    if (settle()) {
        if (m_wrote_directly) {
            // The stream's idea of its position follows the descriptor's.
            off_t at = lseek(m_fd, 0, SEEK_CUR);
            if (at >= 0) fseeko(m_stream, at, SEEK_SET);
        }
        // Fits the stream's buffer, as it would have held it.
        if (m_held > 0) fwrite(m_fill, 1, m_held, m_stream);  // the stream keeps any error
    }
    m_held = 0;
    m_fd = -1;
}

}  // namespace ozu
