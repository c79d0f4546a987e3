// Taking the path argument of a script function.
#ifndef OZU_SCRIPT_PATH_H
#define OZU_SCRIPT_PATH_H

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <cstddef>
#include <cstring>

namespace ozu {

// The path is the last argument: a string as it is, a number as its text,
// anything else no path. A number is turned into its text in its stack
// slot; a call that runs script code while it uses the text anchors it
// (anchor_value). Plain data: lua_tolstring may raise a memory
// error, so this runs before any object with a destructor exists.
struct ScriptPath {
    int index;           // stack position of the path argument, 0 when there are no arguments
    const char* text;    // null when there is no path
    std::size_t length;  // 0 when there is no path

    bool present() const { return text != nullptr && length > 0; }
    // A NUL inside the text would make the system open a different file.
    bool has_embedded_nul() const { return text != nullptr && std::strlen(text) != length; }
};

inline ScriptPath take_path(lua_State* L) {
    ScriptPath path{lua_gettop(L), nullptr, 0};
    if (path.index == 0) return path;
    int type = lua_type(L, path.index);
    if (type == LUA_TSTRING || type == LUA_TNUMBER) path.text = lua_tolstring(L, path.index, &path.length);
    return path;
}

// A registry reference to the value at `index`: it keeps the value (and a
// string's text, which stays where it is) alive for the whole call, whatever
// a CallBack does to the stack slot it came from (the debug library's
// setlocal reaches a C function's slots too). May raise a memory error, so
// it is taken before any object with a destructor exists.
inline int anchor_value(lua_State* L, int index) {
    lua_pushvalue(L, index);
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

// Ends an anchor_value reference. Never raises.
inline void drop_anchor(lua_State* L, int reference) { luaL_unref(L, LUA_REGISTRYINDEX, reference); }

}  // namespace ozu

#endif
