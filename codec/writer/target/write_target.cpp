#include "write_target.h"

#include "anonymous_file.h"
#include "new_file_mode.h"
#include "space_reserve.h"
#include "waiting_stream.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ozu {

namespace {

const int kMaxTempAttempts = 100;
const mode_t kPrivateMode = 0600;
const mode_t kCreateMode = 0666;  // as fopen creates

// Plain data, so nothing of it is destroyed while exit() runs on another
// thread than the one writing.
pthread_mutex_t g_pending_lock = PTHREAD_MUTEX_INITIALIZER;
WriteTarget* g_pending = nullptr;

// A fresh file beside the destination that only its owner may read.
Fd create_temp(int folder, char* name, std::size_t size) {
    for (int attempt = 0; attempt < kMaxTempAttempts; ++attempt) {
        make_temp_name(name, size);
        int fd = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, kPrivateMode);
        if (fd >= 0 || errno != EEXIST) return Fd(fd);
    }
    errno = EEXIST;
    return Fd();
}

// Whether an existing file may be written, asked of the system itself
// (permissions, ACLs, read-only mounts) without changing the file.
bool may_write(const TargetPath& t) {
    Fd fd(openat(t.folder.get(), t.leaf.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    return fd.get() >= 0;
}

// A replaced file keeps its owner and group where we may set them (as root,
// or a group we belong to); otherwise the new file is ours.
void keep_owner(int fd, const struct stat& st) {
    if (fchown(fd, st.st_uid, st.st_gid) == 0) return;
    if (fchown(fd, static_cast<uid_t>(-1), st.st_gid) == 0) return;
}

}  // namespace

// Its destructor is the exit hook. Made on first use, so it is registered
// with this library (a plain atexit from a library that the host unloads
// before it exits could be left pointing at nothing).
struct WriteTarget::ExitHook {
    ~ExitHook() { remove_pending_at_exit(); }
};

bool WriteTarget::open(const char* path, progress_callback* callback) {
    abandon();
    try {
        TargetPath target;
        if (!locate_target(path, &target)) return false;
        if (target.exists && S_ISDIR(target.st.st_mode)) {
            errno = EISDIR;
            return false;
        }
        if (target.descriptor >= 0) return attach_stream(open_descriptor(target));
        bool in_place = target.exists && !S_ISREG(target.st.st_mode);
        if (in_place) {
            Fd file = open_in_place(target);
            if (file.get() < 0) return false;
            WaitingSink* sink = nullptr;
            m_stream = open_waiting_stream(file.release(), &sink);
            if (m_stream == nullptr) return false;
            watch_for_stop(sink, callback);
            m_buffer.reset(new (std::nothrow) char[kWriteBufferSize]);
            if (m_buffer) setvbuf(m_stream, m_buffer.get(), _IOFBF, kWriteBufferSize);
            return true;
        }
        Fd file = open_temporary(&target);
        if (file.get() < 0) return false;
        // Nothing below throws: the temporary file exists from here on.
        return attach_stream(std::move(file));
    } catch (const std::bad_alloc&) {
        abandon();
        errno = ENOMEM;
        return false;
    }
}

// The descriptor a path of /proc stands for, shared: the writes go where
// its own would, at its offset (or its end, with O_APPEND). What the host
// has buffered for its standard output is its own to flush, as when the
// descriptor is a pipe.
Fd WriteTarget::open_descriptor(const TargetPath& t) {
    const int flags = fcntl(t.descriptor, F_GETFL);
    if (flags < 0) return Fd();
    if ((flags & O_ACCMODE) == O_RDONLY) {
        errno = EBADF;
        return Fd();
    }
    return Fd(fcntl(t.descriptor, F_DUPFD_CLOEXEC, 0));
}

// A device, FIFO or socket is written where it is, as fopen "wb" would, but
// the open never waits: a FIFO nobody reads fails (ENXIO) instead of holding
// the host beyond the reach of cancellation. The descriptor (ours alone: an
// open of the path, also through /proc, makes a new one) stays non-blocking
// for the waiting stream.
Fd WriteTarget::open_in_place(const TargetPath& t) {
    const int follow = t.kernel_link ? 0 : O_NOFOLLOW;
    Fd fd(openat(t.folder.get(), t.leaf.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | follow));
    if (fd.get() < 0) return fd;
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return Fd();
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        errno = EAGAIN;  // replaced since it was looked at
        return Fd();
    }
    return fd;
}

Fd WriteTarget::open_temporary(TargetPath* t) {
    if (t->exists && !may_write(*t)) return Fd();
    // A file without a name needs no private mode while it is written: a new
    // one gets its final mode from the system at once; a replaced one takes
    // the old file's mode at the end, as a named one does.
    Fd fd = open_anonymous(t->folder.get(), t->exists ? kPrivateMode : kCreateMode);
    const bool anonymous = fd.get() >= 0;
    char name[kTempNameSize] = {};
    if (!anonymous) fd = create_temp(t->folder.get(), name, sizeof name);
    if (fd.get() < 0) return fd;
    if (t->exists) keep_owner(fd.get(), t->st);
    m_folder = std::move(t->folder);
    m_final.swap(t->leaf);
    std::memcpy(m_temp, name, sizeof m_temp);
    m_anonymous = anonymous;
    m_new = !t->exists;
    // A new named file's mode is only needed for its rename: settle_mode
    // works it out, while the rows are written.
    m_mode = t->exists ? (t->st.st_mode & 07777) : 0;
    m_mode_known = t->exists || anonymous;
    m_set_mode = t->exists || !anonymous;
    if (!anonymous) list_pending();
    return fd;
}

bool WriteTarget::attach_stream(Fd file) {
    if (file.get() < 0) return false;
    m_buffer.reset(new (std::nothrow) char[kWriteBufferSize]);
    m_stream = fdopen(file.get(), "wb");
    if (m_stream == nullptr) {
        file.reset();
        abandon();
        return false;
    }
    file.release();
    if (m_buffer) setvbuf(m_stream, m_buffer.get(), _IOFBF, kWriteBufferSize);
    return true;
}

// Flushes, gives a temporary file its final mode (and an anonymous one its
// temporary name), closes: 0 or the error.
int WriteTarget::finish_stream() {
    int error = 0;
    if (fflush(m_stream) != 0 || ferror(m_stream) != 0) error = errno != 0 ? errno : EIO;
    if (error == 0 && replaces()) {
        settle_mode();
        if (m_set_mode && fchmod(fileno(m_stream), m_mode) != 0) error = errno;
        m_placing_failed = error != 0;
    }
    bool linked_in_place = false;
    if (error == 0 && m_anonymous) {
        error = name_file();
        m_placing_failed = error != 0;
        linked_in_place = error == 0 && !replaces();
    }
    if (fclose(m_stream) != 0 && error == 0) {
        error = errno;
        // Nothing was at the path before: a failed write leaves nothing there.
        if (linked_in_place) unlinkat(m_folder.get(), m_final.c_str(), 0);
    }
    m_stream = nullptr;
    m_buffer.reset();
    return error;
}

// Names the complete file without a name: a new one at once with its final
// name (no rename: the name appears with every byte in place), unless
// something has taken the name meanwhile; that, or an old file, is
// replaced through a temporary name. 0 or the error.
int WriteTarget::name_file() {
    const int fd = fileno(m_stream);
    if (m_new) {
        if (link_anonymous(fd, m_folder.get(), m_final.c_str())) {
            m_anonymous = false;
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    char name[kTempNameSize];
    if (!name_anonymous(fd, m_folder.get(), name, sizeof name)) return errno;
    std::memcpy(m_temp, name, sizeof m_temp);
    m_anonymous = false;
    list_pending();
    return 0;
}

bool WriteTarget::commit() {
    if (m_stream == nullptr) {
        errno = EBADF;
        return false;
    }
    m_placing_failed = false;
    int error = finish_stream();
    if (error == 0 && replaces() && renameat(m_folder.get(), m_temp, m_folder.get(), m_final.c_str()) != 0) {
        error = errno;
        m_placing_failed = true;
    }
    if (error == 0) {
        unlist_pending();
        m_temp[0] = '\0';
    }
    abandon();
    if (error != 0) errno = error;
    return error == 0;
}

bool WriteTarget::reserve(unsigned long long bytes) const {
    if (m_stream == nullptr) return true;
    // A temporary file is ours, new, empty and written from its start.
    if (replaces()) return reserve_new_file_space(fileno(m_stream), bytes);
    return reserve_space(fileno(m_stream), bytes);
}

void WriteTarget::settle_mode() {
    if (m_mode_known || !replaces()) return;
    m_mode = new_file_mode(m_folder.get());
    m_mode_known = true;
}

void WriteTarget::abandon() {
    if (m_stream != nullptr) {
        fclose(m_stream);
        m_stream = nullptr;
    }
    m_buffer.reset();
    remove_temporary();
    m_anonymous = false;
    m_new = false;
    m_folder.reset();
}

void WriteTarget::remove_temporary() {
    if (m_temp[0] == '\0') return;
    unlist_pending();
    unlinkat(m_folder.get(), m_temp, 0);
    m_temp[0] = '\0';
}

void WriteTarget::list_pending() {
    static ExitHook hook;
    pthread_mutex_lock(&g_pending_lock);
    m_prev = nullptr;
    m_next = g_pending;
    if (g_pending != nullptr) g_pending->m_prev = this;
    g_pending = this;
    m_listed = true;
    pthread_mutex_unlock(&g_pending_lock);
}

void WriteTarget::unlist_pending() {
    pthread_mutex_lock(&g_pending_lock);
    if (m_listed) {
        if (m_prev != nullptr) m_prev->m_next = m_next;
        else g_pending = m_next;
        if (m_next != nullptr) m_next->m_prev = m_prev;
        m_prev = m_next = nullptr;
        m_listed = false;
    }
    pthread_mutex_unlock(&g_pending_lock);
}

// exit() leaves the writes under way where they are, on whatever thread:
// only their temporary files go. The targets stay listed (their threads
// never come back), so nothing is freed here.
void WriteTarget::remove_pending_at_exit() {
    pthread_mutex_lock(&g_pending_lock);
    for (WriteTarget* t = g_pending; t != nullptr; t = t->m_next) unlinkat(t->m_folder.get(), t->m_temp, 0);
    pthread_mutex_unlock(&g_pending_lock);
}

}  // namespace ozu
