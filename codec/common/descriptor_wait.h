// Waits on a pipe, FIFO or device that the host cannot be asked to stop:
// a read from a writer that has fallen silent, a write to a reader that has
// stopped reading. Such a descriptor is kept non-blocking, and when it is
// not ready the wait is made in slices, with a poll for a request to stop
// (the poll progress() makes) after each, so the call stays within reach of
// cancellation however long the other side takes.
#ifndef OZU_DESCRIPTOR_WAIT_H
#define OZU_DESCRIPTOR_WAIT_H

#include <cstddef>
#include <cstdint>

struct progress_callback;

namespace ozu {

// How long one slice of a wait lasts: the longest a request to stop waits
// to be seen, and few enough polls to cost nothing.
const int kWaitSliceMs = 100;

enum class Wait { kReady, kCancelled, kFailed };

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT) or has hung up.
// kCancelled once a request to stop was found (the callback's keep_going
// is then false, as after a progress() that found one); without a callback
// nothing can be cancelled and the wait lasts as long as it must.
Wait wait_for_descriptor(int fd, short events, progress_callback* callback);

// True while the call may go on; polls for a request to stop as progress()
// does (false once one was found, or an earlier poll found one).
bool poll_for_stop(progress_callback* callback);

// Whether a request to stop was found for the call (a failed read or
// write then means a cancelled one).
bool asked_to_stop(const progress_callback* callback);

// Counts bytes taken from an input and polls for a request to stop each
// time another `every` have gone by, for work whose size is the input's and
// not the image's (a stream that pads itself out).
class BytePoll {
public:
    static const uint64_t kDefaultEvery = uint64_t(4) << 20;
    explicit BytePoll(progress_callback* callback, uint64_t every = kDefaultEvery)
        : m_callback(callback), m_every(every) {}
    // False once the call is to stop.
    bool consumed(std::size_t n) {
        m_since += n;
        if (m_since < m_every || m_callback == nullptr) return true;
        m_since = 0;
        return poll_for_stop(m_callback);
    }

private:
    progress_callback* m_callback;
    uint64_t m_every;
    uint64_t m_since = 0;
};

// Writes all of `data` to `fd`, waiting as above while a non-blocking
// descriptor takes nothing. False with errno set when a write failed;
// ECANCELED when a request to stop ended the wait.
bool write_waiting(int fd, const unsigned char* data, std::size_t size, progress_callback* callback);

}  // namespace ozu

#endif
