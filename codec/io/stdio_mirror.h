// What a fully buffered stdio stream does with the bytes fwrite is given,
// for writers that hand those bytes to the file's descriptor themselves
// (straight from the rows' copies, or from a buffer of their own). Bytes reach the
// system at the moments, and in the amounts, at which the stream would have
// flushed them, so a failing write (full disk, file-size limit) is noticed
// at the same row as with fwrite, and what the stream would still hold at
// the end is given back to it to flush on close.
//
// Only glibc's streams can be looked into; any other stream, one that is not
// fully buffered on a descriptor, and one whose buffer holds nothing yet
// (the first fwrite would set it up its own way), go through fwrite.
#ifndef OZU_STDIO_MIRROR_H
#define OZU_STDIO_MIRROR_H

#include <cstddef>
#include <cstdio>

#include <sys/uio.h>

namespace ozu {

class StdioMirror {
public:
    // Below this the stream's fwrite would not keep whole blocks.
    static const std::size_t kMinMirroredBuffer = 4096;

    // Mirrors `f` where it can (see above); active() says whether it does.
    explicit StdioMirror(FILE* f);

    bool active() const { return m_fd >= 0; }
    FILE* stream() const { return m_stream; }
    int fd() const { return m_fd; }
    // The stream's buffer.
    std::size_t buffer_size() const { return m_size; }
    // Bytes the stream's buffer would hold now.
    std::size_t pending() const { return m_pending; }

    // What fwrite does with `size` more bytes: `fits` of them join the
    // buffer. When they fill it, the full buffer is flushed, the whole
    // multiples of the buffer's size that follow (`direct`) are written at
    // once and the rest (`kept`) starts the next buffer.
    struct Split {
        std::size_t fits;
        bool flushes;
        std::size_t direct;
        std::size_t kept;
    };
    Split split(std::size_t size) const;
    // The buffer after such an fwrite.
    void account(const Split& s) { m_pending = s.flushes ? s.kept : m_pending + s.fits; }

    // Before the first of our bytes goes to the descriptor: what the stream
    // holds itself (the header) goes first. False when that flush failed.
    bool before_direct_write();
    // The same for a writer that puts what the stream holds itself in front
    // of its own first write instead (the header then costs no write of its
    // own): those bytes, on the first call only (none after), to be dropped
    // from the stream with drop_stream_bytes() once that write has ended.
    struct iovec take_stream_bytes();
    void drop_stream_bytes();
    // Gives the end back to the stream: its idea of the position follows
    // the descriptor's, so the bytes still waiting, handed to it next, land
    // after everything written directly. Mirroring ends here.
    void hand_back();
    // Mirroring ends without anything handed back (after a failed write).
    void stop() { m_fd = -1; }

private:
    FILE* m_stream;
    int m_fd = -1;  // -1: every write goes through fwrite
    std::size_t m_size = 0;
    std::size_t m_pending = 0;
    bool m_stream_flushed = false;
    bool m_wrote_directly = false;
};

// Writes all the bytes to the descriptor; short writes continue where they
// stopped, as the stream's own do. False when a write failed.
bool write_all(int fd, const unsigned char* data, std::size_t size);
// The same for `count` pieces (changed on the way).
bool write_all(int fd, struct iovec* vec, int count);

}  // namespace ozu

#endif
