#include "file_handle.h"

#include "sequential_source.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ozu {

FILE* open_for_reading(const char* path, uint64_t* size, progress_callback* callback) {
    *size = 0;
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
    // What a writer puts in is read, as far as it goes: refusing it would
    // kill a writer that waits on it with SIGPIPE once we close it. The
    // descriptor stays non-blocking (it is ours alone: opening a path makes
    // a new one, also for a pipe named through /proc), so that its reads
    // wait within reach of cancellation.
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
        FILE* f = open_sequential(fd, S_ISFIFO(st.st_mode), callback);
        if (f != nullptr) *size = UINT64_MAX;
        return f;
    }
    // The open never waits; the reads of the rest may (a regular file's never do).
    if (!S_ISREG(st.st_mode)) {
        int flags = fcntl(fd, F_GETFL);
        if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    FILE* f = fdopen(fd, "rb");
    if (f != nullptr && st.st_size > 0) *size = static_cast<uint64_t>(st.st_size);
    if (f == nullptr) {
        int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return f;
}

bool seek_to(FILE* f, uint64_t at) {
    if (at > static_cast<uint64_t>(INT64_MAX)) return false;
    const off_t here = ftello(f);
    return (here >= 0 && static_cast<uint64_t>(here) == at) || fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0;
}

}  // namespace ozu
