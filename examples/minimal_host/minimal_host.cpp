// minimal_host SCRIPT [PLUGIN]: the least a host does to run the BMP
// plug-in well (see docs/embedding.md):
//   1. the "LBitmap" metatable in the registry, with a __gc that frees the
//      image (and methods of the host's own, none here);
//   2. a global CallBack that takes the plug-in's status lines;
//   3. the cancellation set of its key, owned and removed at the end, with
//      the call mark that ozu-cancel looks at;
//   4. the plug-in loaded and register_in_engine called once;
//   5. the script run without the interpreter lock held (lock_for_Lua from
//      the image library: the plug-in's writer thread takes it to report).
#include <CancelRequest.h>
#include <LBitmap.h>
#include <ozu_BMP.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace {

int bitmap_gc(lua_State* L) {
    if (LBitmap* bitmap = asBitmap(L, 1)) releaseBitmap(bitmap);
    return 0;
}

int bitmap_size(lua_State* L) {
    LBitmap* bitmap = asBitmap(L, 1);
    if (bitmap == nullptr || bitmap->m_buffer == nullptr) return luaL_argerror(L, 1, "LBitmap expected");
    lua_pushnumber(L, bitmap->m_buffer->Width());
    lua_pushnumber(L, bitmap->m_buffer->Height());
    return 2;
}

void register_lbitmap(lua_State* L) {
    luaL_newmetatable(L, "LBitmap");
    lua_pushcfunction(L, bitmap_gc);
    lua_setfield(L, -2, "__gc");
    lua_newtable(L);
    lua_pushcfunction(L, bitmap_size);
    lua_setfield(L, -2, "size");
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);
}

int callback(lua_State* L) {
    const char* line = lua_tostring(L, 1);
    if (line != nullptr) std::fprintf(stderr, "%s\n", line);
    return 0;
}

// The set of this process's key, ours for as long as we run.
int g_cancel_set = -1;

void own_cancel_set() {
    key_t key = ozu::cancel_key(".", getpid());
    int id = semget(key, ozu::kHostSetSize, IPC_CREAT | IPC_EXCL | ozu::kCancelSetMode);
    if (id == -1 || !ozu::claim_cancel_set(id)) {
        std::fprintf(stderr, "minimal_host: the cancellation key of this process is in use; no cancellation\n");
        return;
    }
    g_cancel_set = id;
    std::atexit([] { semctl(g_cancel_set, 0, IPC_RMID); });
}

// FromBMP and ToBMP wrapped: the set says a call runs while one does, and
// nothing raised outside a call stops a later one.
int marked_call(lua_State* L) {
    int nargs = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    if (g_cancel_set != -1) {
        ozu::take_cancel_request(g_cancel_set);
        ozu::set_cancel_semaphore(g_cancel_set, ozu::kCallSemaphore, 1);
    }
    int status = lua_pcall(L, nargs, LUA_MULTRET, 0);
    if (g_cancel_set != -1) {
        ozu::set_cancel_semaphore(g_cancel_set, ozu::kCallSemaphore, 0);
        ozu::take_cancel_request(g_cancel_set);
    }
    if (status != 0) return lua_error(L);
    return lua_gettop(L);
}

void mark_calls(lua_State* L, const char* name) {
    lua_getglobal(L, name);
    lua_pushcclosure(L, marked_call, 1);
    lua_setglobal(L, name);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: minimal_host SCRIPT [PLUGIN]\n");
        return 2;
    }
    const char* plugin_path = argc > 2 ? argv[2] : OZU_BMP_PLUGIN;
    void* plugin = dlopen(plugin_path, RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) {
        std::fprintf(stderr, "minimal_host: %s\n", dlerror());
        return 3;
    }
    auto register_plugin = reinterpret_cast<ozu_register_in_engine_fn>(dlsym(plugin, OZU_BMP_ENTRY_POINT));
    if (register_plugin == nullptr) {
        std::fprintf(stderr, "minimal_host: %s has no %s\n", plugin_path, OZU_BMP_ENTRY_POINT);
        return 3;
    }
    own_cancel_set();

    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    register_lbitmap(L);
    lua_pushcfunction(L, callback);
    lua_setglobal(L, "CallBack");
    register_plugin(L);
    mark_calls(L, "FromBMP");
    mark_calls(L, "ToBMP");

    int rc = 0;
    if (luaL_dofile(L, argv[1]) != 0) {
        std::fprintf(stderr, "minimal_host: %s\n", lua_tostring(L, -1));
        rc = 1;
    }
    // The images go before the plug-in that made them.
    lua_close(L);
    dlclose(plugin);
    return rc;
}
