// The plug-in's only entry point for the host.
#include "script_functions.h"

#include <cstdio>

extern "C" __attribute__((visibility("default"))) int register_in_engine(lua_State* L) {
    lua_pushcclosure(L, l_FromBMP, 0);
    lua_setfield(L, LUA_GLOBALSINDEX, "FromBMP");
    lua_pushcclosure(L, l_ToBMP, 0);
    lua_setfield(L, LUA_GLOBALSINDEX, "ToBMP");
    lua_pushcclosure(L, l_IsBMP, 0);
    lua_setfield(L, LUA_GLOBALSINDEX, "IsBMP");
    std::fputs("registered - BMP plug-in\n", stdout);
    std::fflush(stdout);
    return 0;
}
