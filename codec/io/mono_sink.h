// The 1-bit writer's bytes on their way to a stdio stream, with the
// stream's buffering mirrored (stdio_mirror.h): the bytes are copied into a
// buffer of the stream's size and reach the system in the amounts, and at
// the rows, at which fwrite would have flushed them, so a failing write
// (full disk, file-size limit) is noticed at the same row as with fwrite,
// with the same bytes in the file. A copy costs a short row less than an
// fwrite call does.
//
// Every write is made on the calling thread and is known when put()
// returns. A second thread writing the full buffers would overlap only the
// copies, a fraction of the system's own work for the same bytes, and
// costs more than that in wake-ups: one for each buffer, and two at each
// report, which waits for the writes before it.
//
// Where the stream cannot be mirrored or the rows are only a few buffers,
// the bytes go through fwrite.
#ifndef OZU_MONO_SINK_H
#define OZU_MONO_SINK_H

#include "stdio_mirror.h"

#include <cstddef>
#include <cstdio>
#include <memory>

namespace ozu {

class MonoSink {
public:
    // `to_come`: the bytes that will be put.
    MonoSink(FILE* f, unsigned long long to_come);
    // Closes; never throws.
    ~MonoSink();
    MonoSink(const MonoSink&) = delete;
    MonoSink& operator=(const MonoSink&) = delete;

    // As fwrite of `size` bytes; false when a write failed.
    bool put(const unsigned char* data, std::size_t size);
    // Unless a write failed, gives the bytes still waiting to the stream, as
    // its buffer would hold them; false when a write failed. Idempotent.
    bool close();

private:
    bool flush();
    bool write_here(const unsigned char* data, std::size_t size);

    StdioMirror m_mirror;
    std::size_t m_held = 0;  // bytes of the mirrored buffer that are in m_buffer (the rest are the stream's)
    bool m_failed = false;
    std::unique_ptr<unsigned char[]> m_buffer;  // the stream's buffer size
};

}  // namespace ozu

#endif
