// Inputs that go on for ever or fall silent: streams whose data never ends,
// pipes and FIFOs whose writer stalls or comes late. A read stops where the
// image ends, reads what comes when it comes, and stays within reach of a
// request to stop while it waits.
#include "blocked_wait.h"
#include "bmp_builder.h"
#include "jpeg_stream.h"
#include "png_stream.h"
#include "program_run.h"
#include "read_rows.h"
#include "reader_test_util.h"
#include "stream_builder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

namespace ozu_test {
namespace {

// `head` once, then `tail` over and over: an input without an end as far as
// any reader can tell (it stops at `cap` bytes, so that a reader that does
// not stop ends all the same, and its test fails instead of hanging).
class EndlessStream {
public:
    EndlessStream(std::string head, std::string tail, uint64_t cap = uint64_t(1) << 30)
        : m_head(std::move(head)), m_tail(std::move(tail)), m_cap(cap) {
        cookie_io_functions_t io = {read_fn, nullptr, nullptr, close_fn};
        m_f = fopencookie(this, "rb", io);
    }
    ~EndlessStream() {
        if (m_f != nullptr) std::fclose(m_f);
    }
    EndlessStream(const EndlessStream&) = delete;
    EndlessStream& operator=(const EndlessStream&) = delete;
    FILE* get() const { return m_f; }
    // Bytes the reader has taken.
    uint64_t taken() const { return m_at; }

private:
    static ssize_t read_fn(void* cookie, char* to, size_t n) {
        EndlessStream* s = static_cast<EndlessStream*>(cookie);
        size_t given = 0;
        while (given < n && s->m_at < s->m_cap) {
            const uint64_t at = s->m_at;
            to[given++] = at < s->m_head.size() ? s->m_head[at] : s->m_tail[(at - s->m_head.size()) % s->m_tail.size()];
            ++s->m_at;
        }
        return static_cast<ssize_t>(given);
    }
    static int close_fn(void*) { return 0; }

    std::string m_head;
    std::string m_tail;
    uint64_t m_cap;
    uint64_t m_at = 0;
    FILE* m_f;
};

const uint64_t kOneChunk = uint64_t(64) << 10;

// Zero bytes are end-of-line escapes: once they have moved the position
// past the last row, nothing after them can reach the image, and the
// decoders read no further than the chunk they were in.
TEST(EndlessInput, RunLengthDataEndsWithTheLastRow) {
    struct Kind {
        const char* name;
        bool (*decode)(FILE*, BitmapBuffer*, progress_callback*, bool);
        ImageFormat format;
        std::string runs;
        std::string first_row;
    };
    const Kind kinds[] = {
        {"RLE8", read_data_RLE8, IF_Indexed, bytes({3, 7}), bytes({7, 7, 7, 0, 0, 0, 0, 0})},
        {"RLE4", read_data_RLE4, IF_Indexed, bytes({3, 0x12}), bytes({1, 2, 1, 0, 0, 0, 0, 0})},
        {"RLE24", read_data_RLE24, IF_RGB, bytes({1, 1, 2, 3}), bytes({3, 2, 1}) + std::string(21, '\0')},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        auto buffer = make_buffer(8, 8, k.format);
        EndlessStream in(k.runs, std::string(1, '\0'));
        EXPECT_TRUE(k.decode(in.get(), buffer.get(), nullptr, false));
        EXPECT_LE(in.taken(), kOneChunk);
        EXPECT_EQ(row_bytes(*buffer, 7), k.first_row);
        EXPECT_EQ(buffer->LockedRows(), 0u);
    }
}

// Deltas that move nowhere (00 02 00 00) never leave the row: the bytes
// taken are polled, and a request to stop ends the data (where it cuts a
// pair the answer is false, which the driver, seeing the request, reports
// as a cancelled read).
TEST(EndlessInput, DeltasThatMoveNowhereHeedARequestToStop) {
    LuaFixture lua;
    for (auto decode : {read_data_RLE8, read_data_RLE4}) {
        CancelScope scope;
        scope.request();
        auto buffer = make_buffer(8, 8, IF_Indexed);
        EndlessStream in(bytes({2, 5}), bytes({0, 2, 0, 0}));
        progress_callback record(lua.L(), "FromBMP");
        decode(in.get(), buffer.get(), &record, false);
        EXPECT_FALSE(record.keep_going);
        EXPECT_FALSE(scope.pending());
        EXPECT_LT(in.taken(), uint64_t(64) << 20);
        EXPECT_EQ(buffer->LockedRows(), 0u);
    }
}

// Segments (JPEG's APPn) and chunks (PNG's ancillary ones) before the
// image's data can go on for ever; their bytes are polled as they are read.
TEST(EndlessInput, SegmentsBeforeAnEmbeddedImageHeedARequestToStop) {
    LuaFixture lua;
    const std::string png_head =
        std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", bytes({0, 0, 0, 8, 0, 0, 0, 8, 8, 2, 0, 0, 0}));
    const std::string app15 = bytes({0xFF, 0xEF, 0x01, 0x00}) + std::string(254, '\0');
    for (bool png : {false, true}) {
        SCOPED_TRACE(png ? "PNG" : "JPEG");
        CancelScope scope;
        scope.request();
        progress_callback record(lua.L(), "FromBMP");
        ozu::ReadProgress polls(&record, 1);
        bool opened;
        ozu::StreamFailure why;
        uint64_t taken;
        if (png) {
            EndlessStream in(png_head, png_chunk("zzZz", std::string(1 << 20, '\0')));
            ozu::PngReader reader(in.get());
            opened = reader.open(&polls);
            why = reader.failure();
            taken = in.taken();
        } else {
            EndlessStream in(bytes({0xFF, 0xD8}), app15);
            ozu::JpegReader reader(in.get());
            opened = reader.open(&polls);
            why = reader.failure();
            taken = in.taken();
        }
        EXPECT_FALSE(opened);
        EXPECT_EQ(why, ozu::StreamFailure::kCancelled);
        EXPECT_FALSE(record.keep_going);
        EXPECT_LT(taken, uint64_t(64) << 20);
    }
}

// Bytes this process has read with read() and its kin so far.
uint64_t bytes_read_so_far() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

// `head`, then a hole up to `size` bytes (the rest of the file reads as
// zeros); false where the file system keeps no holes.
bool write_sparse(const std::string& path, const std::string& head, uint64_t size) {
    write_file(path, head);
    if (truncate(path.c_str(), static_cast<off_t>(size)) != 0) return false;
    struct stat st;
    return stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_blocks) * 512 < (uint64_t(1) << 30);
}

// Regular files whose size is all the work: an RLE file whose last row
// ends at once, followed by 8 GB of zeros, reads no more than a chunk of
// them; a PNG stream with 4 ancillary chunks of 2 GiB each before its image
// is polled as it is read, so a request to stop ends it. Both files are
// sparse (skipped where the scratch folder's file system keeps no holes).
TEST(EndlessInput, RegularFilesWhoseSizeIsTheWork) {
    TempDir dir;
    BmpFields rle;
    rle.compression = 1;
    rle.palette = grey_palette(256);
    rle.pixels = bytes({8, 9, 0, 0});
    if (!write_sparse(dir.file("rle.bmp"), build_bmp(rle), uint64_t(8) << 30)) GTEST_SKIP() << "no sparse files here";
    uint64_t before = bytes_read_so_far();
    ReadResult got = read_bmp_path(dir.file("rle.bmp"));
    EXPECT_EQ(got.code, 0) << got.errors;
    EXPECT_LT(bytes_read_so_far() - before, uint64_t(64) << 20);

    std::string png =
        std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", bytes({0, 0, 0, 8, 0, 0, 0, 8, 8, 2, 0, 0, 0}));
    const uint64_t chunk = 0x7FFFFFF0u;
    BmpFields wrapper;
    wrapper.bpp = 0;
    wrapper.compression = kCompressionPNG;
    wrapper.pixels = png;
    std::string file = build_bmp(wrapper);
    // Each chunk's length and type; the rest of the file (their data and
    // CRCs, which are wrong, as an ancillary chunk's may be) is a hole.
    const uint64_t first = file.size();
    const std::string headers = bytes({0x7F, 0xFF, 0xFF, 0xF0}) + "zzZz";
    file += headers;
    ASSERT_TRUE(write_sparse(dir.file("png.bmp"), file, first + 4 * (chunk + 12)));
    {
        std::FILE* f = std::fopen(dir.file("png.bmp").c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        for (int i = 1; i < 4; ++i) {
            ASSERT_EQ(fseeko(f, static_cast<off_t>(first + i * (chunk + 12)), SEEK_SET), 0);
            ASSERT_EQ(std::fwrite(headers.data(), 1, headers.size(), f), headers.size());
        }
        std::fclose(f);
    }
    LuaFixture lua;
    CancelScope scope;
    scope.request();
    progress_callback record(lua.L(), "FromBMP");
    before = bytes_read_so_far();
    got = read_bmp_path(dir.file("png.bmp"), &record);
    EXPECT_EQ(got.code, 1) << got.errors;
    EXPECT_FALSE(scope.pending());
    EXPECT_LT(bytes_read_so_far() - before, uint64_t(256) << 20);
}

pid_t this_thread() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Raises a request to stop once another thread of this process waits in a
// poll (a read of a pipe that has nothing for it), or gives up when the
// call is over without one.
class StopWhenWaiting {
public:
    explicit StopWhenWaiting(const std::atomic<bool>& done)
        : m_thread([this, &done] {
              const pid_t me = this_thread();
              m_saw_wait =
                  look_until([me] { return some_thread_polls(getpid(), me); }, [&done] { return done.load(); });
              set_cancel_request(true);
          }) {}
    ~StopWhenWaiting() {
        if (m_thread.joinable()) m_thread.join();
    }
    StopWhenWaiting(const StopWhenWaiting&) = delete;
    StopWhenWaiting& operator=(const StopWhenWaiting&) = delete;
    bool saw_wait() {
        if (m_thread.joinable()) m_thread.join();
        return m_saw_wait;
    }

private:
    bool m_saw_wait = false;
    std::thread m_thread;
};

std::string small_bmp() {
    BmpFields f;
    f.bpp = 24;
    f.width = 100;
    f.height = 30;
    f.pixels = std::string(stored_row_size(24, 100) * 30, '\x5a');
    return build_bmp(f);
}

// A FIFO nobody has opened for writing, and a pipe whose writer sent the
// start of a file and fell silent: the read waits for more, as cat would,
// until the host asks it to stop; FromBMP then answers FALSE, IsBMP false.
TEST(StalledInput, SilentWritersWaitUntilARequestToStop) {
    alarm(150);  // a read that cannot be stopped ends the test here
    WorkInTempDir work;
    const std::string fifo = work.dir().file("fifo.bmp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string start = small_bmp().substr(0, 1000);
    ASSERT_EQ(write(ends[1], start.data(), start.size()), static_cast<ssize_t>(start.size()));
    const std::string silent = "/dev/fd/" + std::to_string(ends[0]);
    LuaFixture lua;
    StderrCapture quiet;
    for (const std::string& path : {fifo, silent}) {
        SCOPED_TRACE(path);
        for (const char* call : {"FromBMP", "IsBMP"}) {
            SCOPED_TRACE(call);
            lua.clear_status_lines();
            std::atomic<bool> done(false);
            StopWhenWaiting stop(done);
            EXPECT_EQ(lua.run(std::string("answer = ") + call + "('" + path + "')"), "");
            done = true;
            EXPECT_TRUE(stop.saw_wait());
            lua_getglobal(lua.L(), "answer");
            if (std::strcmp(call, "FromBMP") == 0) {
                EXPECT_TRUE(lua_isnil(lua.L(), -1));
                EXPECT_EQ(lua.status_lines(), std::vector<std::string>{"FromBMP:FALSE"});
            } else {
                EXPECT_FALSE(lua_toboolean(lua.L(), -1));
            }
            lua_pop(lua.L(), 1);
            set_cancel_request(false);
        }
    }
    ::close(ends[0]);
    ::close(ends[1]);
    alarm(0);
}

// A FIFO whose writer opens it only once the read waits: the file it writes
// is read whole, as from a file.
TEST(StalledInput, FifoWriterThatComesLateIsRead) {
    alarm(150);
    TempDir dir;
    const std::string fifo = dir.file("late.bmp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string file = small_bmp();
    std::atomic<bool> done(false);
    std::thread writer([&] {
        const pid_t me = this_thread();
        if (!look_until([me] { return some_thread_polls(getpid(), me); }, [&done] { return done.load(); })) return;
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // the reader is there
        if (fd < 0) return;
        fcntl(fd, F_SETFL, 0);
        (void)!write(fd, file.data(), file.size());
        ::close(fd);
    });
    ReadResult got = read_bmp_path(fifo);
    done = true;
    writer.join();
    EXPECT_EQ(got.code, 0) << got.errors;
    ASSERT_NE(got.image, nullptr);
    EXPECT_EQ(row_bytes(*got.image, 0), std::string(300, '\x5a'));
    alarm(0);
}

// An RLE8 header followed by /dev/zero through a FIFO: the end-of-line
// escapes leave the image at its last row and the read ends there.
TEST(StalledInput, RunLengthFileFollowedByEndlessZerosEndsAtItsLastRow) {
    TempDir dir;
    const std::string fifo = dir.file("zeros.bmp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    BmpFields f;
    f.compression = 1;
    f.palette = grey_palette(256);
    f.pixels = bytes({8, 9});
    std::string header = build_bmp(f);
    write_file(dir.file("head"), header);
    StartedProgram feeder = start_program(
        {"/bin/sh", "-c", "{ cat \"$0\"; exec cat /dev/zero; } > \"$1\"", dir.file("head"), fifo}, {dir.path()});
    ReadResult got = read_bmp_path(fifo);
    EXPECT_EQ(got.code, 0) << got.errors;
    ASSERT_NE(got.image, nullptr);
    EXPECT_EQ(row_bytes(*got.image, 7), std::string(8, '\x09'));
    // The feeder ends once nobody reads.
    ProgramRun fed = finish_program(feeder);
    EXPECT_FALSE(fed.timed_out);
}

}  // namespace
}  // namespace ozu_test
