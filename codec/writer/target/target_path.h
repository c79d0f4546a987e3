// Where a write goes, as a folder descriptor and a name in that folder.
// Every later step (the temporary file, the rename, the checks) works
// relative to the folder, so a name that fits the system's limits stays
// usable however long the folder's own path is.
#ifndef OZU_TARGET_PATH_H
#define OZU_TARGET_PATH_H

#include <string>

#include <sys/stat.h>

namespace ozu {

// An owned file descriptor, closed once.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : m_fd(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    int get() const { return m_fd; }
    int release() {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes what is held, keeping errno as it was.
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

struct TargetPath {
    Fd folder;         // the folder the name lives in
    std::string leaf;  // the name in it, never empty and without a slash
    bool exists = false;
    struct stat st {};  // what the name is, when it exists (never a symlink...)
    // ...except a link of /proc that the kernel itself resolves to a pipe,
    // socket or device (/dev/stdout when standard output is a pipe): its
    // text ("pipe:[1234]") names nothing. Opened through the link.
    bool kernel_link = false;
    // A link of /proc that stands for a descriptor of this process naming a
    // regular file (/dev/stdout, /dev/fd/N, /proc/self/fd/N): that
    // descriptor. Its text names the file's path (or what it was before
    // the file was removed), but the path means the descriptor, its offset
    // and its O_APPEND, never the file at that path. -1 otherwise.
    int descriptor = -1;
};

// Finds the folder and the name of `path`, following symlinks as the system
// would, so that a link to a file replaces that file and keeps the link. A
// link found in a sticky folder that anyone may write (/tmp), whether it
// names the file or one of the folders on the way, is followed only when it
// belongs to us or to the folder's owner, the rule the kernel applies to
// its own lookups of the last component. False with errno set.
bool locate_target(const char* path, TargetPath* out);

}  // namespace ozu

#endif
