// Pieces shared by the row decoders: a locked buffer row that is always
// unlocked, the readers' progress schedule, and the packed-pixel expanders.
#ifndef OZU_READ_ROWS_H
#define OZU_READ_ROWS_H

#include "bmp_codec.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <sys/types.h>
#include <unistd.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace ozu {

// One buffer row locked for writing; the writable Unlock stores it back when
// the object goes. A null row (the lock failed) is unlocked by nobody.
class LockedRow {
public:
    LockedRow() : m_buffer(nullptr), m_row(nullptr) {}
    LockedRow(BitmapBuffer* buffer, unsigned row) : m_buffer(buffer), m_row(buffer->Lock(row, 1)) {}
    ~LockedRow() { unlock(); }
    LockedRow(const LockedRow&) = delete;
    LockedRow& operator=(const LockedRow&) = delete;

    unsigned char* get() const { return m_row; }
    explicit operator bool() const { return m_row != nullptr; }
    // Unlocks now and, when asked, locks another row.
    void unlock() {
        if (m_row != nullptr) m_buffer->Unlock(m_row);
        m_row = nullptr;
    }
    bool relock(BitmapBuffer* buffer, unsigned row) {
        unlock();
        m_buffer = buffer;
        m_row = buffer->Lock(row, 1);
        return m_row != nullptr;
    }

private:
    BitmapBuffer* m_buffer;
    unsigned char* m_row;
};

// The readers report p = k * 95 / height after stored row k, whenever p has
// grown by 10 since the last report; false once the host asked to stop.
// Rows count for 95 points, not 100: the image is not the script's until
// FromBMP has wrapped it, and only its OK line may tell the host the read
// is complete (a bar at 100 % while the call can still fail would lie).
// The first row that can reach the next report is worked out in advance,
// so the rows in between cost one comparison (the RLE decoders ask after
// every run).
class ReadProgress {
public:
    ReadProgress(progress_callback* callback, unsigned height)
        : m_callback(callback), m_height(height), m_next(first_row_reaching(10)) {}
    bool after_row(uint64_t k) {
        if (m_callback == nullptr || m_height == 0 || k < m_next) return true;
        unsigned p = static_cast<unsigned>(k * 95u / m_height);
        if (p < m_last + 10) return true;
        m_last = p;
        m_next = first_row_reaching(m_last + 10);
        return m_callback->progress(static_cast<int>(p));
    }
    // Polls for a request to stop without a report, for work that goes on
    // long between two reports; false once the host asked to stop.
    bool poll() {
        if (m_callback == nullptr) return true;
        m_callback->keep_going = m_callback->keep_going && !Canceled();
        return m_callback->keep_going;
    }
    // The next row after which the host may hear from us (and may change
    // the file or ask us to stop); past the end without a callback.
    uint64_t next_report() const { return m_callback != nullptr && m_height != 0 ? m_next : UINT64_MAX; }

private:
    // Smallest k with k * 95 / height >= percent.
    uint64_t first_row_reaching(unsigned percent) const {
        if (m_height == 0) return 0;
        return (static_cast<uint64_t>(percent) * m_height + 94u) / 95u;
    }

    progress_callback* m_callback;
    unsigned m_height;
    unsigned m_last = 0;
    uint64_t m_next;
};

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

// Buffer row of stored row k: stored rows run bottom to top unless the file
// says top-down; buffer row 0 is the top.
inline unsigned buffer_row(uint64_t k, unsigned height, bool top_down) {
    return static_cast<unsigned>(top_down ? k : height - 1 - k);
}

// Packed pixels, most significant bits first, to one byte a pixel. With
// `grey` the 2- and 4-bit values are scaled to 0..255 (x 85, x 17).
inline void expand_1bit(const unsigned char* src, unsigned char* dst, unsigned width) {
    unsigned whole = width / 8;
    for (unsigned i = 0; i < whole; ++i) {
        unsigned b = src[i];
        unsigned char* d = dst + 8 * i;
        d[0] = static_cast<unsigned char>(b >> 7);
        d[1] = static_cast<unsigned char>((b >> 6) & 1);
        d[2] = static_cast<unsigned char>((b >> 5) & 1);
        d[3] = static_cast<unsigned char>((b >> 4) & 1);
        d[4] = static_cast<unsigned char>((b >> 3) & 1);
        d[5] = static_cast<unsigned char>((b >> 2) & 1);
        d[6] = static_cast<unsigned char>((b >> 1) & 1);
        d[7] = static_cast<unsigned char>(b & 1);
    }
    for (unsigned j = whole * 8; j < width; ++j) dst[j] = static_cast<unsigned char>((src[j / 8] >> (7 - j % 8)) & 1);
}

inline void expand_2bit(const unsigned char* src, unsigned char* dst, unsigned width, bool grey) {
    const unsigned scale = grey ? 85 : 1;
    unsigned whole = width / 4;
    for (unsigned i = 0; i < whole; ++i) {
        unsigned b = src[i];
        unsigned char* d = dst + 4 * i;
        d[0] = static_cast<unsigned char>((b >> 6) * scale);
        d[1] = static_cast<unsigned char>(((b >> 4) & 3) * scale);
        d[2] = static_cast<unsigned char>(((b >> 2) & 3) * scale);
        d[3] = static_cast<unsigned char>((b & 3) * scale);
    }
    for (unsigned j = whole * 4; j < width; ++j)
        dst[j] = static_cast<unsigned char>(((src[j / 4] >> (6 - 2 * (j % 4))) & 3) * scale);
}

inline void expand_4bit(const unsigned char* src, unsigned char* dst, unsigned width, bool grey) {
    const unsigned scale = grey ? 17 : 1;
    unsigned whole = width / 2;
    unsigned i = 0;
#ifdef __SSE2__
    // 16 bytes to 32 pixels a step; x 17 is the nibble in both halves.
    const __m128i nibble = _mm_set1_epi8(0x0F);
    for (; i + 16 <= whole; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), nibble);
        __m128i lo = _mm_and_si128(v, nibble);
        if (grey) {
            hi = _mm_or_si128(hi, _mm_slli_epi16(hi, 4));
            lo = _mm_or_si128(lo, _mm_slli_epi16(lo, 4));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i), _mm_unpacklo_epi8(hi, lo));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i + 16), _mm_unpackhi_epi8(hi, lo));
    }
#endif
    for (; i < whole; ++i) {
        unsigned b = src[i];
        dst[2 * i] = static_cast<unsigned char>((b >> 4) * scale);
        dst[2 * i + 1] = static_cast<unsigned char>((b & 15) * scale);
    }
    if (width % 2 != 0) dst[width - 1] = static_cast<unsigned char>((src[whole] >> 4) * scale);
}

}  // namespace ozu

#endif
