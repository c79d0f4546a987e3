// The byte source of the RLE decoders: the pixel data as a stream of bytes
// read a chunk at a time, its polls for a request to stop included. Inline
// throughout, so the run parser's byte reads compile as they would in the
// decoders' own file.
#ifndef OZU_BYTE_SOURCE_H
#define OZU_BYTE_SOURCE_H

#include "descriptor_wait.h"

#include <cstddef>
#include <cstdio>
#include <memory>
#include <new>

#include <sys/types.h>

struct progress_callback;

namespace ozu {

// The stream, read a chunk at a time. A byte or a span that the file does
// not hold (it ended or failed) is a false or a null, exactly where one
// read a byte would have met the end. give_back() returns the bytes read
// ahead to the stream, so the file position is where the decoder stands;
// it runs after every progress report (the host may change the file in its
// callback, and the next pair then sees it) and when the decoder returns.
class ByteSource {
public:
    static const std::size_t kChunkBytes = std::size_t(64) << 10;

    // A request to stop, found by the polls of the bytes taken, ends the
    // data as the end of the file would.
    ByteSource(FILE* f, progress_callback* callback)
        : m_f(f), m_chunk(new (std::nothrow) unsigned char[kChunkBytes]), m_area(m_chunk ? m_chunk.get() : m_fallback),
          m_size(m_chunk ? kChunkBytes : sizeof m_fallback), m_pos(m_area), m_end(m_area), m_polled(callback) {}
    ~ByteSource() { give_back(); }
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    bool next(unsigned& out) {
        if (m_pos == m_end && !refill()) return false;
        out = *m_pos++;
        return true;
    }
    // The next n bytes, from the chunk when they lie in it, else gathered
    // into `spare` (of at least n bytes); null when the file ends first,
    // with the bytes it still held in `spare` (gathered() tells how many).
    const unsigned char* span(std::size_t n, unsigned char* spare) {
        if (static_cast<std::size_t>(m_end - m_pos) >= n) {
            const unsigned char* at = m_pos;
            m_pos += n;
            return at;
        }
        for (m_gathered = 0; m_gathered < n; ++m_gathered) {
            if (m_pos == m_end && !refill()) return nullptr;
            spare[m_gathered] = *m_pos++;
        }
        return spare;
    }
    std::size_t gathered() const { return m_gathered; }
    void give_back() {
        if (m_end != m_pos) fseeko(m_f, -static_cast<off_t>(m_end - m_pos), SEEK_CUR);
        m_pos = m_end = m_area;
    }

private:
    bool refill() {
        std::size_t got = fread(m_area, 1, m_size, m_f);
        m_pos = m_area;
        m_end = m_area + got;
        if (!m_polled.consumed(got)) m_end = m_area;
        return m_end != m_area;
    }

    FILE* m_f;
    std::unique_ptr<unsigned char[]> m_chunk;
    unsigned char m_fallback[512];  // when the chunk cannot be had
    unsigned char* m_area;
    std::size_t m_size;
    const unsigned char* m_pos;
    const unsigned char* m_end;
    std::size_t m_gathered = 0;
    BytePoll m_polled;
};

}  // namespace ozu

#endif
