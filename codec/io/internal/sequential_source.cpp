#include "sequential_source.h"

#include "descriptor_wait.h"

#include <cerrno>
#include <poll.h>
#include <cstdint>
#include <cstring>
#include <new>
#include <unistd.h>

namespace ozu {

namespace {

struct Source {
    int fd;
    bool fifo = false;
    progress_callback* callback = nullptr;
    ozu::BytePoll polled{nullptr};
    uint64_t at = 0;        // where the next read starts
    uint64_t consumed = 0;  // bytes taken from the input so far
    unsigned char head[kKeptHeadBytes];
    std::size_t kept = 0;  // the first `kept` bytes of the input
};

// Whether a FIFO that read as empty has really ended: a writer came and
// went (a hang-up), or data came in after all. Without either no writer has
// opened it yet.
bool fifo_ended(int fd, bool* data) {
    struct pollfd p = {fd, POLLIN, 0};
    const int n = ::poll(&p, 1, 0);
    *data = n > 0 && (p.revents & POLLIN) != 0;
    return n != 0 && !*data;
}

// One read of the input, waiting while it has nothing for us yet.
ssize_t read_waiting(Source* s, char* to, std::size_t n) {
    for (;;) {
        const ssize_t got = ::read(s->fd, to, n);
        if (got > 0) return got;
        if (got < 0 && errno == EINTR) continue;
        bool data = false;
        const bool wait = got < 0 ? errno == EAGAIN || errno == EWOULDBLOCK : s->fifo && !fifo_ended(s->fd, &data);
        if (data) continue;
        if (!wait) return got;
        const ozu::Wait w = ozu::wait_for_descriptor(s->fd, POLLIN, s->callback);
        if (w == ozu::Wait::kReady) continue;
        if (w == ozu::Wait::kCancelled) errno = ECANCELED;
        return -1;
    }
}

// One read of the input, kept when it falls within the head.
ssize_t take(Source* s, char* to, std::size_t n) {
    ssize_t got = read_waiting(s, to, n);
    if (got <= 0) return got;
    if (!s->polled.consumed(static_cast<std::size_t>(got))) {
        errno = ECANCELED;
        return -1;
    }
    if (s->kept == s->consumed && s->kept < kKeptHeadBytes) {
        std::size_t keep = static_cast<std::size_t>(got);
        if (keep > kKeptHeadBytes - s->kept) keep = kKeptHeadBytes - s->kept;
        std::memcpy(s->head + s->kept, to, keep);
        s->kept += keep;
    }
    s->consumed += static_cast<uint64_t>(got);
    return got;
}

// Reads and drops input up to `s->at`; false at its end or on an error.
bool skip_ahead(Source* s) {
    char scrap[16384];
    while (s->consumed < s->at) {
        uint64_t left = s->at - s->consumed;
        ssize_t got = take(s, scrap, left < sizeof scrap ? static_cast<std::size_t>(left) : sizeof scrap);
        if (got <= 0) return false;
    }
    return true;
}

extern "C" ssize_t source_read(void* cookie, char* to, std::size_t n) {
    Source* s = static_cast<Source*>(cookie);
    if (s->at < s->consumed) {
        if (s->at >= s->kept) {
            errno = ESPIPE;
            return -1;
        }
        std::size_t from = static_cast<std::size_t>(s->at);
        std::size_t give = s->kept - from < n ? s->kept - from : n;
        std::memcpy(to, s->head + from, give);
        s->at += give;
        return static_cast<ssize_t>(give);
    }
    if (!skip_ahead(s)) return 0;
    ssize_t got = take(s, to, n);
    if (got > 0) s->at += static_cast<uint64_t>(got);
    return got;
}

extern "C" int source_seek(void* cookie, off64_t* offset, int whence) {
    Source* s = static_cast<Source*>(cookie);
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(s->at) : -1;
    if (base < 0 || (*offset < 0 && -*offset > base)) {
        errno = whence == SEEK_END ? ESPIPE : EINVAL;
        return -1;
    }
    const uint64_t to = static_cast<uint64_t>(base + *offset);
    if (to < s->consumed && to >= s->kept) {
        errno = ESPIPE;
        return -1;
    }
    s->at = to;
    *offset = static_cast<off64_t>(to);
    return 0;
}

extern "C" int source_close(void* cookie) {
    Source* s = static_cast<Source*>(cookie);
    int rc = ::close(s->fd);
    delete s;
    return rc;
}

}  // namespace

FILE* open_sequential(int fd, bool fifo, progress_callback* callback) {
    Source* s = new (std::nothrow) Source;
    if (s == nullptr) {
        ::close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    s->fd = fd;
    s->fifo = fifo;
    s->callback = callback;
    s->polled = ozu::BytePoll(callback);
    cookie_io_functions_t io = {source_read, nullptr, source_seek, source_close};
    FILE* f = fopencookie(s, "rb", io);
    if (f == nullptr) {
        int saved = errno;
        ::close(fd);
        delete s;
        errno = saved;
    }
    return f;
}

}  // namespace ozu
