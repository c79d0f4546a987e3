// LuaCallBack and the status helpers: the script text they run, what the
// host's CallBack sees, and the stack left as found whatever CallBack does.
#include "OutputStuff.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <string>

namespace {

using ozu_test::LogCapture;
using ozu_test::LuaFixture;
using ozu_test::StderrCapture;

// A CallBack that records each line and the text of the chunk that called
// it (a chunk made by luaL_loadstring has its own text as source).
const char* const kRecordingCallBack = R"(
    lines, texts = {}, {}
    function CallBack(line)
        lines[#lines + 1] = line
        texts[#texts + 1] = debug.getinfo(2, "S").source
    end)";

std::string global_string(lua_State* L, const char* table, int index) {
    lua_getglobal(L, table);
    lua_rawgeti(L, -1, index);
    std::string s = lua_isstring(L, -1) ? lua_tostring(L, -1) : "<none>";
    lua_pop(L, 2);
    return s;
}

int global_count(lua_State* L, const char* table) {
    lua_getglobal(L, table);
    int n = lua_istable(L, -1) ? static_cast<int>(lua_objlen(L, -1)) : -1;
    lua_pop(L, 1);
    return n;
}

class CallBackTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(lua.run(kRecordingCallBack), "");
        // Something of ours on the stack, which must stay untouched.
        lua_pushliteral(lua.L(), "sentinel");
        top = lua_gettop(lua.L());
    }
    void expect_stack_kept() {
        EXPECT_EQ(lua_gettop(lua.L()), top);
        EXPECT_STREQ(lua_tostring(lua.L(), -1), "sentinel");
    }
    LuaFixture lua;
    int top = 0;
};

struct StatusCase {
    const char* what;
    void (*send)(lua_State*);
    const char* line;
};

TEST_F(CallBackTest, StatusHelpersRunTheExactText) {
    const StatusCase cases[] = {
        {"OK", [](lua_State* L) { outOK(L, "FromBMP"); }, "FromBMP:OK"},
        {"FALSE", [](lua_State* L) { outFALSE(L, "ToBMP"); }, "ToBMP:FALSE"},
        {"FAIL", [](lua_State* L) { outFAIL(L, "FromBMP"); }, "FromBMP:FAIL"},
        {"FAIL with message", [](lua_State* L) { outFAIL(L, "ToBMP", "no destination path"); },
         "ToBMP:FAIL - no destination path"},
    };
    int n = 0;
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.what);
        c.send(lua.L());
        ++n;
        ASSERT_EQ(global_count(lua.L(), "lines"), n);
        EXPECT_EQ(global_string(lua.L(), "lines", n), c.line);
        EXPECT_EQ(global_string(lua.L(), "texts", n),
                  std::string("coroutine.resume(coroutine.create(CallBack('") + c.line + "')))");
        expect_stack_kept();
    }
}

TEST_F(CallBackTest, CallBackReturningNothingStillGetsTheLine) {
    StderrCapture err;
    LuaCallBack(lua.L(), "ToBMP:OK");
    EXPECT_EQ(global_string(lua.L(), "lines", 1), "ToBMP:OK");
    expect_stack_kept();
    EXPECT_EQ(err.text(), "") << "the error of coroutine.create is dropped silently";
}

TEST_F(CallBackTest, ReturnedFunctionRunsAsCoroutineUntilItsFirstYield) {
    ASSERT_EQ(lua.run(R"(
        steps = {}
        function CallBack(line)
            return function(...)
                steps[#steps + 1] = "start " .. line .. " " .. select("#", ...)
                coroutine.yield()
                steps[#steps + 1] = "after yield"
            end
        end)"),
              "");
    LuaCallBack(lua.L(), "FromBMP:%40");
    EXPECT_EQ(global_count(lua.L(), "steps"), 1);
    EXPECT_EQ(global_string(lua.L(), "steps", 1), "start FromBMP:%40 0");
    expect_stack_kept();
}

TEST_F(CallBackTest, ErrorsAreSwallowedAndWhatRanBeforeStands) {
    const char* const hosts[] = {
        "function CallBack(line) seen = line; error('host failure') end",
        "function CallBack(line) seen = line; return 42 end",
        "function CallBack(line) seen = line; return function() error('in coroutine') end end",
    };
    for (const char* host : hosts) {
        SCOPED_TRACE(host);
        ASSERT_EQ(lua.run(std::string("seen = nil ") + host), "");
        LuaCallBack(lua.L(), "ToBMP:FAIL");
        lua_getglobal(lua.L(), "seen");
        EXPECT_STREQ(lua_tostring(lua.L(), -1), "ToBMP:FAIL");
        lua_pop(lua.L(), 1);
        expect_stack_kept();
    }
}

TEST_F(CallBackTest, NoCallBackDefinedIsQuiet) {
    ASSERT_EQ(lua.run("CallBack = nil"), "");
    StderrCapture err;
    LuaCallBack(lua.L(), "ToBMP:OK");
    expect_stack_kept();
    EXPECT_EQ(err.text(), "");
}

// A line sent again runs against the globals of that moment, as newly
// compiled text would: here the host has swapped in a new globals table.
TEST_F(CallBackTest, RepeatedLinesSeeTheGlobalsOfTheirTime) {
    lua_State* L = lua.L();
    LuaCallBack(L, "FromBMP:%10");
    ASSERT_EQ(global_count(L, "lines"), 1);
    ASSERT_EQ(lua.run("other = { coroutine = coroutine, debug = debug, lines = {}, texts = {},\n"
                      "  CallBack = function(line) other.seen = line end }\n"
                      "other._G = other"),
              "");
    lua_getglobal(L, "other");
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    lua_setfield(L, -2, "old");  // other.old: the first table
    lua_replace(L, LUA_GLOBALSINDEX);
    LuaCallBack(L, "FromBMP:%10");
    lua_getglobal(L, "old");
    lua_replace(L, LUA_GLOBALSINDEX);
    EXPECT_EQ(global_count(L, "lines"), 1) << "the old CallBack ran again";
    lua_getglobal(L, "other");
    lua_getfield(L, -1, "seen");
    EXPECT_STREQ(lua_tostring(L, -1), "FromBMP:%10");
    lua_pop(L, 2);
    expect_stack_kept();
}

struct LengthCase {
    std::size_t length;
    bool delivered;
    int reports;
};

TEST_F(CallBackTest, LongLinesAreCutReportedAndNotRun) {
    // Prefix 44 + suffix 4 + terminator leave room for 1951 characters.
    const LengthCase cases[] = {
        {1950, true, 0}, {1951, true, 0}, {1952, false, 1}, {1955, false, 1}, {1956, false, 2}, {3000, false, 2},
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(c.length);
        ASSERT_EQ(lua.run(kRecordingCallBack), "");
        std::string line(c.length, 'x');
        LogCapture log;
        StderrCapture err;
        LuaCallBack(lua.L(), line.c_str());
        std::string expected_err;
        for (int i = 0; i < c.reports; ++i) expected_err += "Error:String too long\n";
        EXPECT_EQ(err.text(), expected_err);
        auto records = log.records();
        ASSERT_EQ(records.size(), static_cast<std::size_t>(c.reports));
        for (const auto& r : records) {
            EXPECT_EQ(r.level, log4cplus::ERROR_LOG_LEVEL);
            EXPECT_EQ(r.text, "Error:String too long");
        }
        if (c.delivered) {
            ASSERT_EQ(global_count(lua.L(), "lines"), 1);
            EXPECT_EQ(global_string(lua.L(), "lines", 1), line);
        } else {
            EXPECT_EQ(global_count(lua.L(), "lines"), 0);
        }
        expect_stack_kept();
    }
}

TEST_F(CallBackTest, StatusHelpersCutLongNamesSilently) {
    std::string name(2500, 'n');
    StderrCapture err;
    outOK(lua.L(), name.c_str());
    // 1999 characters reach LuaCallBack, which then reports twice and runs nothing.
    EXPECT_EQ(err.text(), "Error:String too long\nError:String too long\n");
    EXPECT_EQ(global_count(lua.L(), "lines"), 0);
    expect_stack_kept();
}

}  // namespace

namespace {

// An allocator that refuses every new or growing block while `refuse` is set.
struct RefusingAllocator {
    bool refuse = false;
    static void* alloc(void* ud, void* ptr, std::size_t osize, std::size_t nsize) {
        RefusingAllocator* self = static_cast<RefusingAllocator*>(ud);
        if (nsize == 0) {
            std::free(ptr);
            return nullptr;
        }
        if (self->refuse && nsize > osize) return nullptr;
        return std::realloc(ptr, nsize);
    }
};

int recorded_lines(lua_State* L) {
    lua_getglobal(L, "lines");
    int n = lua_istable(L, -1) ? static_cast<int>(lua_objlen(L, -1)) : -1;
    lua_pop(L, 1);
    return n;
}

// An interpreter without memory drops the line, raises nothing at the
// caller and keeps its stack; once memory is back the lines go through.
// The line's chunk is made once per interpreter: memory may run out before
// anything is made, or after, for a line not seen yet.
TEST(CallBackMemory, LinesWithoutMemoryAreDroppedAndLaterOnesDelivered) {
    const bool sent_first[] = {false, true};
    for (bool warm : sent_first) {
        SCOPED_TRACE(warm ? "after a first line" : "before any line");
        RefusingAllocator allocator;
        lua_State* L = lua_newstate(RefusingAllocator::alloc, &allocator);
        ASSERT_NE(L, nullptr);
        luaL_openlibs(L);
        ASSERT_EQ(luaL_dostring(L, kRecordingCallBack), 0);
        lua_gc(L, LUA_GCSTOP, 0);
        if (warm) LuaCallBack(L, "FromBMP:%10");
        const int before = recorded_lines(L);
        lua_pushliteral(L, "sentinel");
        allocator.refuse = true;
        LuaCallBack(L, "FromBMP:%20");
        allocator.refuse = false;
        EXPECT_EQ(lua_gettop(L), 1);
        EXPECT_STREQ(lua_tostring(L, -1), "sentinel");
        EXPECT_EQ(recorded_lines(L), before) << "a line was delivered without memory to compile it";
        LuaCallBack(L, "FromBMP:%20");
        ASSERT_EQ(recorded_lines(L), before + 1);
        EXPECT_EQ(global_string(L, "lines", before + 1), "FromBMP:%20");
        EXPECT_EQ(lua_gettop(L), 1);
        lua_close(L);
    }
}

// Lines sent from a coroutine of the interpreter (FromBMP called inside
// one) and from a second interpreter each reach their own CallBack with the
// globals of the thread that sends them.
TEST(CallBackThreads, EachThreadAndInterpreterReachesItsOwnCallBack) {
    LuaFixture first, second;
    ASSERT_EQ(first.run(kRecordingCallBack), "");
    ASSERT_EQ(second.run(kRecordingCallBack), "");
    lua_State* thread = lua_newthread(first.L());
    // The thread's own globals: a table whose CallBack records elsewhere.
    ASSERT_EQ(first.run("own = { lines = {} }\n"
                        "own.CallBack = function(line) own.lines[#own.lines + 1] = line end\n"
                        "own.coroutine = coroutine"),
              "");
    lua_getglobal(thread, "own");
    lua_replace(thread, LUA_GLOBALSINDEX);
    const char* const lines[] = {"FromBMP:%10", "FromBMP:%20", "FromBMP:%10"};
    for (const char* line : lines) {
        LuaCallBack(first.L(), line);
        LuaCallBack(thread, line);
        LuaCallBack(second.L(), line);
    }
    for (lua_State* L : {first.L(), second.L()}) {
        ASSERT_EQ(global_count(L, "lines"), 3);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(global_string(L, "lines", i + 1), lines[i]);
    }
    ASSERT_EQ(first.run("own_count = #own.lines"), "");
    lua_getglobal(first.L(), "own_count");
    EXPECT_EQ(lua_tointeger(first.L(), -1), 3);
    lua_pop(first.L(), 2);  // the count and the thread
    EXPECT_EQ(lua_gettop(thread), 0);
}

}  // namespace
