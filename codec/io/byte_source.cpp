/*
 * Serves bytes from one buffer: m_pos to m_end is the unread part, refilled once empty.
 */
#include "byte_source.h"

#include <sys/types.h>

#include <new>

namespace ozu {

ByteSource::ByteSource(FILE* f, progress_callback* callback)
    : m_f(f), m_chunk(new (std::nothrow) unsigned char[kChunkBytes]), m_area(m_chunk ? m_chunk.get() : m_fallback),
      m_size(m_chunk ? kChunkBytes : sizeof m_fallback), m_pos(m_area), m_end(m_area), m_polled(callback) {}

void ByteSource::give_back() {
    // With 65536 bytes read and 100 taken, this seeks back 65436.
    if (m_end != m_pos) fseeko(m_f, -static_cast<off_t>(m_end - m_pos), SEEK_CUR);
    m_pos = m_end = m_area;
}

bool ByteSource::refill() {
    std::size_t got = fread(m_area, 1, m_size, m_f);
    m_pos = m_area;
    m_end = m_area + got;
    // Emptying the window drops the bytes just read, so give_back() won't seek back over them.
    if (!m_polled.consumed(got)) m_end = m_area;
    return m_end != m_area;
}

}  // namespace ozu
