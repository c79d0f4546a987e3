// The 1-bit writer's bytes on their way to a stdio stream, with the
// stream's buffering mirrored (stdio_mirror.h): the bytes reach the system
// in the amounts, and at the rows, at which fwrite would have flushed them.
// Full buffers are written by a second thread while the calling thread
// fills the next one, so the rows' copies and the file's writes overlap. The
// calling thread learns how such a write went before the next report
// (settle()), so a failing write still ends the rows before any later
// progress line, with the same bytes in the file.
//
// Where the stream cannot be mirrored or the rows are only a few buffers,
// the bytes go through fwrite; where no thread is to be had, and for the
// part of a row longer than a buffer, they are written on the calling thread.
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
    // Closes, then ends and joins the second thread; never throws.
    ~MonoSink();
    MonoSink(const MonoSink&) = delete;
    MonoSink& operator=(const MonoSink&) = delete;

    // As fwrite of `size` bytes; false when a write failed.
    bool put(const unsigned char* data, std::size_t size);
    // Waits for the write under way; false when it, or any earlier, failed.
    bool settle();
    // Settles and, unless a write failed, gives the bytes still waiting to
    // the stream, as its buffer would hold them. Idempotent.
    void close();

private:
    struct Writer;
    // Buffers of the stream's size: one filled while the others are written.
    static const unsigned kBuffers = 4;

    bool flush();
    bool write_here(const unsigned char* data, std::size_t size);

    StdioMirror m_mirror;
    std::size_t m_held = 0;  // bytes of the mirrored buffer that are in m_fill (the rest are the stream's)
    bool m_failed = false;
    std::unique_ptr<unsigned char[]> m_buffers;  // kBuffers of the stream's buffer size
    unsigned m_next = 0;                         // the one being filled
    unsigned char* m_fill = nullptr;
    std::unique_ptr<Writer> m_writer;  // null until the first flush, or when none could start
};

}  // namespace ozu

#endif
