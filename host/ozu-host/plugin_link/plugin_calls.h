// The host's watch over the plug-in's FromBMP and ToBMP: the signal
// handlers learn that a call runs, a write's folder is noted so a signal
// can remove its temporary file, the progress bar names the file, and a
// failure is reported in plain English with the file's name.
#ifndef OZU_HOST_PLUGIN_CALLS_H
#define OZU_HOST_PLUGIN_CALLS_H

extern "C" {
#include <lua.h>
}

namespace ozu_host {

// Wraps the globals FromBMP and ToBMP.
void guard_plugin_calls(lua_State* L);

}  // namespace ozu_host

#endif
