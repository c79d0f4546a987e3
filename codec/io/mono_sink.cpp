#include "mono_sink.h"

#include <cstring>
#include <new>

#include <sys/uio.h>

namespace ozu {

namespace {

// Below some buffers of rows a buffer of our own costs more than the fwrite
// calls it saves.
const unsigned long long kMinBuffersOwned = 4;

}  // namespace

MonoSink::MonoSink(FILE* f, unsigned long long to_come) : m_mirror(f) {
    if (!m_mirror.active()) return;
    const std::size_t size = m_mirror.buffer_size();
    if (to_come >= kMinBuffersOwned * size) m_buffer.reset(new (std::nothrow) unsigned char[size]);
    if (!m_buffer) m_mirror.stop();  // fwrite it is
}

MonoSink::~MonoSink() { close(); }

bool MonoSink::put(const unsigned char* data, std::size_t size) {
    if (!m_mirror.active()) return fwrite(data, 1, size, m_mirror.stream()) == size;
    if (m_failed) return false;
    const StdioMirror::Split s = m_mirror.split(size);
    std::memcpy(m_buffer.get() + m_held, data, s.fits);
    m_held += s.fits;
    if (s.flushes) {
        if (!flush()) return false;
        data += s.fits;
        if (s.direct > 0 && !write_here(data, s.direct)) return false;
        std::memcpy(m_buffer.get(), data + s.direct, s.kept);
        m_held = s.kept;
    }
    m_mirror.account(s);
    return true;
}

// The full buffer goes out in one write, with what the stream holds itself
// (the header, on the first flush) in front.
bool MonoSink::flush() {
    const struct iovec own = m_mirror.take_stream_bytes();
    struct iovec vec[2];
    int count = 0;
    if (own.iov_len > 0) vec[count++] = own;
    vec[count].iov_base = m_buffer.get();
    vec[count].iov_len = m_held;
    ++count;
    const bool written = write_all(m_mirror.fd(), vec, count);
    // Out or failed, the stream's copy goes: never written twice.
    if (own.iov_len > 0) m_mirror.drop_stream_bytes();
    if (!written) {
        m_failed = true;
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

bool MonoSink::close() {
    if (!m_mirror.active()) return !m_failed;
    if (m_failed) {
        m_mirror.stop();
        return false;
    }
    m_mirror.hand_back();
    // Fits the stream's buffer, as it would have held it.
    if (m_held > 0) fwrite(m_buffer.get(), 1, m_held, m_mirror.stream());  // the stream keeps any error
    m_held = 0;
    return true;
}

}  // namespace ozu
