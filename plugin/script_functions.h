// The script functions the plug-in installs as globals.
#ifndef OZU_SCRIPT_FUNCTIONS_H
#define OZU_SCRIPT_FUNCTIONS_H

extern "C" {
#include <lua.h>
}

int l_IsBMP(lua_State* L);
int l_FromBMP(lua_State* L);
int l_ToBMP(lua_State* L);

// What register_in_engine does: the three globals and the line on stdout.
int register_script_functions(lua_State* L);

#endif
