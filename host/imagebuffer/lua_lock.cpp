// The host's interpreter lock. Recursive, so a CallBack that calls back into
// the plug-in on the same thread does not deadlock on itself.
#include "BitmapBuffer.h"

#include <mutex>

namespace {
std::recursive_mutex& interpreter_lock() {
    static std::recursive_mutex lock;
    return lock;
}
}  // namespace

extern "C" int lock_for_Lua() {
    interpreter_lock().lock();
    return 0;
}

extern "C" int lock_for_Lua_release() {
    interpreter_lock().unlock();
    return 0;
}
