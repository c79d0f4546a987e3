// How many vectors one readv, preadv or writev call may take.
#ifndef OZU_IO_VECTORS_H
#define OZU_IO_VECTORS_H

#include <algorithm>
#include <climits>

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

}  // namespace ozu

#endif
