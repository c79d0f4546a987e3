// Rows of a big uncompressed image on up to four worker threads. The calling
// thread keeps a window of rows locked ahead, the workers claim rows a batch
// at a time and read their stored bytes, and the calling thread unlocks the
// rows in order and reports progress after each, as the one-thread loops
// do; while its next row is not in yet, it claims and reads rows as well.
// The window runs on past a progress report while the file stays as it was
// (FileWatch); once the host's callback has changed it, the rows past the
// report are read again and no row is read ahead of a report any more.
// Rows whose stored bytes are the buffer's (8-bit, and 24-bit once swapped
// in place) are read straight into the locked rows, one preadv a claim; the
// others through a worker's scratch area, converted while it is still in
// cache. pread, not a mapping: a file cut short under us is a short read,
// never a fault.
#include "row_workers.h"

#include "file_watch.h"
#include "io_vectors.h"
#include "locked_row.h"
#include "row_progress.h"
#include "row_schedule.h"
#include "scoped_thread.h"
#include "wake_signal.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace ozu {

namespace {

// Padding bytes a row read in place may have (a stored row is padded to 4).
const std::size_t kMaxPadding = 4;
// Polls before a waiting side goes to sleep. The calling thread is the one
// that bounds the read, so it polls for its next row a while; idle workers
// sleep soon, not to take a core (or a core's sibling) from it.
const int kCallerSpins = 2000;
const int kWorkerSpins = 200;

enum RowState : unsigned char { kPending = 0, kConverted = 1, kNotRead = 2 };

// What the calling thread and the workers share. Row k's copy and state sit
// in slot k % window; the calling thread reuses a slot only after it has
// unlocked the row before, so a slot has one row in flight at a time.
struct Shared {
    Shared(const RowJob& j, int file, off_t at, unsigned rows, unsigned claim)
        : job(j), fd(file), start(at), height(rows), per_claim(claim), window(rows) {}

    const RowJob& job;
    int fd;
    off_t start;
    unsigned height;
    unsigned per_claim;
    bool page_claims = false;  // claims end where a page of the rows ends (see claim_size)
    unsigned window;
    std::vector<unsigned char*> copies;  // written before `published` is raised
    std::unique_ptr<std::atomic<unsigned char>[]> state;
    std::atomic<unsigned> published{0};  // rows [0, published) are locked
    std::atomic<unsigned> claimed{0};    // rows [0, claimed) belong to a worker
    std::atomic<bool> stop{false};
    WakeSignal work{Spin{kWorkerSpins, 0}};  // workers wait for rows
    WakeSignal done{Spin{kCallerSpins, 0}};  // the calling thread waits for a row
};

// Reads up to `want` bytes at `at`; what came in (short at the file's end or
// on an error).
std::size_t read_at(int fd, unsigned char* to, std::size_t want, off_t at) {
    std::size_t got = 0;
    while (got < want) {
        ssize_t n = pread(fd, to + got, want - got, at + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// Rows of a claim from row c, with rows up to p locked (claim_rows); rows
// c .. p - 1 are published, so their copies are set.
unsigned claim_size(const Shared& s, unsigned c, unsigned p) {
    if (!s.page_claims) return claim_rows(s.per_claim, c, p, 0, 0, false);
    const std::size_t in_page = reinterpret_cast<std::uintptr_t>(s.copies[c % s.window]) % kImagePageBytes;
    return claim_rows(s.per_claim, c, p, s.job.buffer->Stride(), in_page, s.job.top_down);
}

// The next rows for a worker: false once every row is taken or the read
// stopped.
bool claim(Shared& s, unsigned* first, unsigned* count) {
    for (;;) {
        if (s.stop.load(std::memory_order_acquire)) return false;
        unsigned c = s.claimed.load(std::memory_order_acquire);
        if (c >= s.height) return false;
        unsigned p = s.published.load(std::memory_order_acquire);
        if (p <= c) {
            s.work.wait([&s, c]() {
                return s.stop.load(std::memory_order_acquire) || s.claimed.load(std::memory_order_acquire) != c ||
                       s.published.load(std::memory_order_acquire) > c;
            });
            continue;
        }
        unsigned n = claim_size(s, c, p);
        if (s.claimed.compare_exchange_weak(c, c + n, std::memory_order_acq_rel)) {
            if (c + n >= s.height) s.work.wake();  // the others may end
            *first = c;
            *count = n;
            return true;
        }
    }
}

// Reads up to `want` bytes at `at` into `iov` (which it uses up); what came
// in, as read_at.
std::size_t read_vectors_at(int fd, iovec* iov, int vectors, std::size_t want, off_t at) {
    std::size_t got = 0;
    while (got < want && vectors > 0) {
        ssize_t n = preadv(fd, iov, vectors, at + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        skip_vectors(iov, vectors, static_cast<std::size_t>(n));
    }
    return got;
}

// Rows [first, first + count): one read of exactly the bytes the one-thread
// loop would ask for, then each row converted or marked not read. A row
// read in place and not whole may hold part of its bytes; it is cleared
// before it goes back (WorkerRows::give_back).
void read_and_convert(Shared& s, unsigned char* scratch, unsigned first, unsigned count) {
    const RowJob& job = s.job;
    const bool last = first + count == s.height;
    const std::size_t want = job.stored * (count - 1) + (last ? job.need : job.stored);
    const off_t at = s.start + static_cast<off_t>(job.stored) * first;
    std::size_t got = 0;
    if (job.in_place == InPlace::kNo) {
        got = read_at(s.fd, scratch, want, at);
    } else {
        // The padding of every row lands in one throwaway area.
        unsigned char padding[kMaxPadding];
        iovec iov[kMaxVectors];
        int vectors = 0;
        for (unsigned i = 0; i < count; ++i) {
            iov[vectors++] = {s.copies[(first + i) % s.window], job.need};
            const std::size_t tail = (last && i + 1 == count ? job.need : job.stored) - job.need;
            if (tail > 0) iov[vectors++] = {padding, tail};
        }
        got = read_vectors_at(s.fd, iov, vectors, want, at);
    }
    for (unsigned i = 0; i < count; ++i) {
        const unsigned slot = (first + i) % s.window;
        const bool whole = got >= job.stored * i + job.need;
        if (whole && job.in_place == InPlace::kNo) job.convert(job.context, scratch + job.stored * i, s.copies[slot]);
        if (whole && job.in_place == InPlace::kConvert) job.convert(job.context, s.copies[slot], s.copies[slot]);
        s.state[slot].store(whole ? kConverted : kNotRead, std::memory_order_release);
    }
    s.done.wake();
}

// Scratch areas for the workers and the calling thread, in one mapping of
// their own without huge pages: on a heap that takes huge pages half a MiB
// of scratch could cost a whole fresh 2 MiB page of the read's memory.
class Scratch {
public:
    Scratch(unsigned areas, std::size_t bytes) : m_bytes(round_to_pages(bytes)), m_length(m_bytes * areas) {
        void* map = m_length == 0 ? MAP_FAILED
                                  : mmap(nullptr, m_length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) return;
        m_base = static_cast<unsigned char*>(map);
#ifdef MADV_NOHUGEPAGE
        madvise(map, m_length, MADV_NOHUGEPAGE);
#endif
    }
    ~Scratch() {
        if (m_base != nullptr) munmap(m_base, m_length);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    explicit operator bool() const { return m_base != nullptr; }
    unsigned char* area(unsigned i) const { return m_base + m_bytes * i; }

private:
    static std::size_t round_to_pages(std::size_t bytes) {
        const std::size_t page = 4096;
        return (bytes + page - 1) / page * page;
    }
    std::size_t m_bytes;
    std::size_t m_length;
    unsigned char* m_base = nullptr;
};

void work(Shared* s, unsigned char* scratch) {
    unsigned first = 0;
    unsigned count = 0;
    while (claim(*s, &first, &count)) read_and_convert(*s, scratch, first, count);
}

// The worker threads of one read, up to `count`, worker i on scratch area
// i + 1 (none for rows read in place); stopped and joined when it goes.
// With none running the calling thread reads every row itself (await_row).
class Crew {
public:
    Crew(Shared& s, unsigned count, const Scratch* scratch) : m_shared(s), m_count(count), m_scratch(scratch) {}
    ~Crew() { stop(); }
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;

    // Starts the workers the first time it is called.
    void start_once() {
        if (m_started) return;
        m_started = true;
        start();
    }
    // Tells the workers to end and joins them.
    void stop() {
        m_shared.stop.store(true, std::memory_order_release);
        m_shared.work.wake();
        m_threads.clear();
    }
    // The workers again, after stop().
    void restart() {
        m_shared.stop.store(false, std::memory_order_release);
        m_started = true;
        start();
    }

private:
    void start() {
        try {
            // Room first: a started thread is never left without its owner.
            m_threads.reserve(m_count);
        } catch (...) {
            return;
        }
        for (unsigned i = 0; i < m_count; ++i) {
            try {
                unsigned char* area = m_scratch != nullptr ? m_scratch->area(i + 1) : nullptr;
                m_threads.emplace_back(std::thread(work, &m_shared, area));
            } catch (...) {
                break;
            }
        }
    }

    Shared& m_shared;
    const unsigned m_count;
    const Scratch* const m_scratch;
    bool m_started = false;
    std::vector<ScopedThread<std::thread>> m_threads;
};

// Rows [0, rows) are out for the workers, which are started with the first
// ones: then a worker finds rows to read as soon as it runs, and this
// thread locks the rest of the window while the workers start.
void publish(Shared& s, Crew& crew, unsigned rows) {
    s.published.store(rows, std::memory_order_release);
    s.work.wake();
    crew.start_once();
}

// Whether row k, whose slot this thread is about to unlock, is converted;
// waits for it while there is nothing else to do. While rows are out that
// no worker has taken (the workers are busy or off their cores), this
// thread reads and converts the next claim of them itself rather than
// wait: false after it read rows other than k's, so that it unlocks,
// locks and hands out rows before it looks again.
bool await_row(Shared& s, unsigned k, unsigned char* scratch) {
    const unsigned slot = k % s.window;
    for (;;) {
        if (s.state[slot].load(std::memory_order_acquire) != kPending) return true;
        unsigned c = s.claimed.load(std::memory_order_acquire);
        // Only this thread hands out rows, so none come out while it waits.
        const unsigned p = s.published.load(std::memory_order_relaxed);
        if (c >= p) {
            s.done.wait([&s, slot]() { return s.state[slot].load(std::memory_order_acquire) != kPending; });
            continue;
        }
        const unsigned n = claim_size(s, c, p);
        if (s.claimed.compare_exchange_strong(c, c + n, std::memory_order_acq_rel)) {
            read_and_convert(s, scratch, c, n);
            if (c != k) return false;
        }
    }
}

// Rows [from, to), locked and maybe read by the workers, are to be read
// again: the workers are joined, what they put there is cleared, and they
// start over at `from` with the rows up to `out` handed out.
void read_again(Shared& s, Crew& crew, unsigned from, unsigned to, unsigned out) {
    crew.stop();
    for (unsigned k = from; k < to; ++k) s.state[k % s.window].store(kPending, std::memory_order_relaxed);
    s.claimed.store(from, std::memory_order_release);
    s.published.store(out, std::memory_order_release);
    crew.restart();
}

// The rows of a read as RowDriver sees them: the buffer's locks, the
// workers' claims, the progress reports and the file's watch.
class WorkerRows {
public:
    WorkerRows(Shared& s, Crew& crew, unsigned char* scratch)
        : m_s(s), m_crew(crew), m_scratch(scratch), m_progress(s.job.callback, s.height), m_watch(s.fd) {}

    bool lock(unsigned k) {
        unsigned char* row = m_s.job.buffer->Lock(buffer_row(k, m_s.height, m_s.job.top_down), 1);
        if (row == nullptr) return false;
        m_s.copies[k % m_s.window] = row;
        return true;
    }
    void publish(unsigned rows) { ozu::publish(m_s, m_crew, rows); }
    Awaited await(unsigned k) {
        if (!await_row(m_s, k, m_scratch)) return Awaited::kLater;
        return m_s.state[k % m_s.window].load(std::memory_order_acquire) == kNotRead ? Awaited::kNotRead
                                                                                     : Awaited::kReady;
    }
    void unlock(unsigned k) {
        const unsigned slot = k % m_s.window;
        m_s.state[slot].store(kPending, std::memory_order_relaxed);
        m_s.job.buffer->Unlock(m_s.copies[slot]);
    }
    uint64_t next_report() const { return m_progress.next_report(); }
    bool after_row(unsigned k) { return m_progress.after_row(k); }
    bool read_ahead() const { return m_watch.read_ahead(); }
    bool changed() { return m_watch.changed(); }
    void read_again(unsigned from, unsigned to, unsigned out) { ozu::read_again(m_s, m_crew, from, to, out); }

    // Rows locked past a failure or a stop go back unchanged, once no
    // worker writes into them any more: a read-only unlock leaves the image
    // as it was, whatever a worker read into the row (the buffer's promise,
    // also for a row it handed out itself).
    void give_back(unsigned from, unsigned to) {
        m_crew.stop();
        const BitmapBuffer* unchanged = m_s.job.buffer;
        for (unsigned k = from; k < to; ++k)
            unchanged->Unlock(static_cast<const unsigned char*>(m_s.copies[k % m_s.window]));
    }

private:
    Shared& m_s;
    Crew& m_crew;
    unsigned char* m_scratch;
    ReadProgress m_progress;
    FileWatch m_watch;
};

// The calling thread's part (RowDriver). A schedule that would wait for a
// row nobody reads fails the read instead of waiting for ever.
WorkerRead lock_unlock_report(Shared& s, Crew& crew, unsigned char* scratch) {
    WorkerRows rows(s, crew, scratch);
    RowDriver<WorkerRows> driver(rows, s.height, s.window, s.per_claim);
    const Driven result = driver.run();
    rows.give_back(driver.cursor().unlocked, driver.cursor().locked);
    return result == Driven::kDone || result == Driven::kStopped ? WorkerRead::kDone : WorkerRead::kFailed;
}

// Bytes of the stream's buffer, the file's next ones, copied into the front
// of `iov` (up to `want`); what was taken. The stream moves past them.
std::size_t take_held(FILE* f, iovec* iov, int vectors, std::size_t want) {
#ifdef __GLIBC__
    const std::ptrdiff_t held = f->_IO_read_end - f->_IO_read_ptr;
    std::size_t left = held > 0 ? std::min(static_cast<std::size_t>(held), want) : 0;
    std::size_t taken = 0;
    for (int i = 0; i < vectors && left > 0; ++i) {
        const std::size_t n = std::min(left, iov[i].iov_len);
        if (fread(iov[i].iov_base, 1, n, f) != n) break;
        taken += n;
        left -= n;
    }
    return taken;
#else
    (void)f;
    (void)iov;
    (void)vectors;
    (void)want;
    return 0;
#endif
}

bool regular_file(int fd) {
    struct stat st;
    return fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Whether the job's rows can be read straight into their locked rows: a
// stored row's first bytes are a buffer row's, its padding fits the
// throwaway area.
bool fits_in_place(const RowJob& job, std::size_t stride) {
    return job.in_place != InPlace::kNo && job.need != 0 && job.need <= stride && job.need <= job.stored &&
           job.stored - job.need <= kMaxPadding;
}

// Rows [k, k + n) of the buffer locked into `rows`; how many were, fewer
// when a lock failed.
unsigned lock_stretch(const RowJob& job, unsigned char** rows, unsigned k, unsigned n, unsigned height) {
    unsigned locked = 0;
    while (locked < n) {
        rows[locked] = job.buffer->Lock(buffer_row(k + locked, height, job.top_down), 1);
        if (rows[locked] == nullptr) break;
        ++locked;
    }
    return locked;
}

// The stored bytes of `locked` rows from row k, read into the rows (their
// padding into a throwaway area), `last` when they end with the image's
// last row: what came in. What the stream holds comes from it first.
std::size_t read_stretch(const RowJob& job, int fd, off_t start, unsigned char* const* rows, unsigned locked,
                         unsigned k, bool last) {
    iovec iov[kMaxVectors];
    unsigned char padding[kMaxPadding];
    int vectors = 0;
    for (unsigned i = 0; i < locked; ++i) {
        iov[vectors++] = {rows[i], job.need};
        const std::size_t tail = (last && i + 1 == locked ? job.need : job.stored) - job.need;
        if (tail > 0) iov[vectors++] = {padding, tail};
    }
    const std::size_t want = job.stored * (locked - 1) + (last ? job.need : job.stored);
    iovec* rest = iov;
    std::size_t got = take_held(job.f, rest, vectors, want);
    skip_vectors(rest, vectors, got);
    if (got < want)
        got += read_vectors_at(fd, rest, vectors, want - got, start + static_cast<off_t>(job.stored * k + got));
    return got;
}

// Rows [from, locked) of a stretch go back as created.
void give_back_cleared(const RowJob& job, unsigned char* const* rows, unsigned from, unsigned locked) {
    const BitmapBuffer* unchanged = job.buffer;
    for (unsigned j = from; j < locked; ++j) {
        std::memset(rows[j], 0, job.buffer->Stride());
        unchanged->Unlock(static_cast<const unsigned char*>(rows[j]));
    }
}

enum class Stretch { kStored, kCut, kStopped };

// The `locked` rows of a stretch from row k, `got` bytes of them read:
// converted, unlocked and reported in order; a row cut short and the rows
// after it go back as created, and so do the rows after a stop.
Stretch store_stretch(const RowJob& job, unsigned char* const* rows, unsigned locked, unsigned k, std::size_t got,
                      ReadProgress& progress) {
    for (unsigned i = 0; i < locked; ++i) {
        if (got < job.stored * i + job.need) {
            give_back_cleared(job, rows, i, locked);
            return Stretch::kCut;
        }
        if (job.in_place == InPlace::kConvert) job.convert(job.context, rows[i], rows[i]);
        job.buffer->Unlock(rows[i]);
        if (!progress.after_row(k + i)) {
            give_back_cleared(job, rows, i + 1, locked);
            return Stretch::kStopped;
        }
    }
    return Stretch::kStored;
}

std::atomic<std::size_t> g_worker_image_bytes{kWorkerImageBytes};
std::atomic<unsigned> g_max_row_workers{kMaxRowWorkers};
std::atomic<std::size_t> g_in_place_image_bytes{kInPlaceImageBytes};

}  // namespace

void set_worker_image_bytes(std::size_t bytes) {
    g_worker_image_bytes.store(bytes != 0 ? bytes : kWorkerImageBytes, std::memory_order_relaxed);
}

void set_in_place_image_bytes(std::size_t bytes) {
    g_in_place_image_bytes.store(bytes != 0 ? bytes : kInPlaceImageBytes, std::memory_order_relaxed);
}

void set_max_row_workers(unsigned count) {
    g_max_row_workers.store(std::min(count, kMaxRowWorkers), std::memory_order_relaxed);
}

WorkerRead read_rows_on_workers(const RowJob& job) {
    const unsigned height = job.buffer->Height();
    const std::size_t stride = job.buffer->Stride();
    if (job.stored == 0 || height < 2 || stride * height < g_worker_image_bytes.load(std::memory_order_relaxed))
        return WorkerRead::kNotTaken;
    const int fd = job.f != nullptr ? fileno(job.f) : -1;
    if (!regular_file(fd)) return WorkerRead::kNotTaken;
    const off_t start = ftello(job.f);
    if (start < 0) return WorkerRead::kNotTaken;

    const bool in_place = fits_in_place(job, stride);
    // Asked once: the answer costs three system calls.
    static const unsigned hardware = std::thread::hardware_concurrency();
    const WorkerShape shape = shape_workers(height, stride, job.stored, in_place, hardware, kMaxRowWorkers,
                                            g_max_row_workers.load(std::memory_order_relaxed));
    const unsigned per_claim = shape.per_claim;
    RowJob taken = job;
    if (!in_place) taken.in_place = InPlace::kNo;
    Shared s(taken, fd, start, height, per_claim);
    s.page_claims = in_place;
    s.window = shape.window;
    try {
        s.copies.assign(s.window, nullptr);
        s.state.reset(new std::atomic<unsigned char>[s.window]);
    } catch (...) {
        return WorkerRead::kNotTaken;
    }
    for (unsigned i = 0; i < s.window; ++i) s.state[i].store(kPending, std::memory_order_relaxed);

    const unsigned workers = shape.workers;
    std::unique_ptr<Scratch> scratch;
    if (!in_place) {
        scratch.reset(new (std::nothrow) Scratch(workers + 1, job.stored * per_claim));
        if (scratch == nullptr || !*scratch) return WorkerRead::kNotTaken;
    }
    Crew crew(s, workers, scratch.get());
    return lock_unlock_report(s, crew, scratch != nullptr ? scratch->area(0) : nullptr);
}

WorkerRead read_rows_in_place(const RowJob& job) {
    const unsigned height = job.buffer->Height();
    const int fd = job.f != nullptr ? fileno(job.f) : -1;
    if (height == 0 || fd < 0 || !fits_in_place(job, job.buffer->Stride()) ||
        job.buffer->Stride() * height < g_in_place_image_bytes.load(std::memory_order_relaxed))
        return WorkerRead::kNotTaken;
    const off_t start = ftello(job.f);
    if (start < 0) return WorkerRead::kNotTaken;

    unsigned char* rows[kMaxVectors / 2];
    ReadProgress progress(job.callback, height);
    for (unsigned k = 0; k < height;) {
        // The stretch: up to the next report's row, as StoredRows reads.
        const unsigned n = stretch_rows(k, height, kMaxVectors / 2, progress.next_report());
        const unsigned locked = lock_stretch(job, rows, k, n, height);
        // A row that cannot be locked fails where the row-by-row loop
        // fails: after the rows before it are stored.
        const bool lock_failed = locked < n;
        const std::size_t got =
            locked > 0 ? read_stretch(job, fd, start, rows, locked, k, !lock_failed && k + locked == height) : 0;
        const Stretch stored = store_stretch(job, rows, locked, k, got, progress);
        if (stored == Stretch::kCut || lock_failed) return WorkerRead::kFailed;
        if (stored == Stretch::kStopped) return WorkerRead::kDone;
        k += locked;
    }
    return WorkerRead::kDone;
}

}  // namespace ozu
