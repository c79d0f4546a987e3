#include "mono_sink.h"

#include "scoped_thread.h"

#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

namespace ozu {

namespace {

const unsigned long long kMinBuffersForThread = 16;

}  // namespace

// The second thread: writes the buffers given, one at a time, in the order
// given. After a failed write the rest are dropped, as the stream would
// never have written them.
struct MonoSink::Writer {
    std::mutex mutex;
    std::condition_variable work;  // for the writer
    std::condition_variable done;  // for the calling thread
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
    ScopedThread<std::thread> thread;  // the last member: joined before the rest go

    explicit Writer(int descriptor) : fd(descriptor) {}
    // Tells the thread to end once the buffers given are out, and joins it.
    ~Writer() {
        {
            std::lock_guard<std::mutex> guard(mutex);
            stop = true;
        }
        work.notify_one();
        thread.join();
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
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
            std::lock_guard<std::mutex> guard(mutex);
            failed = true;
            queued = 0;
            if (caller_waiting) done.notify_one();
        }
    }

    // Waits until at most `most` buffers are queued; false once a write failed.
    bool wait_for(unsigned most) {
        std::unique_lock<std::mutex> lock(mutex);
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
            std::lock_guard<std::mutex> guard(mutex);
            jobs[(first + queued) % kBuffers] = Job{data, size};
            ++queued;
            wake = writer_waiting;
        }
        if (wake) work.notify_one();
    }
};

MonoSink::MonoSink(FILE* f, unsigned long long to_come) : m_mirror(f) {
    if (!m_mirror.active()) return;
    const std::size_t size = m_mirror.buffer_size();
    // Below some 16 buffers the second thread costs more than it saves.
    if (to_come >= kMinBuffersForThread * size) m_buffers.reset(new (std::nothrow) unsigned char[kBuffers * size]);
    if (!m_buffers) {
        m_mirror.stop();  // fwrite it is
        return;
    }
    m_fill = m_buffers.get();
}

MonoSink::~MonoSink() {
    close();
    m_writer.reset();
}

bool MonoSink::put(const unsigned char* data, std::size_t size) {
    if (!m_mirror.active()) return fwrite(data, 1, size, m_mirror.stream()) == size;
    if (m_failed) return false;
    const StdioMirror::Split s = m_mirror.split(size);
    std::memcpy(m_fill + m_held, data, s.fits);
    m_held += s.fits;
    if (s.flushes) {
        if (!flush()) return false;
        data += s.fits;
        if (s.direct > 0 && !(settle() && write_here(data, s.direct))) return false;
        std::memcpy(m_fill, data + s.direct, s.kept);
        m_held = s.kept;
    }
    m_mirror.account(s);
    return true;
}

// The full buffer goes out: what the stream itself holds first (the
// header, on the first flush), then ours, by the second thread once the
// one before it is out.
bool MonoSink::flush() {
    if (!m_mirror.before_direct_write()) {
        m_failed = true;
        return false;
    }
    if (m_failed) return false;
    if (!m_writer) {
        try {
            std::unique_ptr<Writer> writer(new Writer(m_mirror.fd()));
            Writer* w = writer.get();
            writer->thread.start(std::thread([w] { w->guarded_run(); }));
            m_writer = std::move(writer);
        } catch (const std::exception&) {
            // No thread to be had: this one writes.
        }
    }
    if (m_writer) {
        m_writer->give(m_fill, m_held);
        // The next buffer round is free once no more than the others are queued.
        m_next = (m_next + 1) % kBuffers;
        m_fill = m_buffers.get() + m_next * m_mirror.buffer_size();
        if (!m_writer->wait_for(kBuffers - 1)) {
            m_failed = true;
            return false;
        }
    } else if (!write_here(m_fill, m_held)) {
        return false;
    }
    m_held = 0;
    return true;
}

bool MonoSink::write_here(const unsigned char* data, std::size_t size) {
    if (write_all(m_mirror.fd(), data, size)) return true;
    m_failed = true;
    return false;
}

bool MonoSink::settle() {
    if (m_failed) return false;
    if (m_writer && !m_writer->wait_for(0)) m_failed = true;
    return !m_failed;
}

void MonoSink::close() {
    if (!m_mirror.active()) return;
    if (settle()) {
        m_mirror.hand_back();
        // Fits the stream's buffer, as it would have held it.
        if (m_held > 0) fwrite(m_fill, 1, m_held, m_mirror.stream());  // the stream keeps any error
    } else {
        m_mirror.stop();
    }
    m_held = 0;
}

}  // namespace ozu
