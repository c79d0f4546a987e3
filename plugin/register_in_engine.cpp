// The plug-in's only entry point for the host; the work is in the plug-in's
// static library, so tests call the same code without loading the plug-in.
#include "ozu_BMP.h"
#include "script_functions.h"

extern "C" __attribute__((visibility("default"))) int register_in_engine(lua_State* L) {
    return register_script_functions(L);
}
