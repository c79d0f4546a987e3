// A destination whose filesystem has no room for the whole file: the write
// fails before any row is written (a file too small to be reserved, at its
// first write or flush that finds no room), and what was at the path stays. The
// small filesystem is a tmpfs mounted on the test's own folder, in a mount
// namespace of a fresh child process (writer_full_disk_child, so nothing
// outside the child sees it); where the system refuses that, the test is
// skipped.
#include "program_run.h"
#include "space_reserve.h"
#include "test_support.h"
#include "writer_helpers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace writer_test;
using ozu_test::read_file;
using ozu_test::TempDir;

namespace {

const int kSkip = 77;

TEST(SpaceReserve, NoRoomForTheFileFailsBeforeAnyRowAndKeepsTheOldFile) {
    TempDir dir, logs;
    std::string report = logs.file("report");
    ozu_test::ProgramRun child =
        ozu_test::run_program({OZU_FULL_DISK_CHILD, dir.path(), report}, {"", ozu_test::Output::merged});
    if (child.status == kSkip) GTEST_SKIP() << "cannot mount a private tmpfs here";
    ASSERT_EQ(child.status, 0) << child.out;
    std::string got = read_file(report);
    EXPECT_NE(got.find("run:\n"), std::string::npos) << got;
    // No progress line: not one row was written before the failure.
    EXPECT_EQ(count_of(got, "status:ToBMP:%"), 0) << got;
    EXPECT_NE(got.find("status:ToBMP:FAIL\n"), std::string::npos) << got;
    EXPECT_NE(got.find("old:precious old image\n"), std::string::npos) << got;
    EXPECT_EQ(count_of(got, "entry:"), 1) << got;
    EXPECT_NE(got.find("entry:dest.bmp\n"), std::string::npos) << got;
    const std::string& errors = child.out;
    EXPECT_EQ(count_of(errors, "Error:##err_write_file##"), 1) << errors;
    EXPECT_EQ(count_of(errors, "Error:"), 1) << errors;
}

// A file too small to be reserved fails on a full disk all the same: once,
// as a failed write, the old file kept and nothing left beside it (rows may
// have been reported before the failure).
TEST(SpaceReserve, NoRoomForASmallFileFailsTheWriteAndKeepsTheOldFile) {
    TempDir dir, logs;
    std::string report = logs.file("report");
    ozu_test::ProgramRun child =
        ozu_test::run_program({OZU_FULL_DISK_CHILD, dir.path(), report, "100"}, {"", ozu_test::Output::merged});
    if (child.status == kSkip) GTEST_SKIP() << "cannot mount a private tmpfs here";
    ASSERT_EQ(child.status, 0) << child.out;
    std::string got = read_file(report);
    EXPECT_NE(got.find("status:ToBMP:FAIL\n"), std::string::npos) << got;
    EXPECT_NE(got.find("old:precious old image\n"), std::string::npos) << got;
    EXPECT_EQ(count_of(got, "entry:"), 1) << got;
    EXPECT_NE(got.find("entry:dest.bmp\n"), std::string::npos) << got;
    EXPECT_EQ(count_of(child.out, "Error:##err_write_file##"), 1) << child.out;
    EXPECT_EQ(count_of(child.out, "Error:"), 1) << child.out;
}

// What needs no reservation, or cannot have one, is no error.
TEST(SpaceReserve, NothingToReserveIsNoError) {
    TempDir dir;
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    EXPECT_TRUE(ozu::reserve_space(pipe_fds[1], 1000));
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    int fd = ::open(dir.file("empty").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(ozu::reserve_space(fd, 0));
    EXPECT_TRUE(ozu::reserve_space(fd, ozu::kLeastReservedBytes));
    EXPECT_TRUE(ozu::reserve_new_file_space(fd, 0));
    EXPECT_TRUE(ozu::reserve_new_file_space(fd, ozu::kLeastReservedBytes));
    close(fd);
    // The reservation leaves the size alone.
    EXPECT_EQ(read_file(dir.file("empty")), "");
}

}  // namespace
