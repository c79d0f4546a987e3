/*
 * Gives stdio a write stream whose bytes go out through write_waiting(). The stream and the caller
 * share one heap-allocated sink. Closing the stream frees it, so the caller may change its
 * callback only until then.
 */
#include "waiting_stream.h"

#include "descriptor_wait.h"

#include <cerrno>
#include <new>
#include <unistd.h>

namespace ozu {

struct WaitingSink {
    int fd;
    progress_callback* callback;
};

namespace {

// The stream asks for every byte it gives; anything less is an error to it.
extern "C" ssize_t sink_write(void* cookie, const char* data, std::size_t size) {
    WaitingSink* s = static_cast<WaitingSink*>(cookie);
    if (write_waiting(s->fd, reinterpret_cast<const unsigned char*>(data), size, s->callback))
        return static_cast<ssize_t>(size);
    // Zero is how a cookie write function reports failure; it must not return a negative value.
    return 0;
}

extern "C" int sink_close(void* cookie) {
    WaitingSink* s = static_cast<WaitingSink*>(cookie);
    const int rc = ::close(s->fd);
    delete s;
    return rc;
}

}  // namespace

FILE* open_waiting_stream(int fd, WaitingSink** sink) {
    WaitingSink* s = new (std::nothrow) WaitingSink{fd, nullptr};
    if (s == nullptr) {
        ::close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    cookie_io_functions_t io = {nullptr, sink_write, nullptr, sink_close};
    FILE* f = fopencookie(s, "wb", io);
    if (f == nullptr) {
        // With no stream made, sink_close will never run, so the descriptor and the sink are both
        // released here.
        const int saved = errno;
        ::close(fd);
        delete s;
        errno = saved;
        return nullptr;
    }
    *sink = s;
    return f;
}

void watch_for_stop(WaitingSink* sink, progress_callback* callback) {
    if (sink != nullptr) sink->callback = callback;
}

}  // namespace ozu
