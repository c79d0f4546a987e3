// static_lua_host PLUGIN: a host with Lua linked in statically, as some
// applications have it. Loads the plug-in, registers it and runs IsBMP once.
// Built twice: with the Lua API exported to plug-ins and without.
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: static_lua_host PLUGIN\n", stderr);
        return 2;
    }
    void* handle = dlopen(argv[1], RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        return 3;
    }
    typedef int (*EntryPoint)(lua_State*);
    EntryPoint entry = reinterpret_cast<EntryPoint>(dlsym(handle, "register_in_engine"));
    if (entry == nullptr) return 4;
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    entry(L);
    int rc = luaL_dostring(L, "print('IsBMP ' .. tostring(IsBMP('/nonexistent/a.bmp')))");
    if (rc != 0) std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
    lua_close(L);
    dlclose(handle);
    return rc == 0 ? 0 : 5;
}
