// The file a write goes to. A regular file (new, or replaced, also through a
// symlink) is written under a temporary name in its own folder and put in
// place only once all of it has been written and closed, so a failed or
// cancelled write never harms what was at the path. A device, FIFO or socket
// is written directly and never renamed over or removed.
#ifndef OZU_WRITE_TARGET_H
#define OZU_WRITE_TARGET_H

#include <cstdio>
#include <memory>
#include <string>

namespace ozu {

// Stream buffer of a write: large enough that a row seldom costs a system
// call of its own.
const std::size_t kWriteBufferSize = 256 * 1024;

class WriteTarget {
public:
    WriteTarget() = default;
    ~WriteTarget() { abandon(); }
    WriteTarget(const WriteTarget&) = delete;
    WriteTarget& operator=(const WriteTarget&) = delete;

    // Prepares the stream for `path`. False, with errno set and nothing at
    // the path touched, when it cannot be written: a folder, a missing
    // folder, a file or folder we may not write, a socket.
    bool open(const char* path);
    FILE* stream() const { return m_stream; }
    // Whether the path names a device, FIFO or socket written in place.
    bool direct() const { return m_direct; }
    // Flushes and closes the stream and puts the file at the path. False,
    // with errno set, when any of that failed or any earlier write of the
    // stream had failed; the path then holds what it held before.
    bool commit();
    // Closes the stream and removes the temporary file; a direct target is
    // only closed.
    void abandon();

private:
    FILE* m_stream = nullptr;
    bool m_direct = false;
    std::string m_final;  // what the temporary file becomes
    std::string m_temp;   // empty for a direct target
    std::unique_ptr<char[]> m_buffer;
};

}  // namespace ozu

#endif
