// Locked rows handed to a stdio stream without first copying them into the
// stream's buffer. The stream's own buffering is mirrored exactly: bytes
// reach the system at the moments, and in the amounts, at which the
// stream's fwrite would have flushed them, so a failing write (full disk,
// file-size limit) is noticed at the same row as with fwrite, and what the
// stream would still hold at the end is given to it to flush on close. In
// between, the rows waiting to be written stay locked and go to the file
// straight from their copies (writev).
//
// Used where the stream is fully buffered on a file descriptor with a
// buffer of its own already holding bytes (glibc); any other stream, and rows too
// short to be worth it, go through fwrite.
#ifndef OZU_ROW_STREAM_H
#define OZU_ROW_STREAM_H

#include "BitmapBuffer.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <vector>

#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <stdio_ext.h>
#define OZU_ROW_STREAM_MIRRORS 1
#endif

namespace ozu {

class RowStream {
public:
    // Shorter rows are cheaper to copy than to gather.
    static const std::size_t kMinGatheredRow = 512;
    // Below this the stream's fwrite would not keep whole blocks.
    static const std::size_t kMinMirroredBuffer = 4096;

    // `image` releases the rows given to put(); `row_bytes` is the pixel
    // bytes of one row.
    RowStream(FILE* f, const BitmapBuffer* image, std::size_t row_bytes) : m_stream(f), m_image(image) {
#ifdef OZU_ROW_STREAM_MIRRORS
        if (row_bytes < kMinGatheredRow) return;
        int fd = fileno(f);
        std::size_t size = __fbufsize(f);
        // Bytes already waiting show the buffer in use for writing; before
        // that the first fwrite would set it up its own way.
        std::size_t waiting = __fpending(f);
        if (fd < 0 || size < kMinMirroredBuffer || __flbf(f) != 0 || waiting == 0 || waiting > size) return;
        try {
            m_pieces.reserve((size / row_bytes + 3) * 2 + 4);
        } catch (...) {
            return;  // fwrite it is
        }
        m_fd = fd;
        m_size = size;
        m_pending = waiting;
#else
        (void)row_bytes;
#endif
    }
    ~RowStream() { close(); }
    RowStream(const RowStream&) = delete;
    RowStream& operator=(const RowStream&) = delete;

    // Whether rows bypass the stream's buffer (before close()).
    bool gathers() const { return m_fd >= 0; }

    // Writes `bytes` of a locked row, then `padding` zero bytes, as two
    // fwrite calls would, and takes over releasing the row (at once, or
    // once its bytes are written). False when a write failed.
    bool put(const unsigned char* row, std::size_t bytes, unsigned padding) {
        static const unsigned char kZeros[4] = {0, 0, 0, 0};
        if (m_fd < 0) {
            bool written = fwrite(row, 1, bytes, m_stream) == bytes;
            m_image->Unlock(row);
            return written && (padding == 0 || fwrite(kZeros, 1, padding, m_stream) == padding);
        }
        if (m_failed) {
            m_image->Unlock(row);
            return false;
        }
        bool written = mirror(row, bytes, row) && (padding == 0 || mirror(kZeros, padding, nullptr));
        if (!written) m_failed = true;
        return written;
    }

    // Gives the bytes still waiting to the stream (they fit in its buffer,
    // as they would have) and releases every row still held. Idempotent.
    void close() {
        if (m_fd < 0) return;
        if (!m_failed) {
            if (m_wrote_directly) {
                // The stream's idea of its position follows the descriptor's.
                off_t at = lseek(m_fd, 0, SEEK_CUR);
                if (at >= 0) fseeko(m_stream, at, SEEK_SET);
            }
            for (const Piece& p : m_pieces)
                if (fwrite(p.data, 1, p.size, m_stream) != p.size) break;  // the stream keeps the error
        }
        release(m_pieces.size());
        m_pieces.clear();
        m_fd = -1;
    }

private:
    struct Piece {
        const unsigned char* data;
        std::size_t size;
        const unsigned char* row;  // released once this piece is out, or null
    };

    void add(const unsigned char* data, std::size_t size, const unsigned char* row) {
        // Within the capacity reserved: one row and its padding per slot,
        // plus the split pieces of one row.
        m_pieces.push_back(Piece{data, size, row});
    }

    void release(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            if (m_pieces[i].row != nullptr) m_image->Unlock(m_pieces[i].row);
    }

    // What fwrite does with `size` more bytes and a buffer of m_size
    // holding m_pending: take what fits; if more remain, flush the full
    // buffer, write directly the whole multiples of the buffer's size and
    // keep the rest.
    bool mirror(const unsigned char* data, std::size_t size, const unsigned char* row) {
        if (size == 0) {
            if (row != nullptr) m_image->Unlock(row);
            return true;
        }
        std::size_t room = m_size - m_pending;
        if (size <= room) {
            add(data, size, row);
            m_pending += size;
            return true;
        }
        if (room > 0) add(data, room, nullptr);
        // Until the row rides on a piece, a failure must release it here.
        if (!flush()) return give_back(row);
        data += room;
        std::size_t left = size - room;
        std::size_t direct = left - left % m_size;
        left -= direct;
        if (direct > 0) {
            add(data, direct, left == 0 ? row : nullptr);
            if (!flush()) return left == 0 ? false : give_back(row);
            data += direct;
        }
        if (left > 0) add(data, left, row);
        m_pending = left;
        return true;
    }

    bool give_back(const unsigned char* row) {
        if (row != nullptr) m_image->Unlock(row);
        return false;
    }

    // The buffer's flush: what the stream itself holds (the header, on
    // the first one), then every piece, all of it or a failure.
    bool flush() {
        if (!m_stream_flushed) {
            if (fflush(m_stream) != 0) return false;
            m_stream_flushed = true;
        }
        m_wrote_directly = true;
        std::size_t done = 0;
        while (done < m_pieces.size()) {
            struct iovec vec[kMaxVectors];
            int count = 0;
            for (std::size_t i = done; i < m_pieces.size() && count < kMaxVectors; ++i, ++count) {
                vec[count].iov_base = const_cast<unsigned char*>(m_pieces[i].data);
                vec[count].iov_len = m_pieces[i].size;
            }
            if (!write_all(vec, count)) return false;
            done += static_cast<std::size_t>(count);
        }
        release(m_pieces.size());
        m_pieces.clear();
        m_pending = 0;
        return true;
    }

    // Short writes continue where they stopped, as the stream's own do.
    bool write_all(struct iovec* vec, int count) {
        while (count > 0) {
            ssize_t n = writev(m_fd, vec, count);
            if (n <= 0) return false;
            std::size_t left = static_cast<std::size_t>(n);
            while (count > 0 && left >= vec->iov_len) {
                left -= vec->iov_len;
                ++vec;
                --count;
            }
            if (count > 0) {
                vec->iov_base = static_cast<unsigned char*>(vec->iov_base) + left;
                vec->iov_len -= left;
            }
        }
        return true;
    }

#ifdef IOV_MAX
    static const int kMaxVectors = IOV_MAX < 1024 ? IOV_MAX : 1024;
#else
    static const int kMaxVectors = 16;
#endif

    FILE* m_stream;
    const BitmapBuffer* m_image;
    int m_fd = -1;               // -1: every write goes through fwrite
    std::size_t m_size = 0;      // the stream's buffer
    std::size_t m_pending = 0;   // bytes its buffer would hold now
    bool m_stream_flushed = false;
    bool m_wrote_directly = false;
    bool m_failed = false;
    std::vector<Piece> m_pieces;  // waiting bytes, in file order
};

}  // namespace ozu

#endif
