// Installs the script functions as globals and announces the plug-in.
#include "script_functions.h"

#include <cstdio>

int register_script_functions(lua_State* L) {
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
