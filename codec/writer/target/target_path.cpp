#include "target_path.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

namespace ozu {

void Fd::reset(int fd) {
    if (m_fd >= 0) {
        int saved = errno;
        ::close(m_fd);
        errno = saved;
    }
    m_fd = fd;
}

namespace {

const int kMaxSymlinkHops = 40;  // the kernel's own limit

// Only for lookups: a folder we may search but not read still works.
#ifdef O_PATH
const int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
const int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Points `t` at `path`, read relative to the folder `base`: its folder part
// opened (unless there is none and `base` is already a folder of ours), its
// last component as the name.
bool enter(int base, const std::string& path, TargetPath* t) {
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    if (path.back() == '/') {
        // A name ending in a slash can only be a folder, and a folder is
        // never written: the error creating "name/" would give, unless the
        // name cannot be looked up at all.
        struct stat st;
        if (fstatat(base, path.c_str(), &st, 0) != 0 && errno != ENOENT) return false;
        errno = EISDIR;
        return false;
    }
    std::string::size_type slash = path.rfind('/');
    if (slash != std::string::npos || base == AT_FDCWD) {
        std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        int fd = openat(base, folder.c_str(), kFolderFlags);
        if (fd < 0) return false;
        t->folder.reset(fd);
    }
    t->leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    return true;
}

// The kernel's protected-symlinks rule: in a sticky folder anyone may
// write, only links of our own or of the folder's owner are followed, so
// nobody can plant a link there that leads our write elsewhere.
bool may_follow(int folder, const struct stat& link) {
    struct stat dir;
    if (fstat(folder, &dir) != 0) return false;
    bool open_to_all = (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
    if (!open_to_all || link.st_uid == geteuid() || link.st_uid == dir.st_uid) return true;
    errno = EACCES;
    return false;
}

}  // namespace

bool locate_target(const char* path, TargetPath* t) {
    if (path == nullptr || !enter(AT_FDCWD, path, t)) {
        if (path == nullptr) errno = ENOENT;
        return false;
    }
    for (int hops = 0;; ++hops) {
        if (fstatat(t->folder.get(), t->leaf.c_str(), &t->st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return false;
            t->exists = false;
            return true;
        }
        if (!S_ISLNK(t->st.st_mode)) {
            t->exists = true;
            return true;
        }
        if (hops == kMaxSymlinkHops) {
            errno = ELOOP;
            return false;
        }
        if (!may_follow(t->folder.get(), t->st)) return false;
        char target[PATH_MAX];
        ssize_t n = readlinkat(t->folder.get(), t->leaf.c_str(), target, sizeof target);
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) >= sizeof target) {
            errno = ENAMETOOLONG;
            return false;
        }
        if (!enter(t->folder.get(), std::string(target, static_cast<std::size_t>(n)), t)) return false;
    }
}

}  // namespace ozu
