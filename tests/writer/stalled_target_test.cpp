// Writes to a FIFO whose reader stops reading: every format's rows (the
// pipeline's worker, the 1-bit writer, the last bytes the stream flushes at
// the end) wait within reach of cancellation, and a request to stop ends
// the write as a cancelled one.
#include "blocked_wait.h"
#include "bmp_codec.h"
#include "output_capture.h"
#include "scratch_folder.h"
#include "writer_helpers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace writer_test {
namespace {

using ozu_test::look_until;
using ozu_test::LuaFixture;
using ozu_test::some_thread_polls;
using ozu_test::StderrCapture;
using ozu_test::WorkInTempDir;

pid_t this_thread() { return static_cast<pid_t>(syscall(SYS_gettid)); }

struct Stalled {
    const char* name;
    ImageFormat format;
    unsigned width;
    unsigned height;
};

TEST(StalledTarget, ReaderThatStopsReadingIsCancellable) {
    alarm(150);  // a write that cannot be stopped ends the test here
    // Rows far past what a pipe holds, and rows that all fit the stream's
    // buffer, so that only its last flush waits.
    const Stalled cases[] = {
        {"24-bit rows", IF_RGB, 1000, 600},           {"8-bit rows", IF_Gray, 1000, 600},
        {"1-bit rows", IF_Mono, 4000, 1000},          {"24-bit, the last flush", IF_RGB, 200, 150},
        {"8-bit, the last flush", IF_Gray, 300, 300},
    };
    WorkInTempDir work;
    LuaFixture lua;
    for (const Stalled& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fifo = work.dir().file("fifo.bmp");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // A reader that is there and never reads.
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        auto image = make_image(c.format, c.width, c.height);
        std::atomic<bool> done(false);
        bool saw_wait = false;
        std::thread stop([&] {
            const pid_t me = this_thread();
            saw_wait = look_until([me] { return some_thread_polls(getpid(), me); }, [&done] { return done.load(); });
            set_cancel_request(true);
        });
        progress_callback record(lua.L(), "ToBMP");
        StderrCapture err;
        const int result = write_BMP_file(const_cast<char*>(fifo.c_str()), image.get(), &record);
        done = true;
        stop.join();
        EXPECT_TRUE(saw_wait);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(err.text(), "");
        EXPECT_EQ(image->LockedRows(), 0u);
        set_cancel_request(false);
        ::close(reader);
        ASSERT_EQ(unlink(fifo.c_str()), 0);
    }
    alarm(0);
}

// A reader that reads slowly, by bits, gets every byte: the waits end when
// there is room again.
TEST(StalledTarget, SlowReaderGetsTheWholeFile) {
    WorkInTempDir work;
    LuaFixture lua;
    for (ImageFormat format : {IF_RGB, IF_Gray, IF_Mono}) {
        SCOPED_TRACE(format);
        const std::string fifo = work.dir().file("slow.bmp");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        auto image = make_image(format, 700, 500);
        std::string got;
        std::atomic<bool> done(false);
        std::thread drain([&] {
            const pid_t me = this_thread();
            char bytes[1000];
            for (;;) {
                // Only once the writer waits for room, a little at a time.
                look_until([me] { return some_thread_polls(getpid(), me); }, [&done] { return done.load(); });
                const ssize_t n = read(reader, bytes, sizeof bytes);
                if (n > 0) got.append(bytes, static_cast<std::size_t>(n));
                if (n <= 0 && done) break;
            }
        });
        progress_callback record(lua.L(), "ToBMP");
        EXPECT_EQ(write_BMP_file(const_cast<char*>(fifo.c_str()), image.get(), &record), 0);
        done = true;
        drain.join();
        EXPECT_TRUE(got == expected_file(*image)) << got.size() << " bytes";
        ::close(reader);
        ASSERT_EQ(unlink(fifo.c_str()), 0);
    }
}

}  // namespace
}  // namespace writer_test
