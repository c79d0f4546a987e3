// Running the script text of a status line,
// coroutine.resume(coroutine.create(CallBack('<line>'))), without compiling
// it anew for every line and without building an error nobody reads.
#ifndef OZU_STATUSSCRIPT_H
#define OZU_STATUSSCRIPT_H

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <cstddef>
#include <cstring>

namespace ozu {

// Compiling a line's text costs far more than running it, and a call sends
// the same few lines again and again. So each line's chunk is compiled once
// per interpreter and kept in a registry table keyed by the line (at most
// kStatusChunksKept of them), and run again from there with the globals it
// would have been compiled with now.
const int kStatusChunksKept = 256;
// The chunks of the text itself.
const char kStatusChunksKey[] = "ozu_BMP status line chunks";
// The chunks that stop after CallBack and return coroutine.resume,
// coroutine.create and CallBack's results (see run_status_line).
const char kStatusReturningChunksKey[] = "ozu_BMP status line chunks, returning";

// The coroutine functions of the interpreter library we run on, taken once
// from a fresh state of its own; null where it cannot tell (LuaJIT's resume
// is a fast function with no C function behind it).
struct StockCoroutine {
    lua_CFunction create;
    lua_CFunction resume;
};

inline int read_stock_coroutine(lua_State* s) {
    StockCoroutine* stock = static_cast<StockCoroutine*>(lua_touserdata(s, 1));
    lua_pushcfunction(s, luaopen_base);
    lua_call(s, 0, 0);
    lua_getglobal(s, "coroutine");
    if (!lua_istable(s, -1)) return 0;
    lua_getfield(s, -1, "create");
    lua_getfield(s, -2, "resume");
    stock->create = lua_tocfunction(s, -2);
    stock->resume = lua_tocfunction(s, -1);
    return 0;
}

inline const StockCoroutine& stock_coroutine() {
    static const StockCoroutine stock = [] {
        StockCoroutine found = {nullptr, nullptr};
        lua_State* s = luaL_newstate();
        if (s == nullptr) return found;
        if (lua_cpcall(s, read_stock_coroutine, &found) != 0) found = {nullptr, nullptr};
        lua_close(s);
        return found;
    }();
    return stock;
}

// The line reads back as the same bytes from the text's quoted literal:
// nothing in it escapes, ends or breaks the literal.
inline bool plain_literal(const char* line) {
    for (const char* c = line; *c != '\0'; ++c)
        if (*c == '\\' || *c == '\'' || *c == '\n' || *c == '\r') return false;
    return true;
}

// The script text of a line: prefix, line and suffix, cut to what a buffer
// of kStatusTextSize holds (a cut text no longer compiles).
const char kStatusTextPrefix[] = "coroutine.resume(coroutine.create(CallBack('";
const char kStatusTextSuffix[] = "')))";
const std::size_t kStatusTextSize = 2000;
const std::size_t kStatusTextPrefixLength = sizeof kStatusTextPrefix - 1;
const std::size_t kStatusTextSuffixLength = sizeof kStatusTextSuffix - 1;

inline void status_text(const char* line, std::size_t length, char (&text)[kStatusTextSize]) {
    std::size_t at = 0;
    auto append = [&text, &at](const char* from, std::size_t n) {
        const std::size_t room = kStatusTextSize - 1 - at;
        if (n > room) n = room;
        std::memcpy(text + at, from, n);
        at += n;
    };
    append(kStatusTextPrefix, kStatusTextPrefixLength);
    append(line, length);
    append(kStatusTextSuffix, kStatusTextSuffixLength);
    text[at] = '\0';
}

struct StatusChunk {
    const char* line;
    std::size_t length;
    bool may_return;  // the line is whole and plain
    bool returns;     // out: the chunk found is a returning one
};

// The finder below, made once per interpreter, sits in the registry under
// this slot's address; its upvalues are the names it looks up, so no name
// is hashed again and nothing is allocated for a line whose chunk is kept.
inline char* status_finder_slot() {
    static char slot;
    return &slot;
}
enum StatusFinderUpvalue {
    kUpCoroutine = 1,
    kUpCreate,
    kUpResume,
    kUpTextChunks,
    kUpReturningChunks,
    kStatusFinderUpvalues = kUpReturningChunks
};

// True when the text's look-ups of coroutine.resume and coroutine.create
// run no script code (the values are there, so no __index fires) and find
// the stock functions, which cannot tell who calls them. Runs in the finder.
inline bool globals_hold_stock_coroutine(lua_State* L) {
    const StockCoroutine& stock = stock_coroutine();
    if (stock.create == nullptr || stock.resume == nullptr) return false;
    lua_pushvalue(L, lua_upvalueindex(kUpCoroutine));
    lua_rawget(L, LUA_GLOBALSINDEX);
    bool stock_found = false;
    if (lua_istable(L, -1)) {
        lua_pushvalue(L, lua_upvalueindex(kUpCreate));
        lua_rawget(L, -2);
        lua_pushvalue(L, lua_upvalueindex(kUpResume));
        lua_rawget(L, -3);
        stock_found = lua_tocfunction(L, -2) == stock.create && lua_tocfunction(L, -1) == stock.resume;
        lua_pop(L, 2);
    }
    lua_pop(L, 1);
    return stock_found;
}

// Compiles the chunk of what->line (what->returns tells which kind) onto
// the stack, or pushes nil when it does not compile. Both kinds are named by
// the exact text, so CallBack sees the same source either way.
inline void compile_status_chunk(lua_State* L, const StatusChunk* what) {
    char text[kStatusTextSize];
    status_text(what->line, what->length, text);
    int failed;
    if (what->returns) {
        // The text's instructions up to and with the call of CallBack, the
        // same registers holding the same values, then a return of them.
        lua_pushfstring(L, "return coroutine.resume, coroutine.create, CallBack('%s')", what->line);
        std::size_t length = 0;
        const char* body = lua_tolstring(L, -1, &length);
        failed = luaL_loadbuffer(L, body, length, text);
        lua_remove(L, -2);
    } else {
        failed = luaL_loadstring(L, text);
    }
    if (failed != 0) {
        lua_pop(L, 1);
        lua_pushnil(L);
    }
}

// The chunk to run (the cached one, else newly compiled), or nil when the
// text does not compile. Called protected: a memory error here is caught,
// not raised at the caller.
inline int find_status_chunk(lua_State* L) {
    StatusChunk* what = static_cast<StatusChunk*>(lua_touserdata(L, 1));
    what->returns = what->may_return && globals_hold_stock_coroutine(L);
    const int key = lua_upvalueindex(what->returns ? kUpReturningChunks : kUpTextChunks);
    lua_pushvalue(L, key);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, key);
        lua_pushvalue(L, -2);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }
    const int cache = lua_gettop(L);
    lua_pushlstring(L, what->line, what->length);
    lua_rawget(L, cache);
    if (lua_isfunction(L, -1)) return 1;
    lua_pop(L, 1);
    compile_status_chunk(L, what);
    if (lua_isfunction(L, -1)) {
        // The count of chunks kept sits at index 1 (lines are strings).
        lua_rawgeti(L, cache, 1);
        lua_Integer kept = lua_tointeger(L, -1);
        lua_pop(L, 1);
        if (kept < kStatusChunksKept) {
            lua_pushlstring(L, what->line, what->length);
            lua_pushvalue(L, -2);
            lua_rawset(L, cache);
            lua_pushinteger(L, kept + 1);
            lua_rawseti(L, cache, 1);
        }
    }
    return 1;
}

inline int make_status_finder(lua_State* L) {
    lua_pushlightuserdata(L, status_finder_slot());
    lua_pushliteral(L, "coroutine");
    lua_pushliteral(L, "create");
    lua_pushliteral(L, "resume");
    lua_pushstring(L, kStatusChunksKey);
    lua_pushstring(L, kStatusReturningChunksKey);
    lua_pushcclosure(L, find_status_chunk, kStatusFinderUpvalues);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return 0;
}

// Pushes the finder kept in the registry; false (nothing pushed) when there
// is none. Allocates nothing.
inline bool push_kept_status_finder(lua_State* L) {
    lua_pushlightuserdata(L, status_finder_slot());
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_iscfunction(L, -1) != 0) return true;
    lua_pop(L, 1);
    return false;
}

// Pushes the finder of this interpreter, made on first use; false (nothing
// pushed) when it cannot be made.
inline bool push_status_finder(lua_State* L) {
    if (push_kept_status_finder(L)) return true;
    if (lua_cpcall(L, make_status_finder, nullptr) != 0) {
        lua_pop(L, 1);
        return false;
    }
    return push_kept_status_finder(L);
}

// The rest of the text after a returning chunk: coroutine.create called
// with CallBack's results and coroutine.resume with what create gives. The
// one case left out is the stock create given no Lua function: it could
// only raise an error, and the text drops that error. Above `base` lie
// resume, create and the results.
inline void start_returned_coroutine(lua_State* L, int base) {
    const int results = lua_gettop(L) - base - 2;
    if (results < 0) return;
    const int first = base + 3;
    const bool lua_function = results > 0 && lua_isfunction(L, first) && lua_iscfunction(L, first) == 0;
    const lua_CFunction stock_create = stock_coroutine().create;
    if (!lua_function && stock_create != nullptr && lua_tocfunction(L, base + 2) == stock_create) return;
    if (lua_pcall(L, results, LUA_MULTRET, 0) != 0) return;
    lua_pcall(L, lua_gettop(L) - base - 1, 0, 0);
}

// Runs the script text of `line` as luaL_loadstring + lua_pcall would:
// nothing is called when it does not compile, every error is dropped with
// whatever it left on the stack. `whole` is false when the text was cut.
// Where the look-ups find the stock coroutine functions, a returning chunk
// runs instead of the text and the rest is done here; CallBack runs from a
// chunk of the same source, line and registers either way.
inline void run_status_line(lua_State* L, const char* line, std::size_t length, bool whole) {
    StatusChunk what = {line, length, whole && plain_literal(line), false};
    const int base = lua_gettop(L);
    if (!push_status_finder(L)) return;
    lua_pushlightuserdata(L, &what);
    if (lua_pcall(L, 1, 1, 0) != 0 || !lua_isfunction(L, -1)) return;
    // The globals a chunk compiled now would get.
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    lua_setfenv(L, -2);
    if (lua_pcall(L, 0, LUA_MULTRET, 0) != 0 || !what.returns) return;
    start_returned_coroutine(L, base);
}

}  // namespace ozu

#endif
