/*
 * Cuts an open-ended wait on a descriptor into slices so that a request to stop is noticed between
 * them. write_waiting tries the write first and enters wait_for_descriptor only when the
 * descriptor is full; that loop asks poll_for_stop after each slice. The answer is kept in the
 * callback's keep_going, which nothing here sets back to true.
 */
#include "descriptor_wait.h"

#include "report.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace ozu {

bool poll_for_stop(progress_callback* callback) {
    if (callback == nullptr) return true;
    if (callback->keep_going && Canceled()) callback->keep_going = false;
    return callback->keep_going;
}

bool asked_to_stop(const progress_callback* callback) { return callback != nullptr && !callback->keep_going; }

Wait wait_for_descriptor(int fd, short events, progress_callback* callback) {
    if (callback != nullptr && !callback->keep_going) return Wait::kCancelled;
    for (;;) {
        struct pollfd p = {fd, events, 0};
        const int n = ::poll(&p, 1, callback != nullptr ? kWaitSliceMs : -1);
        // Errors and hang-ups count as ready too, as poll reports them unasked; the caller's next
        // read or write meets them.
        if (n > 0) return Wait::kReady;
        if (n < 0 && errno != EINTR) return Wait::kFailed;
        // A slice has passed, or a signal came (whose handler may have just
        // raised a request).
        if (!poll_for_stop(callback)) return Wait::kCancelled;
    }
}

bool write_waiting(int fd, const unsigned char* data, std::size_t size, progress_callback* callback) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const Wait w = wait_for_descriptor(fd, POLLOUT, callback);
            if (w == Wait::kReady) continue;
            if (w == Wait::kCancelled) errno = ECANCELED;
            return false;
        }
        // A write returning 0 sets no errno, so the caller would otherwise see a stale one.
        if (n == 0) errno = EIO;
        return false;
    }
    return true;
}

}  // namespace ozu
