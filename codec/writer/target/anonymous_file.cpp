#include "anonymous_file.h"

#include "temp_file_seam.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace ozu {

namespace {

const int kMaxNameAttempts = 100;
const mode_t kProbeMode = 0600;

// How this process gives an anonymous file a name, learnt on the first
// write: linkat of the descriptor itself needs a privilege
// (CAP_DAC_READ_SEARCH), the link of /proc/self/fd needs /proc.
enum Naming { kUnknown, kByDescriptor, kThroughProc, kRefused };
std::atomic<int> g_naming(kUnknown);
std::atomic<bool> g_named_only(false);

// Errors that say the way of naming is closed to this process, not that
// this folder is full or busy.
bool is_refusal(int error) {
    return error == EPERM || error == ENOENT || error == EACCES || error == EOPNOTSUPP || error == EXDEV ||
           error == EINVAL;
}

int link_through_proc(int fd, int folder, const char* name) {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, proc, folder, name, AT_SYMLINK_FOLLOW);
}

int link_once(int fd, int folder, const char* name) {
    if (g_naming.load(std::memory_order_relaxed) != kThroughProc) {
        if (linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0) {
            g_naming.store(kByDescriptor, std::memory_order_relaxed);
            return 0;
        }
        if (errno != ENOENT && errno != EPERM) return -1;
    }
    if (link_through_proc(fd, folder, name) != 0) return -1;
    g_naming.store(kThroughProc, std::memory_order_relaxed);
    return 0;
}

// Whether an anonymous file in `folder` can be named, tried once a process
// on a file of its own (named, then removed at once).
bool naming_works(int folder) {
    int naming = g_naming.load(std::memory_order_relaxed);
    if (naming != kUnknown) return naming != kRefused;
    Fd probe(openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kProbeMode));
    if (probe.get() < 0) return false;
    char name[64];
    if (!name_anonymous(probe.get(), folder, name, sizeof name)) {
        if (is_refusal(errno)) g_naming.store(kRefused, std::memory_order_relaxed);
        return false;
    }
    unlinkat(folder, name, 0);
    return true;
}

}  // namespace

void use_named_temp_files(bool named) { g_named_only = named; }

void make_temp_name(char* name, std::size_t size) {
    static std::atomic<unsigned> counter(0);
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long mix = static_cast<unsigned long long>(now.tv_nsec) ^
                             (static_cast<unsigned long long>(now.tv_sec) << 30) ^
                             (static_cast<unsigned long long>(counter.fetch_add(1)) << 20);
    std::snprintf(name, size, ".ozu-%ld-%llx.tmp", static_cast<long>(getpid()), mix);
}

Fd open_anonymous(int folder, mode_t mode) {
    if (g_named_only || g_naming.load(std::memory_order_relaxed) == kRefused) return Fd();
    // EISDIR from a kernel without O_TMPFILE, EOPNOTSUPP from a file system
    // without it; any other error the named file meets as well and reports.
    Fd fd(openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC | O_NOCTTY, mode));
    if (fd.get() < 0 || !naming_works(folder)) return Fd();
    return fd;
}

bool link_anonymous(int fd, int folder, const char* name) { return link_once(fd, folder, name) == 0; }

bool name_anonymous(int fd, int folder, char* name, std::size_t size) {
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        make_temp_name(name, size);
        if (link_once(fd, folder, name) == 0) return true;
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

}  // namespace ozu
