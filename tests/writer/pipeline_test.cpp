// The row writers on their own: the two-thread pipeline for 8- and 24-bit
// rows and the 1-bit writer, with their progress schedules, cancellation,
// write failures on a stream that breaks on demand, and a worker that cannot
// be started. Every locked row must be released whatever happens.
#include "bmp_codec.h"
#include "failing_lock.h"
#include "progress_reset.h"
#include "status_recorder.h"
#include "test_support.h"
#include "write_worker_seam.h"
#include "writer_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace writer_test;
using ozu_test::LuaFixture;
using ozu_test::SeenLine;
using ozu_test::StderrCapture;

namespace {

typedef int (*RowWriter)(FILE*, BitmapBuffer*, progress_callback*);

struct Writer {
    const char* name;
    ImageFormat format;
    RowWriter write;
    bool pipelined;
    unsigned row_bytes(unsigned width) const {
        unsigned pixels = format == IF_RGB ? 3 * width : format == IF_Mono ? (width + 7) / 8 : width;
        return (pixels + 3) / 4 * 4;
    }
};

const Writer kWriters[] = {{"rgb", IF_RGB, write_RGB_data, true},
                           {"grey", IF_Gray, write_8BIT_data, true},
                           {"indexed", IF_Indexed, write_8BIT_data, true},
                           {"mono", IF_Mono, write_1BIT_data, false}};

// Stable test names: gtest would otherwise list the parameter's raw bytes.
void PrintTo(const Writer& w, std::ostream* os) { *os << w.name; }

std::vector<std::string> progress_lines(const std::vector<int>& values) {
    std::vector<std::string> lines;
    for (int v : values) lines.push_back("ToBMP:%" + std::to_string(v));
    return lines;
}

class Pipeline : public testing::TestWithParam<Writer> {
protected:
    void SetUp() override {
        recorder.cancel_on("");
        set_cancel_request(false);
        recorder.install(lua.L());
        ozu_test::forget_last_progress(lua.L());
        clear_seen();
    }
    void TearDown() override { set_cancel_request(false); }
    void clear_seen() { recorder.clear(); }
    std::vector<SeenLine> seen() const { return recorder.seen(); }
    std::vector<std::string> seen_texts() const { return recorder.texts(); }
    // What the host's CallBack saw: each line and whether it ran on the
    // test's own thread. A line may also raise the cancellation request.
    ozu_test::StatusRecorder recorder;
    LuaFixture lua;
};

// Rows done x 100 / height, reported each time it grew by 10; the lines show
// the value after the callback's double-precision range step (57 -> 56).
TEST_P(Pipeline, ProgressSchedules) {
    const Writer& w = GetParam();
    struct Case {
        unsigned height;
        std::vector<int> lines;
    };
    const Case cases[] = {{1, {100}},
                          {3, {33, 66, 100}},
                          {7, {14, 28, 42, 56, 71, 85, 100}},
                          {15, {13, 26, 40, 53, 66, 80, 93}},
                          {1000, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        SetUp();
        auto image = make_image(w.format, 6, c.height);
        progress_callback record(lua.L(), "ToBMP");
        FILE* f = tmpfile();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(w.write(f, image.get(), &record), 0);
        std::string bytes = stream_bytes(f);
        fclose(f);
        EXPECT_EQ(bytes.size(), static_cast<std::size_t>(w.row_bytes(6)) * c.height);
        EXPECT_EQ(seen_texts(), progress_lines(c.lines));
        // In the pipeline only the worker reports; the 1-bit writer reports itself.
        for (const SeenLine& l : seen()) EXPECT_EQ(l.main_thread, !w.pipelined) << l.text;
        EXPECT_EQ(image->LockedRows(), 0u);
    }
}

TEST_P(Pipeline, RowsBottomFirstWithPadding) {
    const Writer& w = GetParam();
    for (unsigned width : {1u, 4u, 5u, 6u, 9u}) {
        SCOPED_TRACE(width);
        auto image = make_image(w.format, width, 9);
        FILE* f = tmpfile();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(w.write(f, image.get(), nullptr), 0);
        std::string whole = expected_file(*image);
        EXPECT_EQ(stream_bytes(f), whole.substr(whole.size() - w.row_bytes(width) * 9));
        fclose(f);
    }
}

TEST_P(Pipeline, WithoutCallbackNothingIsReportedOrPolled) {
    const Writer& w = GetParam();
    set_cancel_request(true);
    auto image = make_image(w.format, 3, 40);
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(w.write(f, image.get(), nullptr), 0);
    EXPECT_EQ(stream_bytes(f).size(), w.row_bytes(3) * 40u);
    fclose(f);
    EXPECT_TRUE(seen().empty());
    EXPECT_TRUE(Canceled());  // the request was never looked at
    EXPECT_EQ(image->LockedRows(), 0u);
}

// A request raised before the write is seen at the first report (after 100
// of 1000 rows); one raised by a line's CallBack is seen at the next report.
// The rows after the report that saw it are not written.
TEST_P(Pipeline, CancelledWritesStopAtTheReportThatSawTheRequest) {
    const Writer& w = GetParam();
    struct Case {
        const char* name;
        const char* cancel_on;  // null: raised before the write
        unsigned rows_written;
        std::vector<int> lines;
    };
    const Case cases[] = {
        {"at the first report", nullptr, 100, {}},
        {"in the middle", "ToBMP:%40", 500, {10, 20, 30, 40}},
        {"at the last report, after every row", "ToBMP:%90", 1000, {10, 20, 30, 40, 50, 60, 70, 80, 90}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.cancel_on == nullptr) set_cancel_request(true);
        else recorder.cancel_on(c.cancel_on);
        auto image = make_image(w.format, 5, 1000);
        progress_callback record(lua.L(), "ToBMP");
        FILE* f = tmpfile();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(w.write(f, image.get(), &record), 1);
        EXPECT_EQ(stream_bytes(f).size(), w.row_bytes(5) * c.rows_written);
        fclose(f);
        EXPECT_EQ(seen_texts(), progress_lines(c.lines));
        EXPECT_FALSE(Canceled());  // consumed
        EXPECT_EQ(image->LockedRows(), 0u);
    }
}

// Images too big to be queued whole: the producer locks rows in groups, so
// a stop or a failed lock may leave it holding rows never queued. A
// cancellation still stops after the report that saw it, a lock failing in
// the middle of a group fails the write, and every row is released.
TEST_P(Pipeline, BigImagesStopAfterTheSameRowAndReleaseEveryRow) {
    const Writer& w = GetParam();
    if (!w.pipelined) return;
    const unsigned width = 1920, height = 800;  // over 1 MiB of rows in every format
    {
        SCOPED_TRACE("cancelled at %40");
        SetUp();
        recorder.cancel_on("ToBMP:%40");
        auto image = make_image(w.format, width, height);
        progress_callback record(lua.L(), "ToBMP");
        FILE* f = tmpfile();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(w.write(f, image.get(), &record), 1);
        EXPECT_EQ(stream_bytes(f).size(), std::size_t(w.row_bytes(width)) * (height / 2));
        fclose(f);
        EXPECT_EQ(seen_texts(), progress_lines({10, 20, 30, 40}));
        EXPECT_EQ(image->LockedRows(), 0u);
    }
    for (unsigned good : {height / 2 + 3, height - 2}) {
        SCOPED_TRACE(std::to_string(good) + " rows locked");
        SetUp();
        auto image = make_image(w.format, width, height);
        FILE* f = tmpfile();
        ASSERT_NE(f, nullptr);
        StderrCapture err;
        {
            ozu_test::FailingLocks failing(good);
            EXPECT_EQ(w.write(f, image.get(), nullptr), -1);
        }
        EXPECT_LE(stream_bytes(f).size(), std::size_t(w.row_bytes(width)) * good);
        fclose(f);
        EXPECT_EQ(err.text(), "Error:##err_write_file##\n");
        EXPECT_EQ(image->LockedRows(), 0u);
    }
}

// A stream that takes `budget` bytes: failing at the first row, at the
// padding of the first row, and in the middle of a tall image.
TEST_P(Pipeline, WriteFailuresReleaseEveryRow) {
    const Writer& w = GetParam();
    const unsigned width = 5, height = 3000;
    const unsigned pixels = w.format == IF_RGB ? 15 : w.format == IF_Mono ? 1 : 5;
    struct Case {
        std::size_t budget;
        std::vector<int> lines;
    };
    const Case cases[] = {{0, {}}, {pixels, {}}, {w.row_bytes(width) * 700u + 1, {10, 20}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.budget);
        clear_seen();
        auto image = make_image(w.format, width, height);
        progress_callback record(lua.L(), "ToBMP");
        FILE* f = failing_stream(c.budget);
        ASSERT_NE(f, nullptr);
        StderrCapture err;
        EXPECT_EQ(w.write(f, image.get(), &record), -1);
        fclose(f);
        // Every row writer reports its own failure, once.
        EXPECT_EQ(err.text(), "Error:##err_write_file##\n");
        EXPECT_EQ(seen_texts(), progress_lines(c.lines));
        EXPECT_EQ(image->LockedRows(), 0u);
    }
}

// Each write has its own queue and flags: a cancelled and a failed write
// leave nothing that the next one would find.
TEST_P(Pipeline, AnEarlierWriteDoesNotCarryOver) {
    const Writer& w = GetParam();
    auto image = make_image(w.format, 7, 300);
    set_cancel_request(true);
    progress_callback record(lua.L(), "ToBMP");
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(w.write(f, image.get(), &record), 1);
    fclose(f);
    f = failing_stream(10);
    ASSERT_NE(f, nullptr);
    {
        StderrCapture err;
        EXPECT_EQ(w.write(f, image.get(), nullptr), -1);
    }
    fclose(f);
    f = tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(w.write(f, image.get(), nullptr), 0);
    EXPECT_EQ(stream_bytes(f).size(), w.row_bytes(7) * 300u);
    fclose(f);
    EXPECT_EQ(image->LockedRows(), 0u);
}

// A host whose Lock answers null (it may, when no memory is left): at the
// bottom row, at the first row the producer locks and in the middle. The
// write fails, reported once, every row it did lock is released, and no
// progress line counts a row that was never locked. The 1-bit writer locks
// this image in one block, so only its first lock can fail.
TEST_P(Pipeline, LockFailuresReleaseEveryRow) {
    const Writer& w = GetParam();
    const unsigned height = 3000;
    for (unsigned good : {0u, 1u, height / 2}) {
        if (!w.pipelined && good > 0) continue;
        SCOPED_TRACE(std::to_string(good) + " rows locked");
        clear_seen();
        auto image = make_image(w.format, 5, height);
        progress_callback record(lua.L(), "ToBMP");
        FILE* f = tmpfile();
        ASSERT_NE(f, nullptr);
        StderrCapture err;
        {
            ozu_test::FailingLocks failing(good);
            EXPECT_EQ(w.write(f, image.get(), &record), -1);
        }
        fclose(f);
        EXPECT_EQ(err.text(), "Error:##err_write_file##\n");
        EXPECT_EQ(image->LockedRows(), 0u);
        const std::vector<std::string> lines = seen_texts();
        const std::vector<std::string> schedule = progress_lines({10, 20, 30, 40, 50});
        ASSERT_LE(lines.size(), good * 10 / height);
        EXPECT_TRUE(std::equal(lines.begin(), lines.end(), schedule.begin()));
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, Pipeline, testing::ValuesIn(kWriters),
                         [](const testing::TestParamInfo<Writer>& param) { return std::string(param.param.name); });

TEST(PipelineStart, WorkerThatCannotStartLeavesNothingLocked) {
    for (const Writer& w : kWriters) {
        if (!w.pipelined) continue;
        SCOPED_TRACE(w.name);
        auto image = make_image(w.format, 4, 50);
        FILE* f = tmpfile();
        ASSERT_NE(f, nullptr);
        ozu::fail_next_worker_start();
        {
            StderrCapture err;
            EXPECT_EQ(w.write(f, image.get(), nullptr), -1);
            EXPECT_EQ(err.text(), "Error:##err_write_file##\n");
        }
        EXPECT_EQ(stream_bytes(f).size(), 0u);
        EXPECT_EQ(image->LockedRows(), 0u);
        // The next write starts from a clean queue.
        rewind(f);
        EXPECT_EQ(w.write(f, image.get(), nullptr), 0);
        EXPECT_EQ(stream_bytes(f).size(), w.row_bytes(4) * 50u);
        fclose(f);
    }
}

}  // namespace

namespace {

// A CallBack that keeps the worker busy on every line, so the producer
// gets ahead of it as far as the queue lets it.
int slow_callback(lua_State*) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0;
}

struct QueueCase {
    const char* name;
    ImageFormat format;
    unsigned width;
    unsigned height;
    bool whole;  // small enough to be queued whole
};

// Whole: up to 4 MiB of rows (1920 x 1080 x 1 is 2 MB); the others are
// queued 512 kB at a time, so the producer waits for room while the worker
// sits in a CallBack, and must get it back.
const QueueCase kQueueCases[] = {{"rgb_640x480", IF_RGB, 640, 480, true},
                                 {"grey_640x480", IF_Gray, 640, 480, true},
                                 {"grey_1920x1080", IF_Gray, 1920, 1080, true},
                                 {"rgb_1500x1000", IF_RGB, 1500, 1000, false},
                                 {"grey_2400x1800", IF_Gray, 2400, 1800, false}};

}  // namespace

// Writes the image of `c` through its pipeline to a temporary stream, with
// the CallBack set in `lua`; `before()` runs just before the write,
// `check(f, image)` after it.
template <class Before, class Check>
void write_queue_case(LuaFixture& lua, const QueueCase& c, Before before, Check check) {
    ozu_test::forget_last_progress(lua.L());
    auto image = make_image(c.format, c.width, c.height);
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    progress_callback callback(lua.L(), "ToBMP");
    before();
    const RowWriter write = c.format == IF_RGB ? write_RGB_data : write_8BIT_data;
    EXPECT_EQ(write(f, image.get(), &callback), 0);
    check(f, *image);
    fclose(f);
}

TEST(PipelineQueue, SmallImagesAreQueuedWholeBigOnesWaitForRoom) {
    LuaFixture lua;
    lua_register(lua.L(), "CallBack", slow_callback);
    for (const QueueCase& c : kQueueCases) {
        SCOPED_TRACE(c.name);
        ozu::PipelineWaits before{};
        write_queue_case(
            lua, c, [&] { before = ozu::pipeline_waits(); },
            [&](FILE* f, const BitmapBuffer& image) {
                const unsigned long producer_waits = ozu::pipeline_waits().producer - before.producer;
                if (c.whole) EXPECT_EQ(producer_waits, 0u);
                else EXPECT_GT(producer_waits, 0u);  // ten 5 ms lines: the 512 kB fill up long before
                std::string whole = expected_file(image);
                const std::size_t pixels = c.format == IF_RGB ? 3 * c.width : c.width;
                const std::size_t row_bytes = (pixels + 3) / 4 * 4;
                EXPECT_TRUE(stream_bytes(f) == whole.substr(whole.size() - row_bytes * c.height));
                EXPECT_EQ(image.LockedRows(), 0u);
            });
    }
}

namespace {

// The processors the thread running the CallBack may run on, and those the
// calling thread (`g_caller`) may run on meanwhile, at its last line.
cpu_set_t g_worker_set;
cpu_set_t g_caller_set;
pid_t g_caller = 0;

int recording_callback(lua_State*) {
    sched_getaffinity(0, sizeof g_worker_set, &g_worker_set);
    sched_getaffinity(g_caller, sizeof g_caller_set, &g_caller_set);
    return 0;
}

// The calling thread runs on `set` while it lives, then on what it had.
class ThreadKeptTo {
public:
    explicit ThreadKeptTo(const cpu_set_t& set) {
        m_saved = sched_getaffinity(0, sizeof m_before, &m_before) == 0 && sched_setaffinity(0, sizeof set, &set) == 0;
    }
    ~ThreadKeptTo() {
        if (m_saved) sched_setaffinity(0, sizeof m_before, &m_before);
    }
    ThreadKeptTo(const ThreadKeptTo&) = delete;
    ThreadKeptTo& operator=(const ThreadKeptTo&) = delete;
    bool kept() const { return m_saved; }

private:
    cpu_set_t m_before;
    bool m_saved;
};

}  // namespace

// The host's code the worker runs (and whatever thread or process that code
// starts) may run wherever the caller may, and the caller (the host's
// interpreter thread) keeps the processors it has all through the write, a
// set of two of its own here, whatever the image's size.
TEST(PipelineStart, CallBackMayRunWhereTheCallerMayAndTheCallerKeepsItsSet) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one processor";
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &two);
            ++kept;
        }
    ThreadKeptTo caller(two);
    ASSERT_TRUE(caller.kept());
    g_caller = static_cast<pid_t>(syscall(SYS_gettid));
    LuaFixture lua;
    lua_register(lua.L(), "CallBack", recording_callback);
    for (const QueueCase& c : kQueueCases) {
        SCOPED_TRACE(c.name);
        write_queue_case(
            lua, c,
            [] {
                CPU_ZERO(&g_worker_set);
                CPU_ZERO(&g_caller_set);
            },
            [](FILE*, const BitmapBuffer&) {});
        cpu_set_t after;
        ASSERT_EQ(sched_getaffinity(0, sizeof after, &after), 0);
        EXPECT_TRUE(CPU_EQUAL(&after, &two));
        EXPECT_TRUE(CPU_EQUAL(&g_worker_set, &two));
        EXPECT_TRUE(CPU_EQUAL(&g_caller_set, &two));
    }
}
