#include "plugin_calls.h"

#include "error_report.h"
#include "script_api/default_callback.h"
#include "signals/interrupt.h"
#include "signals/pending_temp_files.h"

extern "C" {
#include <lauxlib.h>
}

#include <cstring>

namespace ozu_host {

namespace {

const int kFunction = 1;  // upvalue: the plug-in's function

// Calls under way (they nest through CallBack); interpreter thread only.
int g_depth = 0;

// The plug-in's argument errors read as if the script had called it
// directly: its name and the script's line, not this wrapper's.
int raise_as_caller(lua_State* L) {
    if (lua_type(L, -1) == LUA_TSTRING && std::strncmp(lua_tostring(L, -1), "bad argument", 12) == 0) {
        lua_Debug ar;
        const char* name = "?";
        if (lua_getstack(L, 0, &ar) != 0 && lua_getinfo(L, "n", &ar) != 0 && ar.name != nullptr) name = ar.name;
        const char* message = lua_tostring(L, -1);
        luaL_where(L, 1);
        lua_pushfstring(L, "to '%s'", name);
        luaL_gsub(L, message, "to '?'", lua_tostring(L, -1));
        lua_remove(L, -2);
        lua_concat(L, 2);
    }
    return lua_error(L);
}

// Whether the results from `first` on are a success of `name`: an image
// for FromBMP, true for ToBMP.
bool succeeded(lua_State* L, bool writes, int first) {
    if (lua_gettop(L) < first) return false;
    return writes ? lua_toboolean(L, first) != 0 : lua_type(L, first) == LUA_TUSERDATA;
}

// The path, as the plug-in takes it (the last argument), at index 1 and
// the plug-in's function at 2, below the `nargs` arguments; the results
// follow the path. Returns the path's text, or null.
const char* put_path_and_function_below(lua_State* L, int nargs) {
    int path_type = nargs > 0 ? lua_type(L, nargs) : LUA_TNONE;
    if (path_type == LUA_TSTRING || path_type == LUA_TNUMBER) lua_pushvalue(L, nargs);
    else lua_pushnil(L);
    lua_insert(L, 1);
    lua_pushvalue(L, lua_upvalueindex(kFunction));
    lua_insert(L, 2);
    return lua_tostring(L, 1);
}

// After a call: when the script is interrupted or the host is ending, the
// error is raised here, or inside a CallBack it ends that CallBack and the
// call that ran it stops at its next poll.
void stop_after_call(lua_State* L) {
    if (g_depth > 0) {
        cancel_outer_calls();
        raise_if_stopped(L, false);
    } else {
        end_if_terminated();
        raise_if_stopped(L, true);
    }
}

int guarded_call(lua_State* L, bool writes) {
    // The name is text of this file, never an upvalue: debug.setupvalue
    // reaches a C closure's, and the name is used after script code ran.
    const char* name = writes ? "ToBMP" : "FromBMP";
    // Once the script is interrupted or the host is ending, no call starts:
    // the calls still running are asked to stop once more instead.
    if (stop_requested()) {
        cancel_outer_calls();
        raise_if_stopped(L, g_depth == 0);
    }
    int nargs = lua_gettop(L);
    const char* path = put_path_and_function_below(L, nargs);
    // The bar and the report name the path after the call has run script
    // code, which can reach this frame's slots (debug.setlocal) and collect
    // what they held: a registry reference keeps the text alive until then.
    // May raise a memory error, before anything is noted.
    lua_pushvalue(L, 1);
    const int path_anchor = luaL_ref(L, LUA_REGISTRYINDEX);

    int slot = writes && path != nullptr ? watch_destination(path) : -1;
    const char* subject_before = set_progress_subject(path);
    if (g_depth == 0) forget_errors();
    std::size_t mark = error_mark();
    ++g_depth;
    begin_plugin_call();
    int status = lua_pcall(L, nargs, LUA_MULTRET, 0);
    end_plugin_call();
    --g_depth;
    forget_destination(slot);
    set_progress_subject(subject_before);
    const char* outcome = take_outcome_line();
    if (status == 0 && !succeeded(L, writes, 2)) report_failure(name, path, mark, outcome);
    forget_errors_since(mark);
    luaL_unref(L, LUA_REGISTRYINDEX, path_anchor);
    stop_after_call(L);
    if (status != 0) return raise_as_caller(L);
    return lua_gettop(L) - 1;
}

int guarded_read(lua_State* L) { return guarded_call(L, false); }
int guarded_write(lua_State* L) { return guarded_call(L, true); }

}  // namespace

void guard_plugin_calls(lua_State* L) {
    const struct {
        const char* name;
        lua_CFunction guard;
    } calls[] = {{"FromBMP", guarded_read}, {"ToBMP", guarded_write}};
    for (const auto& call : calls) {
        lua_getglobal(L, call.name);
        if (lua_isfunction(L, -1)) {
            lua_pushcclosure(L, call.guard, 1);
            lua_setglobal(L, call.name);
        } else {
            lua_pop(L, 1);
        }
    }
}

}  // namespace ozu_host
