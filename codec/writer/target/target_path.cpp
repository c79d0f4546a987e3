#include "target_path.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#if defined(SYS_openat2) && defined(O_PATH)
#include <linux/openat2.h>
#endif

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

bool may_follow(int folder, const struct stat& link);
bool open_folder(int base, const std::string& path, int* hops, Fd* out);

// Follows the link `name` in `folder`, which must be one we may follow:
// the folder its text names is opened into `out` and the rest of the text
// is left in `name`.
bool read_link(int folder, std::string* text, const std::string& name, const struct stat& st) {
    if (!may_follow(folder, st)) return false;
    char target[PATH_MAX];
    ssize_t n = readlinkat(folder, name.c_str(), target, sizeof target);
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) >= sizeof target) {
        errno = ENAMETOOLONG;
        return false;
    }
    text->assign(target, static_cast<std::size_t>(n));
    return true;
}

// The folder `path` names, opened in one step where no symlink (nor a link
// of /proc) is on the way: the kernel refuses it otherwise, and the walk
// below, which would have found the same folder, takes over.
bool open_folder_without_links(int base, const std::string& path, Fd* out) {
#if defined(SYS_openat2) && defined(O_PATH) && defined(RESOLVE_NO_SYMLINKS)
    struct open_how how = {};
    how.flags = static_cast<unsigned long long>(kFolderFlags);
    how.resolve = RESOLVE_NO_SYMLINKS;
    const int saved = errno;
    long fd = syscall(SYS_openat2, path[0] == '/' ? AT_FDCWD : base, path.c_str(), &how, sizeof how);
    if (fd >= 0) {
        *out = Fd(static_cast<int>(fd));
        return true;
    }
    errno = saved;
#else
    (void)base;
    (void)path;
    (void)out;
#endif
    return false;
}

// The folder the link `name` in `folder` leads to, counted as one more hop.
bool open_link_folder(int folder, const std::string& name, const struct stat& st, int* hops, Fd* out) {
    if (++*hops > kMaxSymlinkHops) {
        errno = ELOOP;
        return false;
    }
    std::string text;
    if (!read_link(folder, &text, name, st)) return false;
    if (text.empty()) {
        errno = ENOENT;
        return false;
    }
    return open_folder(folder, text, hops, out);
}

// Opens the folder `path` names relative to `base` one component at a time,
// so that a symlink anywhere on the way meets the same rule as one at the
// end. `hops` counts the links followed, across the whole lookup.
bool open_folder(int base, const std::string& path, int* hops, Fd* out) {
    if (open_folder_without_links(base, path, out)) return true;
    Fd here(openat(path[0] == '/' ? AT_FDCWD : base, path[0] == '/' ? "/" : ".", kFolderFlags));
    if (here.get() < 0) return false;
    std::string::size_type at = 0;
    while (at < path.size()) {
        std::string::size_type end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(at, end - at);
        at = end + 1;
        if (name.empty() || name == ".") continue;
        struct stat st;
        if (fstatat(here.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        Fd next;
        if (S_ISLNK(st.st_mode)) {
            if (!open_link_folder(here.get(), name, st, hops, &next)) return false;
        } else {
            next = Fd(openat(here.get(), name.c_str(), kFolderFlags | O_NOFOLLOW));
            if (next.get() < 0) return false;
        }
        here = std::move(next);
    }
    *out = std::move(here);
    return true;
}

// Points `t` at `path`, read relative to the folder `base`: its folder part
// opened (unless there is none and `base` is already a folder of ours), its
// last component as the name.
bool enter(int base, const std::string& path, int* hops, TargetPath* t) {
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
        Fd fd;
        if (!open_folder(base, folder, hops, &fd)) return false;
        t->folder = std::move(fd);
    }
    t->leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    return true;
}

// A link of /proc whose text is not a path ("pipe:[1234]", "socket:[5]")
// but which the kernel resolves to an open pipe, socket or device.
bool is_kernel_link(int folder, const std::string& name, const std::string& text, struct stat* st) {
    struct statfs fs;
    if (text.empty() || text[0] == '/' || text.find(":[") == std::string::npos) return false;
    if (fstatfs(folder, &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC) return false;
    if (fstatat(folder, name.c_str(), st, 0) != 0) return false;
    return !S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode) && !S_ISLNK(st->st_mode);
}

// Whether `folder` is the descriptor folder of this process in /proc
// (/proc/PID/fd, /proc/PID/task/TID/fd; /proc/self/fd and /dev/fd lead
// there), by its own path.
bool own_descriptor_folder(int folder) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
    char text[PATH_MAX];
    const ssize_t n = readlink(link, text, sizeof text - 1);
    if (n <= 0) return false;
    std::vector<std::string> parts;
    std::string part;
    for (ssize_t i = 0; i <= n; ++i) {
        if (i == n || text[i] == '/') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += text[i];
        }
    }
    const std::size_t k = parts.size();
    if (k < 2 || parts[k - 1] != "fd") return false;
    const std::string& owner = k >= 4 && parts[k - 3] == "task" ? parts[k - 4] : parts[k - 2];
    return owner == std::to_string(getpid());
}

// The descriptor of this process that the link `name` in `folder` stands
// for, when it names a regular file (`st` gets what it is); -1 otherwise.
int own_descriptor(int folder, const std::string& name, struct stat* st) {
    if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos) return -1;
    struct statfs fs;
    if (fstatfs(folder, &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC || !own_descriptor_folder(folder)) return -1;
    const int fd = std::atoi(name.c_str());
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) return -1;
    return fd;
}

// A link of /proc to a file that has been removed: its text is the old
// path with " (deleted)" after it, which names nothing to replace.
bool names_removed_file(int folder, const std::string& name, const std::string& text) {
    static const std::string kDeleted = " (deleted)";
    struct statfs fs;
    struct stat st;
    if (text.size() <= kDeleted.size() || text.compare(text.size() - kDeleted.size(), kDeleted.size(), kDeleted) != 0)
        return false;
    return fstatfs(folder, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC && fstatat(folder, name.c_str(), &st, 0) == 0 &&
           st.st_nlink == 0;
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
    int hops = 0;
    if (path == nullptr || !enter(AT_FDCWD, path, &hops, t)) {
        if (path == nullptr) errno = ENOENT;
        return false;
    }
    for (;;) {
        if (fstatat(t->folder.get(), t->leaf.c_str(), &t->st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return false;
            t->exists = false;
            return true;
        }
        if (!S_ISLNK(t->st.st_mode)) {
            t->exists = true;
            return true;
        }
        if (++hops > kMaxSymlinkHops) {
            errno = ELOOP;
            return false;
        }
        std::string text;
        if (!read_link(t->folder.get(), &text, t->leaf, t->st)) return false;
        struct stat object;
        const int descriptor = own_descriptor(t->folder.get(), t->leaf, &object);
        if (descriptor >= 0) {
            t->st = object;
            t->exists = true;
            t->descriptor = descriptor;
            return true;
        }
        if (names_removed_file(t->folder.get(), t->leaf, text)) {
            errno = ENOENT;
            return false;
        }
        if (is_kernel_link(t->folder.get(), t->leaf, text, &object)) {
            t->st = object;
            t->exists = true;
            t->kernel_link = true;
            return true;
        }
        if (!enter(t->folder.get(), text, &hops, t)) return false;
    }
}

}  // namespace ozu
