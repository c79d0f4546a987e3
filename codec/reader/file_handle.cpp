#include "file_handle.h"

#include "sequential_source.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ozu {

FILE* open_for_reading(const char* path) {
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return nullptr;
    }
    if (S_ISSOCK(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return nullptr;
    }
    // The open never waits; the reads may (a regular file's never do).
    if (!S_ISREG(st.st_mode)) {
        int flags = fcntl(fd, F_GETFL);
        if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    // What a writer has put in is read, as far as it goes (a FIFO without
    // a writer reads as empty): refusing it would kill a writer that waits
    // on it with SIGPIPE once we close it.
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) return open_sequential(fd);
    FILE* f = fdopen(fd, "rb");
    if (f == nullptr) {
        int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return f;
}

}  // namespace ozu
