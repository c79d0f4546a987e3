// Locked rows handed to a stdio stream without first copying them into the
// stream's buffer: the stream's buffering is mirrored (stdio_mirror.h), and
// in between the rows waiting to be written stay locked and go to the file
// straight from their copies (writev). Rows too short to be worth it, and
// streams that cannot be mirrored, go through fwrite.
#ifndef OZU_ROW_STREAM_H
#define OZU_ROW_STREAM_H

#include "BitmapBuffer.h"
#include "io_vectors.h"
#include "stdio_mirror.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <vector>

#include <sys/uio.h>

namespace ozu {

class RowStream {
public:
    // Shorter rows are cheaper to copy than to gather.
    static const std::size_t kMinGatheredRow = 512;

    // `image` releases the rows given to put(); `row_bytes` is the pixel
    // bytes of one row.
    RowStream(FILE* f, const BitmapBuffer* image, std::size_t row_bytes) : m_mirror(f), m_image(image) {
        if (!m_mirror.active()) return;
        if (row_bytes < kMinGatheredRow) {
            m_mirror.stop();
            return;
        }
        try {
            m_pieces.reserve((m_mirror.buffer_size() / row_bytes + 3) * 2 + 4);
        } catch (...) {
            m_mirror.stop();  // fwrite it is
        }
    }
    ~RowStream() { close(); }
    RowStream(const RowStream&) = delete;
    RowStream& operator=(const RowStream&) = delete;

    // Whether rows bypass the stream's buffer (before close()).
    bool gathers() const { return m_mirror.active(); }

    // Writes `bytes` of a locked row, then `padding` zero bytes, as two
    // fwrite calls would, and takes over releasing the row (at once, or
    // once its bytes are written). False when a write failed.
    bool put(const unsigned char* row, std::size_t bytes, unsigned padding) { return put(row, bytes, padding, row); }

    // The same for `data`, one row of a lock of several: `release` is that
    // lock, given with its last row (null before), and released as a row
    // is; the lock's rows put before stay valid until then.
    bool put(const unsigned char* data, std::size_t bytes, unsigned padding, const unsigned char* release) {
        static const unsigned char kZeros[4] = {0, 0, 0, 0};
        if (!m_mirror.active()) {
            FILE* stream = m_mirror.stream();
            bool written = fwrite(data, 1, bytes, stream) == bytes;
            if (release != nullptr) m_image->Unlock(release);
            return written && (padding == 0 || fwrite(kZeros, 1, padding, stream) == padding);
        }
        if (m_failed) return give_back(release);
        bool written = mirror(data, bytes, release) && (padding == 0 || mirror(kZeros, padding, nullptr));
        if (!written) m_failed = true;
        return written;
    }

    // After the last row: writes the bytes still waiting (and what the
    // stream holds itself, when nothing was written yet) straight from
    // their rows, where the stream would have copied them into its buffer
    // and written them when flushed or closed, and releases every row.
    // False when that write, or an earlier one, failed.
    bool finish() {
        if (!m_mirror.active()) return true;
        if (m_failed) {
            close();
            return false;
        }
        if (!flush()) {
            m_failed = true;
            close();
            return false;
        }
        m_mirror.hand_back();
        return true;
    }

    // Gives the bytes still waiting to the stream (they fit in its buffer,
    // as they would have) and releases every row still held. Idempotent.
    void close() {
        if (!m_mirror.active()) return;
        if (m_failed) {
            m_mirror.stop();
        } else {
            m_mirror.hand_back();
            for (const Piece& p : m_pieces)
                if (fwrite(p.data, 1, p.size, m_mirror.stream()) != p.size) break;  // the stream keeps the error
        }
        release(m_pieces.size());
        m_pieces.clear();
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

    // `size` more bytes as fwrite takes them; the row rides on the last
    // piece that holds its bytes.
    bool mirror(const unsigned char* data, std::size_t size, const unsigned char* row) {
        if (size == 0) {
            if (row != nullptr) m_image->Unlock(row);
            return true;
        }
        const StdioMirror::Split s = m_mirror.split(size);
        if (!s.flushes) {
            add(data, size, row);
            m_mirror.account(s);
            return true;
        }
        if (s.fits > 0) add(data, s.fits, nullptr);
        // Until the row rides on a piece, a failure must release it here.
        if (!flush()) return give_back(row);
        data += s.fits;
        if (s.direct > 0) {
            add(data, s.direct, s.kept == 0 ? row : nullptr);
            // When the row rode on that piece, it stays held with the
            // pieces and close() releases it; otherwise it is released here.
            if (!flush()) return s.kept == 0 ? false : give_back(row);
            data += s.direct;
        }
        if (s.kept > 0) add(data, s.kept, row);
        m_mirror.account(s);
        return true;
    }

    bool give_back(const unsigned char* row) {
        if (row != nullptr) m_image->Unlock(row);
        return false;
    }

    // The buffer's flush: every piece, all of it or a failure. The first
    // one takes what the stream holds itself (the header) in front.
    bool flush() {
        const struct iovec own = m_mirror.take_stream_bytes();
        std::size_t done = 0;
        bool own_out = own.iov_len == 0;
        while (done < m_pieces.size() || !own_out) {
            struct iovec vec[kMaxVectors];
            int count = 0;
            if (!own_out) vec[count++] = own;
            std::size_t i = done;
            for (; i < m_pieces.size() && count < static_cast<int>(kMaxVectors); ++i, ++count) {
                vec[count].iov_base = const_cast<unsigned char*>(m_pieces[i].data);
                vec[count].iov_len = m_pieces[i].size;
            }
            const bool written = write_all(m_mirror.fd(), vec, count);
            // Out or failed, the stream's copy goes: never written twice.
            if (!own_out) m_mirror.drop_stream_bytes();
            if (!written) return false;
            own_out = true;
            done = i;
        }
        release(m_pieces.size());
        m_pieces.clear();
        return true;
    }

    StdioMirror m_mirror;
    const BitmapBuffer* m_image;
    bool m_failed = false;
    std::vector<Piece> m_pieces;  // waiting bytes, in file order
};

}  // namespace ozu

#endif
