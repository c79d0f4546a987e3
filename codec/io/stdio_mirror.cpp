/*
 * Works out when a stdio buffer would flush, so that a caller can write the same bytes straight to
 * the descriptor. The constructor takes over the stream's buffer size and fill, and split()
 * computes from them what the next bytes would do. The stream's own bytes have to leave first,
 * through before_direct_write() or take_stream_bytes(), and hand_back() ends the mirroring.
 */
#include "stdio_mirror.h"

#include "io_vectors.h"

#include <sys/types.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <stdio_ext.h>
#define OZU_STDIO_MIRRORS 1
#endif

namespace ozu {

StdioMirror::StdioMirror(FILE* f) : m_stream(f) {
#ifdef OZU_STDIO_MIRRORS
    int fd = fileno(f);
    std::size_t size = __fbufsize(f);
    // Bytes already waiting show the buffer in use for writing.
    std::size_t waiting = __fpending(f);
    if (fd < 0 || size < kMinMirroredBuffer || __flbf(f) != 0 || waiting == 0 || waiting > size) return;
    m_fd = fd;
    m_size = size;
    m_pending = waiting;
#endif
}

StdioMirror::Split StdioMirror::split(std::size_t size) const {
    const std::size_t room = m_size - m_pending;
    // A buffer filled exactly is not flushed until more comes. With 4000 of 4096 bytes held, 96
    // more just fit, while 5000 more give fits 96, direct 4096 and kept 808.
    if (size <= room) return Split{size, false, 0, 0};
    const std::size_t left = size - room;
    const std::size_t kept = left % m_size;
    return Split{room, true, left - kept, kept};
}

bool StdioMirror::before_direct_write() {
    if (!m_stream_flushed) {
        if (fflush(m_stream) != 0) return false;
        m_stream_flushed = true;
    }
    m_wrote_directly = true;
    return true;
}

struct iovec StdioMirror::take_stream_bytes() {
    struct iovec own = {nullptr, 0};
    if (m_stream_flushed) return own;
    m_stream_flushed = true;
    m_wrote_directly = true;
#ifdef OZU_STDIO_MIRRORS
    own.iov_base = m_stream->_IO_write_base;
    own.iov_len = __fpending(m_stream);
#endif
    return own;
}

void StdioMirror::drop_stream_bytes() {
#ifdef OZU_STDIO_MIRRORS
    __fpurge(m_stream);
#endif
}

void StdioMirror::hand_back() {
    if (m_fd < 0) return;
    if (m_wrote_directly) {
        // The direct writes moved the descriptor behind the stream's back. Where it cannot seek,
        // lseek gives -1 and the stream is left as it is.
        off_t at = lseek(m_fd, 0, SEEK_CUR);
        if (at >= 0) fseeko(m_stream, at, SEEK_SET);
    }
    m_fd = -1;
}

bool write_all(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool write_all(int fd, struct iovec* vec, int count) {
    while (count > 0) {
        ssize_t n = writev(fd, vec, count);
        if (n <= 0) return false;
        skip_vectors(vec, count, static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace ozu
