// ToBMP as a script calls it: arguments, status lines, log lines and
// results of every outcome, the bitmap kept alive through the call, and
// what happens to the file at the path.
#include "LBitmap.h"
#include "bmp_codec.h"
#include "test_support.h"
#include "writer_helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace writer_test;
using ozu_test::file_exists;
using ozu_test::LogCapture;
using ozu_test::LuaFixture;
using ozu_test::read_file;
using ozu_test::StderrCapture;
using ozu_test::TempDir;
using ozu_test::write_file;

namespace {

// Status lines and log records in the order they happened.
LogCapture* g_log = nullptr;
std::vector<std::string> g_timeline;
int g_collected = 0;

// Moves the capture's records that have not been taken yet into g_timeline. The callback calls it
// before it adds a status line, so a record logged earlier stands earlier in the timeline. The
// static counter outlives each test, while the capture it counts in belongs to one fixture object.
void take_log_records() {
    static std::size_t taken = 0;
    if (g_log == nullptr) return;
    std::vector<ozu_test::LogRecord> records = g_log->records();
    // A list shorter than the count belongs to a newer capture: with 6 taken and 0 records
    // present, counting restarts at 0.
    if (records.size() < taken) taken = 0;
    for (std::size_t i = taken; i < records.size(); ++i)
        if (records[i].level >= log4cplus::INFO_LOG_LEVEL) g_timeline.push_back("log " + records[i].text);
    taken = records.size();
}

// Installed as the script's CallBack. Each line goes to the status_lines table and to on_line if
// the test defined one, but progress lines stay out of the timeline.
int timeline_callback(lua_State* L) {
    take_log_records();
    std::string line = lua_tostring(L, 1);
    // A progress line such as "ToBMP:%90" contains ":%". Leaving those out lets the tests compare
    // whole timelines without knowing how many reports a write makes.
    if (line.find(":%") == std::string::npos) g_timeline.push_back("line " + line);
    lua_getglobal(L, "status_lines");
    lua_pushstring(L, line.c_str());
    // Appends to the table, which sits at -2 under the new string: length 0 gives key 1, length 3
    // gives key 4. The global must already be a table.
    lua_rawseti(L, -2, static_cast<int>(lua_objlen(L, -2)) + 1);
    lua_pop(L, 1);
    // The hook runs inside the ToBMP call that is reporting, so a test can cancel or collect
    // garbage in the middle of a write. Both branches leave the stack balanced: lua_call pops the
    // function and its argument, lua_pop the value that is no function.
    lua_getglobal(L, "on_line");
    if (lua_isfunction(L, -1)) {
        lua_pushvalue(L, 1);
        lua_call(L, 1, 0);
    } else {
        lua_pop(L, 1);
    }
    return 0;
}

// The fixture's LBitmap metatable frees the buffer; this one also counts.
int counting_gc(lua_State* L) {
    // Clearing the pointer makes a second run harmless and keeps each buffer from being counted
    // twice. A record without a buffer, as from EmptyBitmap, is not counted.
    LBitmap* bitmap = static_cast<LBitmap*>(lua_touserdata(L, 1));
    if (bitmap != nullptr && bitmap->m_buffer != nullptr) {
        delete bitmap->m_buffer;
        bitmap->m_buffer = nullptr;
        ++g_collected;
    }
    return 0;
}

// Image(format, width, height [, dpi]) -> LBitmap
int make_bitmap(lua_State* L) {
    // The format is the enum's plain number, so 3 means IF_RGB. The defaults, 72 dpi and the fixed
    // 20, are the values the tests pass to make_image for a twin, which is what makes the written
    // bytes comparable.
    ImageFormat format = static_cast<ImageFormat>(luaL_checkinteger(L, 1));
    unsigned w = static_cast<unsigned>(luaL_checkinteger(L, 2));
    unsigned h = static_cast<unsigned>(luaL_checkinteger(L, 3));
    int dpi = static_cast<int>(luaL_optinteger(L, 4, 72));
    push_image(L, make_image(format, w, h, dpi, 20));
    return 1;
}

// An LBitmap whose record holds no buffer.
int empty_bitmap(lua_State* L) {
    // Lua owns the memory and placement new only builds the record in it. With the metatable set
    // it passes for an LBitmap, so ToBMP gets as far as finding no image.
    void* block = lua_newuserdata(L, sizeof(LBitmap));
    new (block) LBitmap(nullptr);
    lua_getfield(L, LUA_REGISTRYINDEX, kLBitmapMetatable);
    lua_setmetatable(L, -2);
    return 1;
}

class ToBMP : public testing::Test {
protected:
    void SetUp() override {
        // The cancel request is not part of the fixture, so it is cleared before and after each
        // test; one left set would cancel the next write.
        set_cancel_request(false);
        lua_State* L = lua.L();
        lua_pushcfunction(L, timeline_callback);
        lua_setglobal(L, "CallBack");
        lua_pushcfunction(L, make_bitmap);
        lua_setglobal(L, "Image");
        lua_pushcfunction(L, empty_bitmap);
        lua_setglobal(L, "EmptyBitmap");
        // Swaps the finalizer in the shared metatable itself, so bitmaps that carry this metatable
        // are counted without any change to how they are made.
        lua_getfield(L, LUA_REGISTRYINDEX, kLBitmapMetatable);
        lua_pushcfunction(L, counting_gc);
        lua_setfield(L, -2, "__gc");
        lua_pop(L, 1);
        lua_pushstring(L, dir.path().c_str());
        lua_setglobal(L, "dir");
        // g_log has to be set first, since take_log_records returns at once without it. That call
        // brings the counter in line with the new capture, and the clear then drops whatever it
        // collected.
        g_log = &log;
        take_log_records();
        g_timeline.clear();
        g_collected = 0;
    }
    void TearDown() override {
        // The capture is destroyed after TearDown, so the global pointer must not outlast it.
        g_log = nullptr;
        set_cancel_request(false);
    }
    // Runs the chunk and returns the timeline it produced.
    std::vector<std::string> run(const std::string& chunk, const std::string& want_error = "") {
        // Records logged between two runs are taken and thrown away here, so that the result
        // covers this chunk alone.
        take_log_records();
        g_timeline.clear();
        std::string error = lua.run(chunk);
        if (want_error.empty()) EXPECT_EQ(error, "") << chunk;
        else EXPECT_NE(error.find(want_error), std::string::npos) << error;
        // A record that follows the last status line is still only in the capture. A failed write
        // ends like this, with "ToBMP done" after "ToBMP:FAIL".
        take_log_records();
        return g_timeline;
    }
    // A global of the script as a string.
    std::string global(const char* name) {
        lua_getglobal(lua.L(), name);
        std::string out;
        // Booleans and nil need branches of their own because lua_tostring gives NULL for them.
        // The text is copied into out before the pop, after which Lua may free it.
        if (lua_isboolean(lua.L(), -1)) out = lua_toboolean(lua.L(), -1) ? "true" : "false";
        else if (lua_isnil(lua.L(), -1)) out = "nil";
        else if (const char* s = lua_tostring(lua.L(), -1)) out = s;
        lua_pop(lua.L(), 1);
        return out;
    }

    TempDir dir;
    LogCapture log{log4cplus::INFO_LOG_LEVEL};
    LuaFixture lua;
};

typedef std::vector<std::string> Lines;

const char kStart[] = "log @ ToBMP start";
const char kDone[] = "log @ ToBMP done";

TEST_F(ToBMP, WrittenFileAnswersTrueAndLogsDoneBeforeOK) {
    // ToBMP runs twice here, once inside select to count its results and once for the value, so
    // the timeline holds two full rounds. The second write replaces the file made by the first.
    EXPECT_EQ(
        run("img = Image(3, 5, 4); n = select('#', ToBMP(img, dir .. '/a.bmp')); r = ToBMP(img, dir .. '/a.bmp')"),
        (Lines{kStart, kDone, "line ToBMP:OK", kStart, kDone, "line ToBMP:OK"}));
    EXPECT_EQ(global("n"), "1");
    EXPECT_EQ(global("r"), "true");
    auto twin = make_image(IF_RGB, 5, 4, 72, 20);
    EXPECT_EQ(read_file(dir.file("a.bmp")), expected_file(*twin));
    EXPECT_EQ(folder_entries(dir.path()), Lines{"a.bmp"});
}

TEST_F(ToBMP, NoDestinationPathDoesNotLookAtTheBitmap) {
    // The 42 would raise an argument error if the bitmap were checked first; a plain false shows
    // that the path is judged before it. The table and nil are no usable paths either.
    const char* calls[] = {"ToBMP()",
                           "ToBMP(Image(5, 4, 4), '')",
                           "ToBMP(42, '')",
                           "ToBMP(Image(5, 4, 4), {})",
                           "ToBMP(Image(5, 4, 4), nil)",
                           "ToBMP('')"};
    for (const char* call : calls) {
        SCOPED_TRACE(call);
        EXPECT_EQ(run(std::string("n = select('#', ") + call + "); r = " + call),
                  (Lines{kStart, "line ToBMP:FAIL - no destination path", kDone, kStart,
                         "line ToBMP:FAIL - no destination path", kDone}));
        EXPECT_EQ(global("n"), "1");
        EXPECT_EQ(global("r"), "false");
    }
    EXPECT_TRUE(folder_entries(dir.path()).empty());
}

TEST_F(ToBMP, BitmapWithoutImageIsNoImageSource) {
    // The userdata has the right type, so this is an ordinary failure with a status line and a
    // false result, not the Lua error that a wrong type raises.
    EXPECT_EQ(run("r = ToBMP(EmptyBitmap(), dir .. '/a.bmp')"),
              (Lines{kStart, "line ToBMP:FAIL - no image source", kDone}));
    EXPECT_EQ(global("r"), "false");
    EXPECT_TRUE(folder_entries(dir.path()).empty());
}

TEST_F(ToBMP, NotABitmapRaisesTheArgumentError) {
    // io.stdout is a userdata too, but with another metatable, so being a userdata is not enough
    // to pass as a bitmap.
    const char* calls[] = {"ToBMP('text', dir .. '/a.bmp')", "ToBMP(dir .. '/a.bmp')",
                           "ToBMP(io.stdout, dir .. '/a.bmp')", "ToBMP(nil, dir .. '/a.bmp')",
                           "ToBMP({}, dir .. '/a.bmp')"};
    for (const char* call : calls) {
        SCOPED_TRACE(call);
        // The error leaves ToBMP before any status line or "done" record, and the second
        // assignment to r never happens.
        EXPECT_EQ(run(std::string("r = 'untouched'; r = ") + call, "bad argument"), Lines{kStart});
        EXPECT_EQ(global("r"), "untouched");
    }
    EXPECT_TRUE(folder_entries(dir.path()).empty());
}

TEST_F(ToBMP, CancelledWriteAnswersFalseAndLeavesThePathAsItWas) {
    write_file(dir.file("old.bmp"), "precious");
    for (const char* name : {"new.bmp", "old.bmp"}) {
        SCOPED_TRACE(name);
        // Set anew for each path, so the second round does not depend on what the first call did
        // with the request.
        set_cancel_request(true);
        EXPECT_EQ(run(std::string("r = ToBMP(Image(5, 8, 100), dir .. '/") + name + "')"),
                  (Lines{kStart, "line ToBMP:FALSE"}));
        EXPECT_EQ(global("r"), "false");
    }
    EXPECT_EQ(folder_entries(dir.path()), Lines{"old.bmp"});
    EXPECT_EQ(read_file(dir.file("old.bmp")), "precious");
}

TEST_F(ToBMP, CancelledFromTheCallBackAtTheLastReport) {
    // Every row is written before the last report answers "stop".
    write_file(dir.file("old.bmp"), "precious");
    // on_line sees progress lines although the timeline omits them. Lua looks up raise_cancel when
    // the hook runs, so it may be registered after this chunk.
    lua.run("function on_line(l) if l == 'ToBMP:%90' then raise_cancel() end end");
    lua_pushcfunction(lua.L(), [](lua_State*) -> int {
        set_cancel_request(true);
        return 0;
    });
    lua_setglobal(lua.L(), "raise_cancel");
    for (int format : {3, 5, 6, 8}) {
        SCOPED_TRACE(format);
        EXPECT_EQ(run("r = ToBMP(Image(" + std::to_string(format) + ", 9, 1000), dir .. '/old.bmp')"),
                  (Lines{kStart, "line ToBMP:FALSE"}));
        EXPECT_EQ(global("r"), "false");
    }
    EXPECT_EQ(read_file(dir.file("old.bmp")), "precious");
    EXPECT_EQ(folder_entries(dir.path()), Lines{"old.bmp"});
}

TEST_F(ToBMP, DestinationThatCannotBeOpenedIsLeftAlone) {
    mkdir(dir.file("folder").c_str(), 0755);
    write_file(dir.file("folder/inside"), "kept");
    struct Case {
        std::string path_expr;
        std::string error;
    };
    // Lua receives \0 and puts a NUL inside the path. Read as a C string the path would end at
    // a.bmp, and the folder check below would find that file.
    const Case cases[] = {{"dir .. '/missing/a.bmp'", strerror(ENOENT)},
                          {"dir .. '/folder'", strerror(EISDIR)},
                          {"dir .. '/a.bmp\\0.txt'", "path contains a NUL byte"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path_expr);
        EXPECT_EQ(run("r = ToBMP(Image(8, 4, 4), " + c.path_expr + ")"),
                  (Lines{kStart, "log Error:##err_open_file## \"" + c.error + "\"", "line ToBMP:FAIL", kDone}));
        EXPECT_EQ(global("r"), "false");
    }
    EXPECT_EQ(folder_entries(dir.path()), Lines{"folder"});
    EXPECT_EQ(folder_entries(dir.file("folder")), Lines{"inside"});
}

TEST_F(ToBMP, FailedWriteAnswersFalseAndLeavesThePathAsItWas) {
    write_file(dir.file("old.bmp"), "precious");
    for (const char* name : {"new.bmp", "old.bmp"}) {
        SCOPED_TRACE(name);
        // Format 4 is refused as unsupported, while the second call has a supported format but
        // width 0. Both are tried on a free path and on an existing file.
        EXPECT_EQ(run(std::string("r = ToBMP(Image(4, 8, 8), dir .. '/") + name + "')"),
                  (Lines{kStart, "log Error:##err_unsupported_image_format##", "line ToBMP:FAIL", kDone}));
        EXPECT_EQ(global("r"), "false");
        EXPECT_EQ(run(std::string("r = ToBMP(Image(3, 0, 8), dir .. '/") + name + "')"),
                  (Lines{kStart, "log Error:##err_image_too_small##", "line ToBMP:FAIL", kDone}));
    }
    EXPECT_EQ(folder_entries(dir.path()), Lines{"old.bmp"});
    EXPECT_EQ(read_file(dir.file("old.bmp")), "precious");
}

TEST_F(ToBMP, PathIsTheLastArgumentAndMayBeANumber) {
    // The bitmap is taken from just before the path, here the third of four arguments; what stands
    // in front of it is ignored.
    EXPECT_EQ(run("r = ToBMP('ignored', 7, Image(6, 9, 3), dir .. '/last.bmp')"),
              (Lines{kStart, kDone, "line ToBMP:OK"}));
    EXPECT_EQ(global("r"), "true");
    EXPECT_TRUE(file_exists(dir.file("last.bmp")));

    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // The number becomes the relative name "123", hence the change of folder. The answer is only
    // stored here and compared after the return, so a wrong answer cannot leave later tests in the
    // temporary folder.
    std::string answer = (run("r = ToBMP(Image(6, 9, 3), 123)"), global("r"));
    // The progress polls keyed a semaphore to this folder; it goes with it.
    ozu_test::remove_cancel_semaphore();
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_EQ(answer, "true");
    EXPECT_EQ(folder_entries(dir.path()), (Lines{"123", "last.bmp"}));
}

// The bitmap given as a call's result is referenced by nothing but the
// call's own stack; a CallBack that collects garbage must not free it while
// it is being written (AddressSanitizer reports the use after free).
TEST_F(ToBMP, BitmapSurvivesACollectionInTheCallBack) {
    lua.run("function on_line(l) collectgarbage('collect'); collected_during = collected() end");
    lua_pushcfunction(lua.L(), [](lua_State* L) -> int {
        lua_pushinteger(L, g_collected);
        return 1;
    });
    lua_setglobal(lua.L(), "collected");
    int round = 0;
    for (int format : {3, 5, 6, 8}) {
        SCOPED_TRACE(format);
        std::string name = "gc" + std::to_string(format) + ".bmp";
        EXPECT_EQ(run("r = ToBMP(Image(" + std::to_string(format) + ", 37, 300), dir .. '/" + name + "')"),
                  (Lines{kStart, kDone, "line ToBMP:OK"}));
        EXPECT_EQ(global("r"), "true");
        // Bitmaps of earlier rounds are already counted: in the third round the count must still
        // be 2 during the write, and 3 would mean the bitmap in use was freed.
        EXPECT_EQ(global("collected_during"), std::to_string(round));
        auto twin = make_image(static_cast<ImageFormat>(format), 37, 300, 72, 20);
        EXPECT_EQ(read_file(dir.file(name)), expected_file(*twin));
        lua.run("collectgarbage('collect')");
        EXPECT_EQ(g_collected, ++round);  // and afterwards it is collectable
    }
}

// The same through the reader: ToBMP(FromBMP(p), q), where nothing but the
// call's stack holds the bitmap that FromBMP made.
TEST_F(ToBMP, FromBMPResultSurvivesACollectionInTheCallBack) {
    lua.run("function on_line(l) collectgarbage('collect') end");
    for (int format : {3, 8}) {
        SCOPED_TRACE(format);
        auto image = make_image(static_cast<ImageFormat>(format), 41, 260, 72, 20);
        std::string source = dir.file("source.bmp");
        // The source is written directly and without a callback, so on_line first runs within the
        // script below.
        ASSERT_EQ(write_BMP_file(const_cast<char*>(source.c_str()), image.get(), nullptr), 0);
        run("r = ToBMP(FromBMP(dir .. '/source.bmp'), dir .. '/copy.bmp')");
        EXPECT_EQ(global("r"), "true");
        EXPECT_EQ(read_file(dir.file("copy.bmp")), read_file(source));
    }
}

}  // namespace
