// Real write faults, each in a child process of its own: a file-size limit
// reached in the middle of the rows or only at the last flush, and
// destinations an unprivileged user may not write. The old destination
// must come through every one of them unharmed.
#include "LBitmap.h"
#include "bmp_codec.h"
#include "test_support.h"
#include "writer_helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace writer_test;
using ozu_test::LuaFixture;
using ozu_test::TempDir;
using ozu_test::file_exists;
using ozu_test::read_file;
using ozu_test::write_file;

namespace {

typedef std::vector<std::string> Lines;

// Runs `body` in a child whose standard error goes to `err_path`; returns
// the child's exit code, or -1 when it did not exit normally.
int in_child(const std::string& err_path, const std::function<int()>& body) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) dup2(fd, 2);
        int code = body();
        fflush(nullptr);
        _exit(code);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// In the child: ToBMP(image, path) through the plug-in's script function.
// Exit code 0 for true + OK, 1 for false + FAIL, 2 for anything else.
int script_write(std::unique_ptr<BitmapBuffer> image, const std::string& path) {
    LuaFixture lua;
    push_image(lua.L(), std::move(image));
    lua_setglobal(lua.L(), "img");
    lua_pushstring(lua.L(), path.c_str());
    lua_setglobal(lua.L(), "path");
    if (lua.run("r = ToBMP(img, path)") != "") return 2;
    lua_getglobal(lua.L(), "r");
    bool r = lua_toboolean(lua.L(), -1) != 0;
    Lines lines = lua.status_lines();
    std::string last = lines.empty() ? "" : lines.back();
    if (r && last == "ToBMP:OK") return 0;
    if (!r && last == "ToBMP:FAIL") return 1;
    return 2;
}

void limit_file_size(rlim_t bytes) {
    // Past the limit a write fails with EFBIG instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
}

struct LimitCase {
    const char* name;
    ImageFormat format;
    unsigned width, height;
    rlim_t limit;
    int write_errors;  // "##err_write_file##" lines expected
};

class FileSizeLimit : public testing::TestWithParam<LimitCase> {};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

TEST_P(FileSizeLimit, FailsAndKeepsTheOldDestination) {
    const LimitCase& c = GetParam();
    TempDir dir, logs;
    std::string dest = dir.file("dest.bmp");
    write_file(dest, "precious old image");
    int code = in_child(logs.file("stderr"), [&] {
        limit_file_size(c.limit);
        return script_write(make_image(c.format, c.width, c.height), dest);
    });
    EXPECT_EQ(code, 1);
    std::string err = read_file(logs.file("stderr"));
    EXPECT_EQ(count_of(err, "Error:##err_write_file##"), c.write_errors) << err;
    EXPECT_EQ(count_of(err, "Error:"), c.write_errors) << err;
    EXPECT_EQ(read_file(dest), "precious old image");
    EXPECT_EQ(folder_entries(dir.path()), Lines{"dest.bmp"});
}

INSTANTIATE_TEST_SUITE_P(
    Writes, FileSizeLimit,
    testing::Values(
        // Rows fail in the middle: the worker reports (and for grey rows the driver as well).
        LimitCase{"rgb_rows", IF_RGB, 1001, 700, 900 * 1024, 1},
        LimitCase{"grey_rows", IF_Gray, 1001, 2000, 900 * 1024, 2},
        LimitCase{"indexed_rows", IF_Indexed, 1001, 2000, 900 * 1024, 1},
        LimitCase{"mono_rows", IF_Mono, 8001, 2000, 900 * 1024, 1},
        // Everything fits the stream's buffer: the failure shows only at the last flush.
        LimitCase{"rgb_flush", IF_RGB, 100, 100, 20 * 1024, 1},
        LimitCase{"mono_flush", IF_Mono, 100, 100, 1000, 1},
        // One byte short of the whole file.
        LimitCase{"grey_one_short", IF_Gray, 30, 30, 1078 + 32 * 30 - 1, 1}),
    [](const testing::TestParamInfo<LimitCase>& param) { return std::string(param.param.name); });

TEST(FileSizeLimitExact, FileOfExactlyTheLimitIsWritten) {
    TempDir dir, logs;
    std::string dest = dir.file("dest.bmp");
    write_file(dest, "old");
    int code = in_child(logs.file("stderr"), [&] {
        limit_file_size(1078 + 32 * 30);
        return script_write(make_image(IF_Gray, 30, 30), dest);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(read_file(dest), expected_file(*make_image(IF_Gray, 30, 30)));
    EXPECT_EQ(folder_entries(dir.path()), Lines{"dest.bmp"});
}

// What an unprivileged user may not write. As root the child gives up its
// privileges first; permissions mean nothing to root.
TEST(Permissions, UnwritableDestinationsAreLeftUntouched) {
    TempDir dir, logs;
    chmod(dir.path().c_str(), 0755);
    mkdir(dir.file("open").c_str(), 0777);
    chmod(dir.file("open").c_str(), 0777);
    mkdir(dir.file("closed").c_str(), 0755);
    write_file(dir.file("open/protected.bmp"), "protected");
    chmod(dir.file("open/protected.bmp").c_str(), 0444);
    write_file(dir.file("closed/writable.bmp"), "writable");
    chmod(dir.file("closed/writable.bmp").c_str(), 0666);
    chmod(dir.file("closed").c_str(), 0555);

    const uid_t kNobody = 65534;
    struct Case { const char* path; };
    const Case cases[] = {{"open/protected.bmp"}, {"closed/writable.bmp"}, {"closed/new.bmp"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string dest = dir.file(c.path);
        int code = in_child(logs.file("stderr"), [&] {
            if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) return 3;
            return write_BMP_file(const_cast<char*>(dest.c_str()), make_image(IF_RGB, 9, 9).get(), nullptr) == -3
                       ? 1
                       : 2;
        });
        EXPECT_EQ(code, 1);
        EXPECT_EQ(read_file(logs.file("stderr")),
                  std::string("Error:##err_open_file## \"") + strerror(EACCES) + "\"\n");
    }
    EXPECT_EQ(read_file(dir.file("open/protected.bmp")), "protected");
    EXPECT_EQ(read_file(dir.file("closed/writable.bmp")), "writable");
    EXPECT_EQ(mode_of(dir.file("open/protected.bmp")), 0444u);
    EXPECT_EQ(folder_entries(dir.file("open")), Lines{"protected.bmp"});
    EXPECT_EQ(folder_entries(dir.file("closed")), Lines{"writable.bmp"});
}

}  // namespace
