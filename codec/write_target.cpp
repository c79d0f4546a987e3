#include "write_target.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace ozu {

namespace {

const int kMaxSymlinkHops = 40;   // as the kernel's own limit
const int kMaxTempAttempts = 100;

std::string folder_of(const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Follows symlinks at the end of the path, so that a link to a file replaces
// that file and keeps the link. On success *exists tells whether the final
// path names something, and *st describes it.
bool resolve(const char* path, std::string* resolved, struct stat* st, bool* exists) {
    std::string current(path);
    for (int hops = 0;; ++hops) {
        if (lstat(current.c_str(), st) != 0) {
            if (errno != ENOENT) return false;
            *exists = false;
            *resolved = current;
            return true;
        }
        if (!S_ISLNK(st->st_mode)) {
            *exists = true;
            *resolved = current;
            return true;
        }
        if (hops == kMaxSymlinkHops) {
            errno = ELOOP;
            return false;
        }
        char target[PATH_MAX];
        ssize_t n = readlink(current.c_str(), target, sizeof target);
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) >= sizeof target) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::string next(target, static_cast<std::size_t>(n));
        current = next[0] == '/' ? next : folder_of(current) + "/" + next;
    }
}

// A fresh file beside the destination, with the mode a plain fopen would
// give a new file (0666 less the umask, or the folder's default ACL).
int create_temp(const std::string& folder, std::string* name) {
    static std::atomic<unsigned> counter(0);
    for (int attempt = 0; attempt < kMaxTempAttempts; ++attempt) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        unsigned long long mix = static_cast<unsigned long long>(now.tv_nsec) ^
                                 (static_cast<unsigned long long>(now.tv_sec) << 30) ^
                                 (static_cast<unsigned long long>(counter.fetch_add(1)) << 20);
        char leaf[64];
        std::snprintf(leaf, sizeof leaf, "/.ozu-%ld-%llx.tmp", static_cast<long>(getpid()), mix);
        *name = folder + leaf;
        int fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Whether an existing file may be written, asked of the system itself
// (permissions, ACLs, read-only mounts) without changing the file.
bool writable(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// A replaced file keeps its owner and group where we may set them (as root,
// or a group we belong to); otherwise the new file is ours.
void keep_owner(int fd, const struct stat& st) {
    if (fchown(fd, st.st_uid, st.st_gid) == 0) return;
    if (fchown(fd, static_cast<uid_t>(-1), st.st_gid) == 0) return;
}

void close_keeping_errno(int fd) {
    int saved = errno;
    ::close(fd);
    errno = saved;
}

}  // namespace

bool WriteTarget::open(const char* path) {
    abandon();
    if (path == nullptr || *path == '\0') {
        errno = ENOENT;
        return false;
    }
    try {
        std::string resolved;
        struct stat st;
        bool exists = false;
        if (!resolve(path, &resolved, &st, &exists)) return false;
        if (!exists && !resolved.empty() && resolved.back() == '/') {
            errno = EISDIR;  // what creating "name/" would give
            return false;
        }

        int fd = -1;
        if (exists && S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return false;
        } else if (exists && !S_ISREG(st.st_mode)) {
            // Device, FIFO or socket: written in place, as fopen "wb" would.
            fd = ::open(resolved.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
            if (fd < 0) return false;
            m_direct = true;
        } else {
            if (exists && !writable(resolved)) return false;
            std::string temp;
            fd = create_temp(folder_of(resolved), &temp);
            if (fd < 0) return false;
            if (exists) {
                keep_owner(fd, st);
                if (fchmod(fd, st.st_mode & 07777) != 0) {
                    int saved = errno;
                    ::close(fd);
                    ::unlink(temp.c_str());
                    errno = saved;
                    return false;
                }
            }
            m_temp.swap(temp);  // nothing may throw once the file exists
            m_direct = false;
        }

        m_final.swap(resolved);
        m_buffer.reset(new (std::nothrow) char[kWriteBufferSize]);
        m_stream = fdopen(fd, "wb");
        if (m_stream == nullptr) {
            close_keeping_errno(fd);
            int saved = errno;
            abandon();
            errno = saved;
            return false;
        }
        if (m_buffer) setvbuf(m_stream, m_buffer.get(), _IOFBF, kWriteBufferSize);
        return true;
    } catch (const std::bad_alloc&) {
        int saved = ENOMEM;
        abandon();
        errno = saved;
        return false;
    }
}

bool WriteTarget::commit() {
    if (m_stream == nullptr) {
        errno = EBADF;
        return false;
    }
    bool ok = fflush(m_stream) == 0 && ferror(m_stream) == 0;
    int error = ok ? 0 : (errno != 0 ? errno : EIO);
    if (fclose(m_stream) != 0 && ok) {
        ok = false;
        error = errno;
    }
    m_stream = nullptr;
    m_buffer.reset();
    if (!m_direct) {
        if (ok && std::rename(m_temp.c_str(), m_final.c_str()) != 0) {
            ok = false;
            error = errno;
        }
        if (!ok) ::unlink(m_temp.c_str());
        m_temp.clear();
    }
    if (!ok) errno = error;
    return ok;
}

void WriteTarget::abandon() {
    if (m_stream != nullptr) {
        fclose(m_stream);
        m_stream = nullptr;
    }
    m_buffer.reset();
    if (!m_temp.empty()) {
        ::unlink(m_temp.c_str());
        m_temp.clear();
    }
    m_direct = false;
}

}  // namespace ozu
