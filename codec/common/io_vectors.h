// How many vectors one readv, preadv or writev call may take, and how a call
// that moved fewer bytes than asked goes on.
#ifndef OZU_IO_VECTORS_H
#define OZU_IO_VECTORS_H

#include <sys/uio.h>

#include <algorithm>
#include <climits>
#include <cstddef>

namespace ozu {

// The system's IOV_MAX (1024 on Linux), at most 1024 since the vectors of a
// call live on the stack. Where <climits> does not tell it, 16: the least
// every POSIX system accepts (_XOPEN_IOV_MAX); a call with more vectors than
// the system takes fails with EINVAL, while fewer only cost more calls.
#if defined(IOV_MAX)
constexpr unsigned kMaxVectors = std::min<unsigned>(IOV_MAX, 1024);
#else
constexpr unsigned kMaxVectors = 16;
#endif

// Moves `iov` past its first `n` bytes (which it holds), as after a short
// readv, preadv or writev.
inline void skip_vectors(iovec*& iov, int& vectors, std::size_t n) {
    while (vectors > 0 && n >= iov->iov_len) {
        n -= iov->iov_len;
        ++iov;
        --vectors;
    }
    if (vectors > 0 && n > 0) {
        iov->iov_base = static_cast<unsigned char*>(iov->iov_base) + n;
        iov->iov_len -= n;
    }
}

}  // namespace ozu

#endif
