/*
 * Collapses the range to one far negative value, then sends a report through progress_callback.
 */
#include "progress_reset.h"

#include "OutputStuff.h"

#include <climits>

namespace ozu_test {

bool forget_last_progress(lua_State* L) {
    progress_callback reset(L, "reset");
    reset.range_start = reset.range_end = INT_MIN / 2;
    return reset.progress(10);
}

}  // namespace ozu_test
