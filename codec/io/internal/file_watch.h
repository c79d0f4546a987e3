// Whether rows past a progress report may be read before it. The host's
// callback runs at every report and may change the file; the rows after it
// must then show the change, as they do when read after the report. A
// change moves the file's size or modification time, so a look after each
// report tells. A file modified so recently that a change now could leave
// its time as it is (file times come from a clock that ticks in steps, on
// some file systems of seconds) is read up to each report only, as is the
// rest of a file once it has changed.
#ifndef OZU_FILE_WATCH_H
#define OZU_FILE_WATCH_H

#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>

#include <cstdint>

namespace ozu {

class FileWatch {
public:
    // With no descriptor (-1) nothing is read ahead and nothing looked at.
    explicit FileWatch(int fd) : m_fd(fd) { m_ahead = fd >= 0 && look(&m_seen) && settled(fd, m_seen); }
    bool read_ahead() const { return m_ahead; }
    // After a report: true when rows read ahead of it may be stale (the
    // file changed); from then on nothing is read ahead.
    bool changed() {
        if (!m_ahead) return false;
        struct stat now;
        if (look(&now) && same(now, m_seen)) return false;
        m_ahead = false;
        return true;
    }

private:
    bool look(struct stat* st) const { return fstat(m_fd, st) == 0; }
    static bool same_time(const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    }
    static bool same(const struct stat& a, const struct stat& b) {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
               same_time(a.st_mtim, b.st_mtim) && same_time(a.st_ctim, b.st_ctim);
    }
    // How long ago the last change must lie: on the file systems that keep
    // nanoseconds a file's time is the kernel's clock of the last tick (a
    // few milliseconds at most); elsewhere, and for a time of whole seconds
    // (ext4 with small inodes keeps no more), longer than the coarsest file
    // times in use (FAT keeps 2 s).
    static int64_t settle_ns(int fd, const struct stat& st) {
        const int64_t fine = 50 * 1000 * 1000;
        const int64_t coarse = int64_t(3) * 1000 * 1000 * 1000;
        struct statfs fs;
        if (st.st_mtim.tv_nsec == 0 || fstatfs(fd, &fs) != 0) return coarse;
        switch (static_cast<uint32_t>(fs.f_type)) {
        case 0xEF53u:      // ext2, ext3, ext4
        case 0x58465342u:  // XFS
        case 0x9123683Eu:  // Btrfs
        case 0x01021994u:  // tmpfs
        case 0xF2F52010u:  // F2FS
            return fine;
        default: return coarse;
        }
    }
    static bool settled(int fd, const struct stat& st) {
        timespec now;
        if (clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
        // Every change of the bytes moves the modification time.
        const int64_t age = (int64_t(now.tv_sec) - st.st_mtim.tv_sec) * 1000000000 + (now.tv_nsec - st.st_mtim.tv_nsec);
        return age > settle_ns(fd, st);
    }

    int m_fd;
    struct stat m_seen;
    bool m_ahead = false;
};

}  // namespace ozu

#endif
