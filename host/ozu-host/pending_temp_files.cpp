/*
 * Keeps a small table of open folder descriptors, one for each write being watched.
 * watch_destination fills a slot before the write starts and forget_destination empties it
 * afterwards. In between, remove_pending_temp_files can scan those folders and unlink names
 * carrying this process's pid. Opening the folder beforehand spares the handler any path
 * resolution or allocation.
 */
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
std::atomic<int> g_used{0};

const char kSuffix[] = ".tmp";

// The folder the plug-in writes `path` through: that of the link's target
// when the path is an existing link, else the path's own folder.
std::string destination_folder(const char* path) {
    // realpath fails when the file does not exist yet, the usual case for a new image. The text of
    // the path then decides: "out/a.bmp" gives "out", "a.bmp" gives "." and "/a.bmp" gives "/".
    char resolved[PATH_MAX];
    if (realpath(path, resolved) != nullptr) {
        std::string full(resolved);
        std::size_t slash = full.rfind('/');
        return slash == 0 ? "/" : full.substr(0, slash);
    }
    std::string given(path);
    std::size_t slash = given.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : given.substr(0, slash);
}

bool is_ours(const char* name, const char* prefix, std::size_t prefix_length) {
    std::size_t length = std::strlen(name);
    std::size_t suffix_length = sizeof kSuffix - 1;
    // Strictly longer, so something must stand between prefix and suffix: ".ozu-12-.tmp" is
    // refused.
    return length > prefix_length + suffix_length && std::strncmp(name, prefix, prefix_length) == 0 &&
           std::strcmp(name + length - suffix_length, kSuffix) == 0;
}

void remove_ours_in(int folder, const char* prefix, std::size_t prefix_length) {
    // getdents64 on a descriptor of our own: opendir would allocate.
    alignas(8) char buffer[4096];
    // The descriptor keeps its read position, so a second scan would otherwise start where the
    // last one ended.
    if (lseek(folder, 0, SEEK_SET) != 0) return;
    for (;;) {
        long n = syscall(SYS_getdents64, folder, buffer, sizeof buffer);
        if (n <= 0) return;
        for (long at = 0; at < n;) {
            struct linux_dirent64 {
                unsigned long long d_ino;
                long long d_off;
                unsigned short d_reclen;
                unsigned char d_type;
                char d_name[1];
            };
            const linux_dirent64* entry = reinterpret_cast<const linux_dirent64*>(buffer + at);
            if (is_ours(entry->d_name, prefix, prefix_length)) unlinkat(folder, entry->d_name, 0);
            // Records vary in length, so each one says where the next begins.
            at += entry->d_reclen;
        }
    }
}

}  // namespace

int watch_destination(const char* path) {
    int fd = open(destination_folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    for (int slot = 0; slot < kSlots; ++slot) {
        int expected = 0;
        // Slots hold fd + 1, so 0 is free.
        if (g_folders[slot].compare_exchange_strong(expected, fd + 1)) {
            g_used.fetch_add(1);
            return slot;
        }
    }
    close(fd);
    return -1;
}

void forget_destination(int slot) {
    if (slot < 0 || slot >= kSlots) return;
    // Emptied before the close, so a handler interrupting between the two finds no descriptor that
    // is already closed.
    int held = g_folders[slot].exchange(0);
    if (held != 0) {
        g_used.fetch_sub(1);
        close(held - 1);
    }
}

void remove_pending_temp_files() {
    if (g_used.load() == 0) return;
    char prefix[32];
    // Digits by hand: snprintf is not for signal handlers.
    char digits[16];
    int count = 0;
    // Digits come out lowest first and are copied back reversed: pid 4207 is stored as 7, 0, 2, 4
    // and gives ".ozu-4207-". The closing dash keeps pid 420 from matching files of 4207.
    for (long pid = static_cast<long>(getpid()); pid > 0 && count < 15; pid /= 10)
        digits[count++] = static_cast<char>('0' + pid % 10);
    std::size_t length = 0;
    for (const char* p = ".ozu-"; *p != '\0'; ++p) prefix[length++] = *p;
    while (count > 0) prefix[length++] = digits[--count];
    prefix[length++] = '-';
    prefix[length] = '\0';
    for (int slot = 0; slot < kSlots; ++slot) {
        int held = g_folders[slot].load();
        if (held != 0) remove_ours_in(held - 1, prefix, length);
    }
}

}  // namespace ozu_host
