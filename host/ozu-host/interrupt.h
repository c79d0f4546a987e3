// Ctrl-C (SIGINT) and SIGTERM. While the plug-in's FromBMP or ToBMP runs,
// the first one raises the host's own cancellation request, so the call ends
// with FALSE and leaves no temporary file; any later one, or one while no
// call runs, ends the process at once.
#ifndef OZU_HOST_INTERRUPT_H
#define OZU_HOST_INTERRUPT_H

extern "C" {
#include <lua.h>
}

namespace ozu_host {

void install_interrupt_handlers();

// Wraps the globals FromBMP and ToBMP, so the handlers know a call runs.
void guard_plugin_calls(lua_State* L);

}  // namespace ozu_host

#endif
