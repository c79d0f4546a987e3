#include "machine_limits.h"

#include "interleave.h"
#include "limit_memory.h"
#include "measure.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

namespace bench {

const char* const kReadFresh = "limit: read() into fresh memory";
const char* const kReadFreshHuge = "limit: read() into fresh huge pages";
const char* const kReadPrefaulted = "limit: read() into pre-faulted memory";
const char* const kMmapCopy = "limit: mmap of the file + copy";
const char* const kReadThreads2 = "limit: read() over 2 threads";
const char* const kReadThreads4 = "limit: read() over 4 threads";
const char* const kReadThreads8 = "limit: read() over 8 threads";
const char* const kReadThreads4Fresh = "limit: read() over 4 threads into fresh memory";
const char* const kWrite = "limit: write() to a new file";
const char* const kKeptSizeWrite = "limit: fallocate (size kept) + write() of 256 KiB calls to a new file";
const char* const kFallocWrite = "limit: fallocate + write() to a new file";

namespace {

// Calls of the size a buffered stream would make.
const std::size_t kStreamChunk = 256 * 1024;
// Calls of the size that fills the page cache fastest here (8000 x 6000:
// 1-bit, 8- and 24-bit files, against 256 KiB calls and one call of all).
const std::size_t kFastestChunk = 2 * 1024 * 1024;

// pread may return less than asked, so it is called again from where it stopped. End of file
// before `bytes` counts as a failure. Passing the offset instead of moving the file's position
// lets several threads share one descriptor.
bool pread_all(int fd, unsigned char* to, std::size_t bytes, off_t at) {
    std::size_t done = 0;
    while (done < bytes) {
        ssize_t n = pread(fd, to + done, bytes - done, at + static_cast<off_t>(done));
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool write_all(int fd, const unsigned char* from, std::size_t bytes, std::size_t chunk) {
    std::size_t done = 0;
    while (done < bytes) {
        ssize_t n = write(fd, from + done, std::min(chunk, bytes - done));
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// One warm-up and `runs` timed calls of `step`, which returns the seconds
// it took (its own setup and cleanup untimed), or a negative value on failure.
Figure timed(const char* name, int runs, const std::function<double()>& step) {
    Figure f;
    f.impl = name;
    std::vector<double> seconds;
    for (int i = 0; i <= runs; ++i) {
        double took = step();
        if (took < 0) {
            // Times already collected are dropped, so a figure comes from all its runs or carries
            // only the note.
            f.note = "failed";
            return f;
        }
        // Pass 0 is the warm-up: with `runs` 3 the step is called 4 times and 3 times are kept.
        if (i > 0) seconds.push_back(took);
    }
    take_times(seconds, &f);
    return f;
}

// The mapping is made inside the clock and its pages are faulted in by the copy, so both costs
// count. Unmapping comes after the clock has stopped.
double mmap_copy(const std::string& path, unsigned char* to, std::size_t bytes) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    double start = now();
    void* map = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) std::memcpy(to, map, bytes);
    double took = now() - start;
    if (map != MAP_FAILED) munmap(map, bytes);
    close(fd);
    return map != MAP_FAILED ? took : -1;
}

// Slices of whole pages, one a thread; the threads are started before the
// clock and released together; the time runs until the last one is done.
double threaded_read(const std::string& path, unsigned char* to, std::size_t bytes, unsigned threads) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const std::size_t page = 4096;
    // Rounded up to whole pages: 10000 bytes over 2 threads give 5000, rounded to 8192, so the
    // second thread reads the remaining 1808.
    std::size_t slice = (bytes / threads + page - 1) / page * page;
    std::atomic<bool> go(false);
    std::atomic<unsigned> ready(0);
    std::atomic<bool> ok(true);
    std::vector<double> finish(threads, 0);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&, t]() {
            // The clamps matter for small files: with 246 bytes and 4 threads, thread 0 reads
            // everything and the others start at 246 with nothing to read, which pread_all()
            // reports as success.
            std::size_t from = std::min(bytes, slice * t);
            std::size_t n = std::min(bytes - from, slice);
            ready.fetch_add(1);
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            if (!pread_all(fd, to + from, n, static_cast<off_t>(from))) ok = false;
            // Each thread writes its own element, and the joins below make all of them visible to
            // the caller.
            finish[t] = now();
        });
    while (ready.load() != threads) std::this_thread::yield();
    // Every worker has reported in by now, so starting threads is not timed. The release store
    // after this line pairs with the workers' acquire load, so no read begins before `start` is
    // taken.
    double start = now();
    go.store(true, std::memory_order_release);
    for (std::thread& t : pool) t.join();
    close(fd);
    // Counts to the latest finish time rather than to the end of the joins, which would add the
    // threads' own shutdown.
    return ok ? *std::max_element(finish.begin(), finish.end()) - start : -1;
}

void read_limits(const Workload& w, int runs, std::size_t bytes, std::vector<Figure>* out) {
    const std::string& file = w.file;
    auto fresh = [&](Pages pages) {
        return [&, pages]() {
            Region to(bytes, pages);
            return to.data() == nullptr ? -1 : read_into(file, to.data(), bytes);
        };
    };
    out->push_back(timed(kReadFresh, runs, fresh(Pages::kSmall)));
    out->push_back(timed(kReadFreshHuge, runs, fresh(Pages::kHuge)));
    Region warm(bytes, Pages::kPrefaulted);
    if (warm.data() == nullptr) return;
    unsigned char* to = warm.data();
    out->push_back(timed(kMmapCopy, runs, [&]() { return mmap_copy(file, to, bytes); }));
    const char* names[] = {kReadThreads2, kReadThreads4, kReadThreads8};
    unsigned counts[] = {2, 4, 8};
    for (int i = 0; i < 3; ++i)
        out->push_back(timed(names[i], runs, [&]() { return threaded_read(file, to, bytes, counts[i]); }));
}

}  // namespace

// Whether page faults are part of the time depends on the caller: with fresh memory at `to` the
// kernel faults the pages in during the read.
double read_into(const std::string& path, unsigned char* to, std::size_t bytes) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    double start = now();
    bool ok = pread_all(fd, to, bytes, 0);
    double took = now() - start;
    close(fd);
    return ok ? took : -1;
}

// Making the file and closing it are part of writing one (every writer's
// call does both); removing it is untimed, as for the writers.
double write_new(const std::string& path, const unsigned char* from, std::size_t bytes, WriteWay way) {
    unlink(path.c_str());
    double start = now();
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    // The size set at once: no write then grows the file (with the size
    // kept, every call does, which costs the 6 MB file about a tenth).
    if (way == WriteWay::fastest) fallocate(fd, 0, 0, static_cast<off_t>(bytes));
    if (way == WriteWay::kept_size) fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
    bool ok = write_all(fd, from, bytes, way == WriteWay::fastest ? kFastestChunk : kStreamChunk);
    ok = close(fd) == 0 && ok;
    double took = now() - start;
    unlink(path.c_str());
    return ok ? took : -1;
}

std::vector<Figure> measure_limits(const Workload& w, int runs, const std::string& tmp) {
    std::vector<Figure> figures;
    std::size_t bytes = static_cast<std::size_t>(w.file_bytes);
    if (w.direction == Direction::kRead) {
        read_limits(w, runs, bytes, &figures);
        return figures;
    }
    Region from(bytes, Pages::kPrefaulted);
    if (from.data() == nullptr) return figures;
    std::string path = tmp + "/limit-write.bin";
    figures.push_back(timed(kWrite, runs, [&]() { return write_new(path, from.data(), bytes, WriteWay::stream); }));
    figures.push_back(
        timed(kKeptSizeWrite, runs, [&]() { return write_new(path, from.data(), bytes, WriteWay::kept_size); }));
    return figures;
}

std::vector<Contender> judged_limits(const Workload& w, const std::string& tmp) {
    std::vector<Contender> list;
    const std::size_t bytes = static_cast<std::size_t>(w.file_bytes);
    Contender c;
    if (w.direction == Direction::kRead) {
        // What a reader that makes a new image can reach: its pages are
        // fresh (the kernel zeroes each as it is first touched) and the
        // threads touch them. Advised for huge pages, which the "off"
        // policy refuses.
        c.figure.impl = kReadThreads4Fresh;
        const std::string file = w.file;
        c.self_timed = [file, bytes]() {
            Region to(bytes, Pages::kHuge);
            return to.data() == nullptr ? -1 : threaded_read(file, to.data(), bytes, 4);
        };
        // The ceiling of a small read: one read() into memory already
        // there, no thread to start.
        auto warm = std::make_shared<Region>(bytes, Pages::kPrefaulted);
        if (warm->data() != nullptr) {
            Contender one;
            one.figure.impl = kReadPrefaulted;
            one.self_timed = [warm, file, bytes]() { return read_into(file, warm->data(), bytes); };
            list.push_back(std::move(one));
        }
    } else {
        auto from = std::make_shared<Region>(bytes, Pages::kPrefaulted);
        if (from->data() == nullptr) return list;
        c.figure.impl = kFallocWrite;
        const std::string path = tmp + "/limit-write.bin";
        c.self_timed = [from, path, bytes]() { return write_new(path, from->data(), bytes, WriteWay::fastest); };
    }
    list.push_back(std::move(c));
    return list;
}

}  // namespace bench
