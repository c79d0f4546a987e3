// The sequential row source: an uncompressed file's stored rows, several
// at a time, on the calling thread.
#ifndef OZU_STORED_ROWS_H
#define OZU_STORED_ROWS_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <sys/types.h>
#include <unistd.h>

namespace ozu {

// Stored rows of an uncompressed file, read several at a time (about
// kChunkBytes a read, at least one row) instead of one read a row. Each row
// is `stored` bytes apart in the file; a row counts as read when its first
// `need` bytes came in, so a row cut inside its padding is whole and the
// next one fails, as with one read a row. The last row is read with its
// `need` bytes only, so that a file whose last row lacks its padding is
// whole (and no read asks for bytes the image does not use). No read
// reaches past the row of the next progress
// report, so what the host does to the file in its callback is seen by the
// next row, as with one read a row. A file with a descriptor is read with
// pread from the stream's position, one system call a chunk and no
// read-ahead past the report; a stream without one through fread. Rows the
// stream has already read ahead (with the headers: a small image wholly)
// are taken from it first, as reads of the stream would take them.
class StoredRows {
public:
    static const std::size_t kChunkBytes = std::size_t(256) << 10;

    StoredRows(FILE* f, unsigned rows, std::size_t stored, std::size_t need)
        : m_f(f), m_rows(rows), m_stored(stored), m_need(need),
          m_per_chunk(static_cast<unsigned>(stored >= kChunkBytes || stored == 0 ? 1 : kChunkBytes / stored)) {
        if (m_per_chunk > rows && rows > 0) m_per_chunk = rows;
        std::size_t bytes = stored * m_per_chunk;
        m_area.reset(new (std::nothrow) unsigned char[bytes > 0 ? bytes : 1]);
        m_fd = fileno(f);
        if (m_fd >= 0) m_at = ftello(f);
        if (m_at < 0) m_fd = -1;
        if (m_fd >= 0 && m_area) take_buffered(stored * (rows - 1) + need);
    }
    explicit operator bool() const { return m_area != nullptr; }

    // Stored row k (rows are asked for in order from 0); null when the file
    // ended or failed before the row was whole. `report` is the row of the
    // next progress report (ReadProgress::next_report()).
    const unsigned char* row(unsigned k, uint64_t report) {
        if (k >= m_first + m_count) {
            m_first = k;
            m_count = m_rows - k < m_per_chunk ? m_rows - k : m_per_chunk;
            if (report >= k && report - k < m_count - 1u) m_count = static_cast<unsigned>(report - k + 1);
            std::size_t want = m_stored * (m_count - 1) + (k + m_count == m_rows ? m_need : m_stored);
            m_got = read_chunk(want, static_cast<uint64_t>(m_stored) * k);
        }
        std::size_t at = m_stored * (k - m_first);
        if (m_got < at + m_need) return nullptr;
        return m_area.get() + at;
    }

private:
    // The image's first bytes that the stream already holds (up to
    // `total`), copied out of it without a system call.
    void take_buffered(std::size_t total) {
#ifdef __GLIBC__
        const std::ptrdiff_t held = m_f->_IO_read_end - m_f->_IO_read_ptr;
        if (held <= 0 || total == 0) return;
        std::size_t n = static_cast<std::size_t>(held);
        if (n > total) n = total;
        if (n > sizeof m_head) n = sizeof m_head;
        m_head_bytes = fread(m_head, 1, n, m_f);
#else
        (void)total;
#endif
    }

    // `want` bytes `from` bytes past the first row into the area; what came.
    std::size_t read_chunk(std::size_t want, uint64_t from) {
        std::size_t got = 0;
        if (from < m_head_bytes) {
            got = m_head_bytes - static_cast<std::size_t>(from);
            if (got > want) got = want;
            std::memcpy(m_area.get(), m_head + from, got);
        }
        while (m_fd >= 0 && got < want) {
            ssize_t n = pread(m_fd, m_area.get() + got, want - got, m_at + static_cast<off_t>(from + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == ESPIPE && from + got == m_head_bytes) {
                m_fd = -1;  // not seekable after all: the stream reads on
                break;
            }
            if (n <= 0) return got;
            got += static_cast<std::size_t>(n);
        }
        if (m_fd >= 0 || got >= want) return got;
        return got + fread(m_area.get() + got, 1, want - got, m_f);
    }

    FILE* m_f;
    unsigned m_rows;
    std::size_t m_stored;
    std::size_t m_need;
    unsigned m_per_chunk;
    std::unique_ptr<unsigned char[]> m_area;
    int m_fd = -1;
    off_t m_at = -1;
    // What the stream held of the first rows when the read began.
    unsigned char m_head[4096];
    std::size_t m_head_bytes = 0;
    unsigned m_first = 0;
    unsigned m_count = 0;
    std::size_t m_got = 0;
};

}  // namespace ozu

#endif
