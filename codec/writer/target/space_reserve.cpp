#include "space_reserve.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ozu {

bool reserve_space(int fd, unsigned long long bytes) {
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
    struct stat st;
    if (bytes < kLeastReservedBytes || bytes > static_cast<unsigned long long>(LLONG_MAX) || fstat(fd, &st) != 0 ||
        !S_ISREG(st.st_mode))
        return true;
    // KEEP_SIZE: the size still grows with the writes, so a file-size limit
    // and a failed write act as they would without the reservation.
    int saved = errno;
    // From where the writes go: a descriptor shared with the host (its
    // standard output) stands anywhere in its file, or appends to it.
    const int flags = fcntl(fd, F_GETFL);
    const off_t at = flags >= 0 && (flags & O_APPEND) != 0 ? st.st_size : lseek(fd, 0, SEEK_CUR);
    if (at < 0 || static_cast<unsigned long long>(at) > static_cast<unsigned long long>(LLONG_MAX) - bytes) return true;
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, at, static_cast<off_t>(bytes)) == 0) return true;
    if (errno == ENOSPC || errno == EDQUOT) return false;
    errno = saved;
#else
    (void)fd;
    (void)bytes;
#endif
    return true;
}

}  // namespace ozu
