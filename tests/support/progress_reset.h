// Progress reports as a test starts them.
#ifndef OZU_PROGRESS_RESET_H
#define OZU_PROGRESS_RESET_H

extern "C" {
#include <lua.h>
}

namespace ozu_test {

// The report throttle keeps the last value it sent for the whole process
// and drops a repeat of it: a report of a value no test uses (sent to the
// state's CallBack as a "reset" line) makes the next report of any value go
// out. False when it found a cancellation request, which it takes, as every
// report does.
bool forget_last_progress(lua_State* L);

}  // namespace ozu_test

#endif
