// A status line must behave exactly as its script text
// coroutine.resume(coroutine.create(CallBack('<line>'))) run with
// luaL_loadstring + lua_pcall: each host below is run once through
// LuaCallBack and once through that text, in fresh interpreters, and what
// it could see of either run is compared.
#include "OutputStuff.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ozu_test::LuaFixture;

// What every host records with: note(...) appends one line to `log`;
// functions, tables and threads are shown by type, their addresses differ
// from one interpreter to the next.
const char* const kPrelude = R"(
    log = {}
    function show(v)
        local t = type(v)
        if t == "function" or t == "table" or t == "thread" or t == "userdata" then return t end
        return tostring(v)
    end
    function note(...)
        local parts = {}
        for i = 1, select("#", ...) do parts[i] = show((select(i, ...))) end
        log[#log + 1] = table.concat(parts, " ")
    end
    stock = { create = coroutine.create, resume = coroutine.resume }
    -- All a CallBack can learn about the code that called it.
    function look_at_caller()
        local s = debug.getinfo(2 + 1, "Sl")
        if s == nil then note("no caller") return end
        note("caller", s.source, s.short_src, s.what, s.currentline, s.linedefined, s.lastlinedefined)
        local n = debug.getinfo(1 + 1, "n")
        note("called as", n.name, n.namewhat)
        for i = 1, 5 do note("temporary", i, debug.getlocal(2 + 1, i)) end
        note(debug.traceback("traceback", 2))
        note("error", select(2, pcall(error, "raised", 3 + 1)))
    end
)";

struct Host {
    const char* what;
    const char* script;
    bool skips_the_text;  // the lines here take the returning chunk
};

const Host kHosts[] = {
    {"returns nothing", "function CallBack(line, ...) note('line', line, select('#', ...)) look_at_caller() end", true},
    {"returns a Lua function and more", R"(
        function CallBack(line)
            note('line', line)
            return function(...)
                note('coroutine', select('#', ...), ...)
                look_at_caller()
                coroutine.yield()
                note('never resumed again')
            end, 'extra', 3
        end)",
     true},
    {"returns a C function", "function CallBack(line) note('line', line) return print end", true},
    {"returns a non-function", "function CallBack(line) note('line', line) return 42, function() end end", true},
    {"returns nil before a function", "function CallBack(line) note('line', line) return nil, function() end end",
     true},
    {"raises", R"(
        n = 0
        function CallBack(line)
            n = n + 1
            note('line', line)
            if n % 3 == 0 then error('plain') elseif n % 3 == 1 then error('at the caller', 2) end
            error({})
        end)",
     true},
    {"is not defined", "CallBack = nil setmetatable(_G, { __index = function(_, k) note('global', k) end })", true},
    {"replaced coroutine.create", R"(
        coroutine.create = function(...)
            note('create', select('#', ...), ...)
            look_at_caller()
            return stock.create(function(...) note('body', select('#', ...)) end)
        end
        function CallBack(line) note('line', line) if #line % 2 == 0 then return nil, 'odd' end end)",
     false},
    {"replaced coroutine.resume", R"(
        coroutine.resume = function(...)
            note('resume', select('#', ...), ...)
            look_at_caller()
            return stock.resume(...)
        end
        function CallBack(line) note('line', line) return function() note('body') end end)",
     false},
    {"swaps coroutine.create while it runs", R"(
        function CallBack(line)
            note('line', line)
            coroutine.create = function(...) note('later create', select('#', ...)) end
        end)",
     true},
    {"swaps its caller's create", R"(
        function CallBack(line)
            note('line', line)
            note('swapped', debug.setlocal(2, 2, function(...) note('create of its own', select('#', ...)) end))
            return 'a', 'b'
        end)",
     true},
    {"looks up globals through __index", R"(
        local hidden = { CallBack = function(line) note('line', line) look_at_caller() end,
                         coroutine = coroutine }
        CallBack, coroutine = nil, nil
        setmetatable(_G, { __index = function(_, k) note('global', k) return hidden[k] end }))",
     false},
    {"looks up CallBack alone through __index", R"(
        local hidden = function(line) note('line', line) return function() note('body') end end
        CallBack = nil
        setmetatable(_G, { __index = function(_, k) note('global', k) if k == 'CallBack' then return hidden end end }))",
     true},
    {"hands out coroutine functions through __index", R"(
        local real = coroutine
        coroutine = setmetatable({}, { __index = function(_, k) note('field', k) return real[k] end })
        function CallBack(line) note('line', line) return function() note('body') end end)",
     false},
    {"makes the look-ups raise", R"(
        setmetatable(_G, { __index = function(_, k) note('global', k) error('no ' .. k) end })
        coroutine = nil
        function CallBack(line) note('never called') end)",
     false},
};

// Plain lines and lines that are not plain inside a quoted literal: a
// quote ends it (here the text calls CallBack twice), a backslash escapes,
// a line break leaves it unfinished.
const char* const kLines[] = {
    "FromBMP:%40", "ToBMP:FAIL - no destination path", "FromBMP:%40", "it's", "x')..CallBack('y", "back\\slash", "\\'",
    "new\nline",
};

void run_exact_text(lua_State* L, const char* line) {
    const std::string text = std::string("coroutine.resume(coroutine.create(CallBack('") + line + "')))";
    const int top = lua_gettop(L);
    if (luaL_loadstring(L, text.c_str()) == 0) lua_pcall(L, 0, LUA_MULTRET, 0);
    lua_settop(L, top);
}

// The log a host leaves after all lines, each sent by `send`; empty when the
// host script itself failed.
using Sender = void (*)(lua_State*, const char*);

// Sends its argument from inside a C function, as FromBMP and ToBMP do, and
// checks that the stack is left as found.
int send_from_c(lua_State* L) {
    const Sender send = reinterpret_cast<Sender>(lua_touserdata(L, lua_upvalueindex(1)));
    lua_pushliteral(L, "sentinel");
    const int top = lua_gettop(L);
    send(L, lua_tostring(L, 1));
    EXPECT_EQ(lua_gettop(L), top) << lua_tostring(L, 1);
    EXPECT_STREQ(lua_tostring(L, -1), "sentinel");
    return 0;
}

std::vector<std::string> host_log(const Host& host, Sender send, bool* fast) {
    LuaFixture lua;
    lua_State* L = lua.L();
    EXPECT_EQ(lua.run(kPrelude), "");
    EXPECT_EQ(lua.run(host.script), "");
    for (const char* line : kLines) {
        lua_pushlightuserdata(L, reinterpret_cast<void*>(send));
        lua_pushcclosure(L, send_from_c, 1);
        lua_pushstring(L, line);
        lua_call(L, 1, 0);
    }
    lua_getfield(L, LUA_REGISTRYINDEX, ozu::kStatusReturningChunksKey);
    *fast = lua_istable(L, -1);
    lua_pop(L, 1);
    std::vector<std::string> log;
    lua_getglobal(L, "log");
    for (int i = 1; lua_istable(L, -1); ++i) {
        lua_rawgeti(L, -1, i);
        if (lua_isnil(L, -1)) break;
        log.push_back(lua_tostring(L, -1));
        lua_pop(L, 1);
    }
    return log;
}

TEST(StatusScriptTest, EveryHostSeesWhatTheTextWouldShowIt) {
    for (const Host& host : kHosts) {
        SCOPED_TRACE(host.what);
        bool fast = false, unused = false;
        const std::vector<std::string> text = host_log(host, run_exact_text, &unused);
        const std::vector<std::string> ours = host_log(host, LuaCallBack, &fast);
        EXPECT_FALSE(text.empty());
        ASSERT_EQ(ours.size(), text.size());
        for (std::size_t i = 0; i < text.size(); ++i) EXPECT_EQ(ours[i], text[i]) << "entry " << i + 1;
        EXPECT_EQ(fast, host.skips_the_text) << "the returning chunk taken where the stock functions are found";
    }
}

// A CallBack or the coroutine it returns that sends a line itself nests as
// deep as the depth rule lets it: once more than kMaxCallbackDepth.
int send_nested(lua_State* L) {
    LuaCallBack(L, "nested");
    return 0;
}

TEST(StatusScriptTest, NestedLinesStopAtTheDepthLimit) {
    const char* const hosts[] = {
        "function CallBack(line) runs = runs + 1 send_nested() end",
        "function CallBack(line) runs = runs + 1 return function() send_nested() end end",
    };
    for (const char* host : hosts) {
        SCOPED_TRACE(host);
        LuaFixture lua;
        lua_pushcfunction(lua.L(), send_nested);
        lua_setglobal(lua.L(), "send_nested");
        ASSERT_EQ(lua.run(std::string("runs = 0 ") + host), "");
        LuaCallBack(lua.L(), "FromBMP:%10");
        lua_getglobal(lua.L(), "runs");
        EXPECT_EQ(lua_tointeger(lua.L(), -1), ozu::kMaxCallbackDepth + 1);
        lua_pop(lua.L(), 1);
        EXPECT_EQ(ozu::callback_depth(), 0);
        EXPECT_EQ(lua_gettop(lua.L()), 0);
    }
}

}  // namespace
