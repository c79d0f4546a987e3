// The 1-bit writer on an image of many lock blocks (63 rows each): the same
// bytes, progress lines from the calling thread alone, no thread of its own,
// and every row released after a whole write, a cancellation in the middle
// of a block and a write that fails in the middle of one.
#include "bmp_codec.h"
#include "status_recorder.h"
#include "test_support.h"
#include "writer_helpers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

using namespace writer_test;
using ozu_test::LuaFixture;
using ozu_test::StatusRecorder;
using ozu_test::StderrCapture;

namespace {

struct Case {
    const char* name;
    std::string cancel_on;  // progress line that raises the cancellation request
    std::size_t budget;     // bytes the stream takes; 0 for a real file
    int result;
    unsigned rows_written;  // rows in the stream afterwards (real file only)
    int last_line;          // last progress value seen
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// 8200 pixels: 1025 bytes a row, 1028 with padding.
const unsigned kWidth = 8200, kHeight = 1100, kRow = 1028;

class MonoRows : public testing::TestWithParam<Case> {};

TEST_P(MonoRows, SameBytesLinesAndReleases) {
    const Case& c = GetParam();
    StatusRecorder lines;
    LuaFixture lua;
    lines.install(lua.L());
    ozu_test::forget_last_progress(lua.L());
    lines.clear();
    lines.cancel_on(c.cancel_on);
    set_cancel_request(false);

    auto image = make_image(IF_Mono, kWidth, kHeight);
    FILE* f = c.budget == 0 ? tmpfile() : failing_stream(c.budget);
    ASSERT_NE(f, nullptr);
    progress_callback record(lua.L(), "ToBMP");
    StderrCapture err;
    EXPECT_EQ(write_1BIT_data(f, image.get(), &record), c.result);
    // A failure is reported by the row writer itself, once.
    EXPECT_EQ(err.text(), c.result == -1 ? "Error:##err_write_file##\n" : "");
    if (c.budget == 0) {
        std::string whole = expected_file(*image);
        std::string rows = whole.substr(whole.size() - std::size_t(kRow) * kHeight);
        EXPECT_TRUE(stream_bytes(f) == rows.substr(0, std::size_t(kRow) * c.rows_written));
    }
    fclose(f);
    set_cancel_request(false);
    std::vector<std::string> seen = lines.texts();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "ToBMP:%" + std::to_string(c.last_line));
    EXPECT_TRUE(lines.all_on_main_thread());
    EXPECT_EQ(image->LockedRows(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Writes, MonoRows,
                         // A request raised at one report is seen at the next poll, the 50 % row.
                         testing::Values(Case{"whole", "", 0, 0, kHeight, 100},
                                         Case{"cancelled", "ToBMP:%40", 0, 1, kHeight / 2, 40},
                                         // Fails in the third tenth of the rows.
                                         Case{"failed", "", std::size_t(kRow) * kHeight / 4, -1, 0, 20}),
                         [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// A stream already holding bytes, as after the header: the rows are copied
// on into buffers of the stream's size, each written once full, on the
// calling thread alone (the stream's own bytes in front of the first). Small
// buffers make many writes, with rows across them and rows longer than one.
struct LongCase {
    const char* name;
    unsigned width, height;
    std::size_t buffer;
    std::string cancel_on;
    int result;
    unsigned rows_written;
    int last_line;
    std::size_t grows_to = 0;  // the file cannot grow past this many bytes; 0 for no limit
};

// A file that refuses to grow past `size` bytes (its writes then fail
// with EPERM), on a descriptor of its own as a real file is.
FILE* file_limited_to(std::size_t size) {
    int fd = memfd_create("mono-rows", MFD_ALLOW_SEALING | MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0 || fcntl(fd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK) != 0) {
        close(fd);
        return nullptr;
    }
    FILE* f = fdopen(fd, "w+");
    if (f == nullptr) close(fd);
    return f;
}

void PrintTo(const LongCase& c, std::ostream* os) { *os << c.name; }

class MonoRowsBuffered : public testing::TestWithParam<LongCase> {};

TEST_P(MonoRowsBuffered, SameBytesLinesAndReleases) {
    const LongCase& c = GetParam();
    StatusRecorder lines;
    LuaFixture lua;
    lines.install(lua.L());
    ozu_test::forget_last_progress(lua.L());
    lines.clear();
    lines.cancel_on(c.cancel_on);
    set_cancel_request(false);

    auto image = make_image(IF_Mono, c.width, c.height);
    // Made first: it flushes every stream, and the header must still be
    // waiting in this one's buffer, as after write_header.
    StderrCapture err;
    std::vector<char> buffer(c.buffer);
    FILE* f = c.grows_to == 0 ? tmpfile() : file_limited_to(c.grows_to);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(setvbuf(f, buffer.data(), _IOFBF, buffer.size()), 0);
    ASSERT_EQ(fwrite("HEAD", 1, 4, f), 4u);
    progress_callback record(lua.L(), "ToBMP");
    const int threads_before = ozu_test::thread_count();
    EXPECT_EQ(write_1BIT_data(f, image.get(), &record), c.result);
    // A failure is reported by the row writer itself, once.
    EXPECT_EQ(err.text(), c.result == -1 ? "Error:##err_write_file##\n" : "");
    // No thread besides the caller's while the rows went out (one that
    // ended meanwhile lowers the count, never raises it).
    EXPECT_LE(lines.most_threads(), threads_before);
    std::size_t row = (c.width + 31) / 32 * 4;
    std::string whole = expected_file(*image);
    std::string rows = whole.substr(whole.size() - row * c.height);
    if (c.grows_to == 0) {
        EXPECT_TRUE(stream_bytes(f) == "HEAD" + rows.substr(0, row * c.rows_written));
    }
    fclose(f);
    set_cancel_request(false);
    std::vector<std::string> seen = lines.texts();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "ToBMP:%" + std::to_string(c.last_line));
    EXPECT_TRUE(lines.all_on_main_thread());
    EXPECT_EQ(image->LockedRows(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, MonoRowsBuffered,
    testing::Values(LongCase{"small_buffer", 8200, 1100, 4096, "", 0, 1100, 100},
                    LongCase{"small_buffer_cancelled", 8200, 1100, 4096, "ToBMP:%40", 1, 550, 40},
                    // 5000-byte rows: most of each goes around the buffer.
                    LongCase{"rows_past_the_buffer", 40000, 200, 4096, "", 0, 200, 100},
                    LongCase{"stream_buffer", 8200, 4200, 256 * 1024, "", 0, 4200, 100},
                    LongCase{"stream_buffer_cancelled", 8200, 4200, 256 * 1024, "ToBMP:%40", 1, 2100, 40},
                    // The fourth 256 KiB buffer's write fails, before the 30 % line,
                    // which does not go out.
                    LongCase{"stream_buffer_write_fails", 8200, 4200, 256 * 1024, "", -1, 0, 20,
                             3 * 256 * 1024 + 100000},
                    // 250-byte rows (252 in the file).
                    LongCase{"short_rows", 2000, 3000, 4096, "", 0, 3000, 100},
                    LongCase{"short_rows_cancelled", 2000, 3000, 4096, "ToBMP:%40", 1, 1500, 40},
                    // Fails in the third tenth of the rows; the 30 % line does not go out.
                    LongCase{"short_rows_write_fails", 2000, 3000, 4096, "", -1, 0, 20, 252 * 3000 / 4},
                    // 511 and 512 bytes a row.
                    LongCase{"longest_copied_row", 4088, 2000, 4096, "", 0, 2000, 100},
                    LongCase{"shortest_gathered_row", 4096, 2000, 4096, "", 0, 2000, 100}),
    [](const testing::TestParamInfo<LongCase>& p) { return std::string(p.param.name); });

}  // namespace
