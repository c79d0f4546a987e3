#include "space_reserve.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ozu {

#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)

namespace {

// `bytes` from offset `at` of a regular file. KEEP_SIZE: the size still
// grows with the writes, so a file-size limit and a failed write act as they
// would without the reservation.
bool reserve_at(int fd, off_t at, unsigned long long bytes) {
    if (at < 0 || static_cast<unsigned long long>(at) > static_cast<unsigned long long>(LLONG_MAX) - bytes) return true;
    int saved = errno;
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, at, static_cast<off_t>(bytes)) == 0) return true;
    if (errno == ENOSPC || errno == EDQUOT) return false;
    errno = saved;
    return true;
}

bool worth_reserving(unsigned long long bytes) {
    return bytes >= kLeastReservedBytes && bytes <= static_cast<unsigned long long>(LLONG_MAX);
}

}  // namespace

bool reserve_space(int fd, unsigned long long bytes) {
    struct stat st;
    if (!worth_reserving(bytes) || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return true;
    // From where the writes go: a descriptor shared with the host (its
    // standard output) stands anywhere in its file, or appends to it.
    int saved = errno;
    const int flags = fcntl(fd, F_GETFL);
    const off_t at = flags >= 0 && (flags & O_APPEND) != 0 ? st.st_size : lseek(fd, 0, SEEK_CUR);
    errno = saved;
    return reserve_at(fd, at, bytes);
}

bool reserve_new_file_space(int fd, unsigned long long bytes) {
    return !worth_reserving(bytes) || reserve_at(fd, 0, bytes);
}

#else

bool reserve_space(int, unsigned long long) { return true; }
bool reserve_new_file_space(int, unsigned long long) { return true; }

#endif

}  // namespace ozu
