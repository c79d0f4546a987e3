#include "pending_temp_files.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ozu_host {

namespace {

// Writes nest only through CallBack, so a few slots are plenty.
const int kSlots = 16;
std::atomic<int> g_folders[kSlots] = {};
std::atomic<int> g_writes{0};  // under way, watched folder or not

const char kSuffix[] = ".tmp";

// An entry as getdents64 gives it (opendir would allocate).
struct linux_dirent64 {
    unsigned long long d_ino;
    long long d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

std::string folder_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The folder the plug-in writes `path` in: that of the file a link names,
// followed link by link as the plug-in does, also when the last one dangles
// (the new file is made where it points).
std::string destination_folder(const char* path) {
    const int kMaxLinks = 40;  // the system's own limit on a lookup
    std::string at(path);
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        char target[PATH_MAX];
        ssize_t length = readlink(at.c_str(), target, sizeof target - 1);
        if (length <= 0) break;
        target[length] = '\0';
        at = target[0] == '/' ? std::string(target) : folder_of(at) + "/" + target;
    }
    return folder_of(at);
}

bool is_ours(const char* name, const char* prefix, std::size_t prefix_length) {
    std::size_t length = std::strlen(name);
    std::size_t suffix_length = sizeof kSuffix - 1;
    return length > prefix_length + suffix_length && std::strncmp(name, prefix, prefix_length) == 0 &&
           std::strcmp(name + length - suffix_length, kSuffix) == 0;
}

// Each descriptor of this process that is one of our temporary files, by
// the full path the system keeps for it, wherever its folder is and whether
// or not that folder may be listed. False without /proc.
bool remove_ours_by_descriptor(const char* prefix, std::size_t prefix_length) {
    int fds = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fds < 0) return false;
    alignas(8) char buffer[4096];
    for (;;) {
        long n = syscall(SYS_getdents64, fds, buffer, sizeof buffer);
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            const linux_dirent64* entry = reinterpret_cast<const linux_dirent64*>(buffer + at);
            at += entry->d_reclen;
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
            char link[64] = "/proc/self/fd/";
            std::size_t length = std::strlen(link);
            for (const char* d = entry->d_name; *d != '\0' && length + 1 < sizeof link; ++d) link[length++] = *d;
            link[length] = '\0';
            char target[PATH_MAX];
            ssize_t got = readlink(link, target, sizeof target - 1);
            if (got <= 0) continue;
            target[got] = '\0';
            const char* slash = std::strrchr(target, '/');
            if (slash != nullptr && is_ours(slash + 1, prefix, prefix_length)) unlink(target);
        }
    }
    close(fds);
    return true;
}

void remove_ours_in(int folder, const char* prefix, std::size_t prefix_length) {
    // getdents64 on a descriptor of our own: opendir would allocate.
    alignas(8) char buffer[4096];
    if (lseek(folder, 0, SEEK_SET) != 0) return;
    for (;;) {
        long n = syscall(SYS_getdents64, folder, buffer, sizeof buffer);
        if (n <= 0) return;
        for (long at = 0; at < n;) {
            const linux_dirent64* entry = reinterpret_cast<const linux_dirent64*>(buffer + at);
            if (is_ours(entry->d_name, prefix, prefix_length)) unlinkat(folder, entry->d_name, 0);
            at += entry->d_reclen;
        }
    }
}

}  // namespace

int watch_destination(const char* path) {
    g_writes.fetch_add(1);
    // A folder we may not list (write and search only) is still covered by
    // the descriptors.
    int fd = open(destination_folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return kSlots;
    for (int slot = 0; slot < kSlots; ++slot) {
        int expected = 0;
        // Slots hold fd + 1, so 0 is free.
        if (g_folders[slot].compare_exchange_strong(expected, fd + 1)) return slot;
    }
    close(fd);
    return kSlots;
}

void forget_destination(int slot) {
    if (slot < 0 || slot > kSlots) return;
    g_writes.fetch_sub(1);
    if (slot == kSlots) return;
    int held = g_folders[slot].exchange(0);
    if (held != 0) close(held - 1);
}

void remove_pending_temp_files() {
    if (g_writes.load() == 0) return;
    char prefix[32];
    // Digits by hand: snprintf is not for signal handlers.
    char digits[16];
    int count = 0;
    for (long pid = static_cast<long>(getpid()); pid > 0 && count < 15; pid /= 10)
        digits[count++] = static_cast<char>('0' + pid % 10);
    std::size_t length = 0;
    for (const char* p = ".ozu-"; *p != '\0'; ++p) prefix[length++] = *p;
    while (count > 0) prefix[length++] = digits[--count];
    prefix[length++] = '-';
    prefix[length] = '\0';
    remove_ours_by_descriptor(prefix, length);
    // A file between its close and its rename has no descriptor left; the
    // folder shows it, where it may be listed.
    for (int slot = 0; slot < kSlots; ++slot) {
        int held = g_folders[slot].load();
        if (held != 0) remove_ours_in(held - 1, prefix, length);
    }
}

}  // namespace ozu_host
