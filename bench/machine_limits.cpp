#include "machine_limits.h"

#include "measure.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace bench {

const char* const kReadFresh = "limit: read() into fresh memory";
const char* const kReadWarm = "limit: read() into warm memory";
const char* const kCopyFresh = "limit: memcpy into fresh memory";
const char* const kCopyHuge = "limit: memcpy into fresh huge pages";
const char* const kWrite = "limit: write() to a new file";

namespace {

const std::size_t kHuge = std::size_t(2) << 20;

// Fresh anonymous memory; `huge` aligns it and asks for huge pages.
struct Fresh {
    unsigned char* data = nullptr;
    void* map = MAP_FAILED;
    std::size_t length = 0;
    Fresh(std::size_t bytes, bool huge) {
        length = bytes + (huge ? kHuge : 0);
        map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) return;
        std::uintptr_t p = reinterpret_cast<std::uintptr_t>(map);
        if (huge) p = (p + kHuge - 1) / kHuge * kHuge;
        data = reinterpret_cast<unsigned char*>(p);
#ifdef MADV_HUGEPAGE
        madvise(map, length, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
#endif
    }
    ~Fresh() {
        if (map != MAP_FAILED) munmap(map, length);
    }
    Fresh(const Fresh&) = delete;
    Fresh& operator=(const Fresh&) = delete;
};

bool read_all(const std::string& path, unsigned char* to, std::size_t bytes) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < bytes) {
        ssize_t n = read(fd, to + done, bytes - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    close(fd);
    return done == bytes;
}

bool write_all(int fd, const unsigned char* from, std::size_t bytes) {
    std::size_t done = 0;
    while (done < bytes) {
        ssize_t n = write(fd, from + done, bytes - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

Figure named(const char* name) {
    Figure f;
    f.impl = name;
    return f;
}

// One timed step per run around fresh memory made and dropped untimed.
Figure time_fresh(const char* name, int runs, std::size_t bytes, bool huge,
                  bool (*step)(unsigned char* to, const void* ctx), const void* ctx) {
    Figure f = named(name);
    std::vector<double> seconds;
    for (int i = 0; i <= runs; ++i) {
        Fresh to(bytes, huge);
        if (to.data == nullptr) {
            f.note = "no memory";
            return f;
        }
        double start = now();
        bool ok = step(to.data, ctx);
        double took = now() - start;
        if (!ok) {
            f.note = "failed";
            return f;
        }
        if (i > 0) seconds.push_back(took);
    }
    take_times(seconds, &f);
    return f;
}

struct ReadCtx {
    const std::string* path;
    std::size_t bytes;
};
struct CopyCtx {
    const unsigned char* from;
    std::size_t bytes;
};

bool read_step(unsigned char* to, const void* ctx) {
    const ReadCtx* c = static_cast<const ReadCtx*>(ctx);
    return read_all(*c->path, to, c->bytes);
}

bool copy_step(unsigned char* to, const void* ctx) {
    const CopyCtx* c = static_cast<const CopyCtx*>(ctx);
    std::memcpy(to, c->from, c->bytes);
    return true;
}

}  // namespace

std::vector<Figure> measure_limits(const Workload& w, int runs, const std::string& tmp) {
    std::vector<Figure> figures;
    std::size_t bytes = static_cast<std::size_t>(w.file_bytes);
    std::vector<unsigned char> warm(bytes, 1);  // touched: warm memory
    if (w.direction == Direction::kRead) {
        ReadCtx rc{&w.file, bytes};
        figures.push_back(time_fresh(kReadFresh, runs, bytes, false, read_step, &rc));
        Figure f = named(kReadWarm);
        std::vector<double> seconds;
        bool ok = true;
        for (int i = 0; i <= runs && ok; ++i) {
            double start = now();
            ok = read_all(w.file, warm.data(), bytes);
            if (i > 0) seconds.push_back(now() - start);
        }
        if (ok) take_times(seconds, &f); else f.note = "failed";
        figures.push_back(f);
    }
    CopyCtx cc{warm.data(), bytes};
    figures.push_back(time_fresh(kCopyFresh, runs, bytes, false, copy_step, &cc));
    figures.push_back(time_fresh(kCopyHuge, runs, bytes, true, copy_step, &cc));
    if (w.direction == Direction::kWrite) {
        Figure f = named(kWrite);
        std::string path = tmp + "/limit-write.bin";
        std::vector<double> seconds;
        bool ok = true;
        for (int i = 0; i <= runs && ok; ++i) {
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0) {
                ok = false;
                break;
            }
            double start = now();
            ok = write_all(fd, warm.data(), bytes);
            double took = now() - start;
            close(fd);
            unlink(path.c_str());
            if (i > 0) seconds.push_back(took);
        }
        if (ok) take_times(seconds, &f); else f.note = "failed";
        figures.push_back(f);
    }
    return figures;
}

}  // namespace bench
