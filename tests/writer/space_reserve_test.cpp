// A destination whose filesystem has no room for the whole file: the write
// fails before any row is written, and what was at the path stays. The
// small filesystem is a tmpfs mounted on the test's own folder, in a mount
// namespace of a child process of its own (so nothing outside the child
// sees it); where the system refuses that, the test is skipped.
#include "LBitmap.h"
#include "bmp_codec.h"
#include "space_reserve.h"
#include "test_support.h"
#include "writer_helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace writer_test;
using ozu_test::LuaFixture;
using ozu_test::TempDir;
using ozu_test::read_file;
using ozu_test::write_file;

namespace {

const int kSkip = 77;

// In the child: a 256 KiB tmpfs on `folder`, then ToBMP of an image of
// about 1 MiB into `folder`/dest.bmp, which already holds a small file. The
// status lines and what is left go to `report` (outside the tmpfs).
int full_disk_child(const std::string& folder, const std::string& report) {
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("ozu-test", folder.c_str(), "tmpfs", 0, "size=256k") != 0)
        return kSkip;
    std::string dest = folder + "/dest.bmp";
    write_file(dest, "precious old image");
    std::ofstream out(report);
    {
        LuaFixture lua;
        push_image(lua.L(), make_image(IF_RGB, 600, 600));
        lua_setglobal(lua.L(), "img");
        lua_pushstring(lua.L(), dest.c_str());
        lua_setglobal(lua.L(), "path");
        out << "run:" << lua.run("r = ToBMP(img, path)") << "\n";
        for (const std::string& line : lua.status_lines()) out << "status:" << line << "\n";
    }
    out << "old:" << read_file(dest) << "\n";
    for (const std::string& name : folder_entries(folder)) out << "entry:" << name << "\n";
    out.close();
    umount(folder.c_str());
    return 0;
}

TEST(SpaceReserve, NoRoomForTheFileFailsBeforeAnyRowAndKeepsTheOldFile) {
    TempDir dir, logs;
    std::string report = logs.file("report");
    std::string err = logs.file("stderr");
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        alarm(60);  // guards against a hang, not a speed limit
        int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) dup2(fd, 2);
        int code = full_disk_child(dir.path(), report);
        fflush(nullptr);
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kSkip) GTEST_SKIP() << "cannot mount a private tmpfs here";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::string got = read_file(report);
    EXPECT_NE(got.find("run:\n"), std::string::npos) << got;
    // No progress line: not one row was written before the failure.
    EXPECT_EQ(count_of(got, "status:ToBMP:%"), 0) << got;
    EXPECT_NE(got.find("status:ToBMP:FAIL\n"), std::string::npos) << got;
    EXPECT_NE(got.find("old:precious old image\n"), std::string::npos) << got;
    EXPECT_EQ(count_of(got, "entry:"), 1) << got;
    EXPECT_NE(got.find("entry:dest.bmp\n"), std::string::npos) << got;
    std::string errors = read_file(err);
    EXPECT_EQ(count_of(errors, "Error:##err_write_file##"), 1) << errors;
    EXPECT_EQ(count_of(errors, "Error:"), 1) << errors;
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
    EXPECT_TRUE(ozu::reserve_space(fd, 4096));
    close(fd);
    // The reservation leaves the size alone.
    EXPECT_EQ(read_file(dir.file("empty")), "");
}

}  // namespace
