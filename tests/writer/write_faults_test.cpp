// Real write faults, each in a process of its own (the fault child,
// started afresh, so this process's threads do not matter): a file-size
// limit reached in the middle of the rows or only at the last flush, and
// destinations an unprivileged user may not write. The old destination
// must come through every one of them unharmed.
#include "program_run.h"
#include "test_support.h"
#include "writer_helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace writer_test;
using ozu_test::Output;
using ozu_test::ProgramRun;
using ozu_test::read_file;
using ozu_test::run_program;
using ozu_test::TempDir;
using ozu_test::write_file;

namespace {

typedef std::vector<std::string> Lines;

// The fault child's exit code and what it wrote to its standard error.
ProgramRun in_child(const std::string& mode, ImageFormat format, unsigned width, unsigned height,
                    const std::string& dest, const std::string& limit = "") {
    Lines argv = {OZU_FAULT_CHILD, mode, std::to_string(format), std::to_string(width), std::to_string(height), dest};
    if (!limit.empty()) argv.push_back(limit);
    return run_program(argv, {"", Output::merged});
}

struct LimitCase {
    const char* name;
    ImageFormat format;
    unsigned width, height;
    unsigned long long limit;
    int write_errors;  // "##err_write_file##" lines expected; 0: the file fits and is written
};

class WriterFileSizeLimit : public testing::TestWithParam<LimitCase> {};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

TEST_P(WriterFileSizeLimit, FailsAndKeepsTheOldDestinationOrWritesWhatFits) {
    const LimitCase& c = GetParam();
    TempDir dir;
    std::string dest = dir.file("dest.bmp");
    write_file(dest, "precious old image");
    ProgramRun run = in_child("script", c.format, c.width, c.height, dest, std::to_string(c.limit));
    EXPECT_EQ(count_of(run.out, "Error:##err_write_file##"), c.write_errors) << run.out;
    EXPECT_EQ(count_of(run.out, "Error:"), c.write_errors) << run.out;
    if (c.write_errors == 0) {
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(read_file(dest), expected_file(*make_image(c.format, c.width, c.height)));
    } else {
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_EQ(read_file(dest), "precious old image");
    }
    EXPECT_EQ(folder_entries(dir.path()), Lines{"dest.bmp"});
}

INSTANTIATE_TEST_SUITE_P(Writes, WriterFileSizeLimit,
                         testing::Values(
                             // Rows fail in the middle: the worker reports (the 1-bit rows through the driver), once.
                             LimitCase{"rgb_rows", IF_RGB, 1001, 700, 900 * 1024, 1},
                             LimitCase{"grey_rows", IF_Gray, 1001, 2000, 900 * 1024, 1},
                             LimitCase{"indexed_rows", IF_Indexed, 1001, 2000, 900 * 1024, 1},
                             LimitCase{"mono_rows", IF_Mono, 8001, 2000, 900 * 1024, 1},
                             LimitCase{"mono_rows_long", IF_Mono, 8001, 4400, 2 * 1024 * 1024, 1},
                             // Everything fits the stream's buffer: the failure shows only at the last flush.
                             LimitCase{"rgb_flush", IF_RGB, 100, 100, 20 * 1024, 1},
                             LimitCase{"mono_flush", IF_Mono, 100, 100, 1000, 1},
                             // Rows written straight from their locks: the failure in the last
                             // write after the rows, past one flush or with everything in it.
                             LimitCase{"rgb_wide_last_write", IF_RGB, 1001, 100, 280 * 1024, 1},
                             LimitCase{"rgb_wide_flush", IF_RGB, 1001, 50, 100 * 1024, 1},
                             LimitCase{"mono_wide_flush", IF_Mono, 8001, 100, 10 * 1024, 1},
                             // One byte short of the whole file, and the whole file exactly.
                             LimitCase{"grey_one_short", IF_Gray, 30, 30, 1078 + 32 * 30 - 1, 1},
                             LimitCase{"grey_exact", IF_Gray, 30, 30, 1078 + 32 * 30, 0},
                             LimitCase{"grey_wide_one_short", IF_Gray, 600, 30, 1078 + 600 * 30 - 1, 1},
                             LimitCase{"grey_wide_exact", IF_Gray, 600, 30, 1078 + 600 * 30, 0}),
                         [](const testing::TestParamInfo<LimitCase>& param) { return std::string(param.param.name); });

// What an unprivileged user may not write. As root the child gives up its
// privileges first; permissions mean nothing to root.
TEST(Permissions, UnwritableDestinationsAreLeftUntouched) {
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    mkdir(dir.file("open").c_str(), 0777);
    chmod(dir.file("open").c_str(), 0777);
    mkdir(dir.file("closed").c_str(), 0755);
    write_file(dir.file("open/protected.bmp"), "protected");
    chmod(dir.file("open/protected.bmp").c_str(), 0444);
    write_file(dir.file("closed/writable.bmp"), "writable");
    chmod(dir.file("closed/writable.bmp").c_str(), 0666);
    chmod(dir.file("closed").c_str(), 0555);

    struct Case {
        const char* path;
    };
    const Case cases[] = {{"open/protected.bmp"}, {"closed/writable.bmp"}, {"closed/new.bmp"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ProgramRun run = in_child("nobody", IF_RGB, 9, 9, dir.file(c.path));
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_EQ(run.out, std::string("Error:##err_open_file## \"") + strerror(EACCES) + "\"\n");
    }
    EXPECT_EQ(read_file(dir.file("open/protected.bmp")), "protected");
    EXPECT_EQ(read_file(dir.file("closed/writable.bmp")), "writable");
    EXPECT_EQ(mode_of(dir.file("open/protected.bmp")), 0444u);
    EXPECT_EQ(folder_entries(dir.file("open")), Lines{"protected.bmp"});
    EXPECT_EQ(folder_entries(dir.file("closed")), Lines{"writable.bmp"});
}

}  // namespace
