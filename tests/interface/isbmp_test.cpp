// IsBMP from scripts: which argument is the path, what counts as a path,
// and files that are no regular files.
#include "program_run.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ozu_test::LuaFixture;
using ozu_test::StderrCapture;
using ozu_test::TempDir;
using ozu_test::WorkInTempDir;

// "BM" and a 40-byte information header, every value 0.
std::string bmp_header() {
    std::string s(54, '\0');
    s[0] = 'B';
    s[1] = 'M';
    s[14] = 40;
    return s;
}

class IsBMPTest : public ::testing::Test {
protected:
    // Runs `call` (an expression) and returns what the script saw, as
    // "<count>:<type>:<value>", with the error lines on stderr.
    std::string answer(const std::string& call, std::string* err = nullptr) {
        StderrCapture capture;
        std::string error =
            lua.run("local function pack(...) return select('#', ...), {...} end n, results = pack(" + call + ")");
        if (err != nullptr) *err = capture.text();
        if (!error.empty()) return "error: " + error;
        lua_getglobal(lua.L(), "n");
        int n = static_cast<int>(lua_tonumber(lua.L(), -1));
        lua_getglobal(lua.L(), "results");
        lua_rawgeti(lua.L(), -1, 1);
        std::string v =
            lua_isboolean(lua.L(), -1) ? (lua_toboolean(lua.L(), -1) ? "true" : "false") : luaL_typename(lua.L(), -1);
        lua_pop(lua.L(), 3);
        return std::to_string(n) + ":" + v;
    }
    LuaFixture lua;
};

TEST_F(IsBMPTest, AnswersOneBooleanAndSendsNoStatusLine) {
    TempDir dir;
    ozu_test::write_file(dir.file("a.bmp"), bmp_header());
    ozu_test::write_file(dir.file("short.bmp"), "BM");
    ozu_test::write_file(dir.file("text.bmp"), std::string(60, 'x'));
    std::string err;
    EXPECT_EQ(answer("IsBMP('" + dir.file("a.bmp") + "')", &err), "1:true");
    EXPECT_EQ(answer("IsBMP('" + dir.file("short.bmp") + "')", &err), "1:false");
    EXPECT_EQ(answer("IsBMP('" + dir.file("text.bmp") + "')", &err), "1:false");
    EXPECT_EQ(err, "");
    EXPECT_TRUE(lua.status_lines().empty());
}

TEST_F(IsBMPTest, ThePathIsTheLastArgument) {
    TempDir dir;
    ozu_test::write_file(dir.file("a.bmp"), bmp_header());
    std::string good = "'" + dir.file("a.bmp") + "'";
    std::string missing = "'" + dir.file("missing.bmp") + "'";
    std::string err;
    EXPECT_EQ(answer("IsBMP(" + missing + ", " + good + ")", &err), "1:true");
    EXPECT_EQ(err, "");
    EXPECT_EQ(answer("IsBMP(" + good + ", " + missing + ")", &err), "1:false");
    EXPECT_EQ(err, std::string("Error:##err_open_file## \"") + std::strerror(ENOENT) + "\"\n");
    EXPECT_EQ(answer("IsBMP({}, 1, " + good + ")"), "1:true");
}

TEST_F(IsBMPTest, ANumberIsItsDecimalText) {
    WorkInTempDir work;
    ozu_test::write_file("123", bmp_header());
    ozu_test::write_file("1.5", bmp_header());
    EXPECT_EQ(answer("IsBMP(123)"), "1:true");
    EXPECT_EQ(answer("IsBMP(1.5)"), "1:true");
    EXPECT_EQ(answer("IsBMP('x', 123)"), "1:true");
}

TEST_F(IsBMPTest, NoPathMeansFalseAndAnOpenError) {
    const char* calls[] = {"IsBMP()", "IsBMP({})", "IsBMP(nil)", "IsBMP(true)", "IsBMP('a.bmp', {})", "IsBMP(print)"};
    for (const char* call : calls) {
        SCOPED_TRACE(call);
        std::string err;
        EXPECT_EQ(answer(call, &err), "1:false");
        EXPECT_EQ(err.compare(0, 24, "Error:##err_open_file## "), 0) << err;
    }
}

TEST_F(IsBMPTest, EmptyPathIsAFileThatDoesNotOpen) {
    std::string err;
    EXPECT_EQ(answer("IsBMP('')", &err), "1:false");
    EXPECT_EQ(err, std::string("Error:##err_open_file## \"") + std::strerror(ENOENT) + "\"\n");
}

TEST_F(IsBMPTest, EmbeddedNulIsRefusedNotCut) {
    TempDir dir;
    ozu_test::write_file(dir.file("a.bmp"), bmp_header());
    std::string err;
    // Cut at the NUL the path would name a.bmp, which is a BMP.
    EXPECT_EQ(answer("IsBMP('" + dir.file("a.bmp") + "\\0.txt')", &err), "1:false");
    EXPECT_EQ(err.compare(0, 24, "Error:##err_open_file## "), 0) << err;
}

TEST_F(IsBMPTest, DirectoriesAndFifosAreNoBMP) {
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    std::string err;
    EXPECT_EQ(answer("IsBMP('" + dir.path() + "')", &err), "1:false");
    EXPECT_EQ(err, "");
    // A FIFO is read for what its writer puts in (waiting for the writer, as
    // cat does): no bitmap here.
    ozu_test::StartedProgram writer =
        ozu_test::start_program({"/bin/sh", "-c", "printf 'not a bitmap' > \"$0\"", dir.file("pipe")});
    EXPECT_EQ(answer("IsBMP('" + dir.file("pipe") + "')", &err), "1:false");
    EXPECT_EQ(err, "");
    EXPECT_EQ(ozu_test::finish_program(writer).status, 0);
}

// A pipe is read for what it holds (<(cat a.bmp), /dev/stdin): the header
// tells, as it does for a file.
TEST_F(IsBMPTest, PipeHoldingABitmapIsOne) {
    for (const std::string& bytes : {bmp_header(), std::string("BM and no more")}) {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(ends[1]);
        std::string err;
        EXPECT_EQ(answer("IsBMP('/dev/fd/" + std::to_string(ends[0]) + "')", &err),
                  bytes == bmp_header() ? "1:true" : "1:false");
        EXPECT_EQ(err, "");
        ::close(ends[0]);
    }
}

}  // namespace
