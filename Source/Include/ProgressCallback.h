// The progress record of one FromBMP or ToBMP call, the cancellation poll
// and the CallBack depth: what the codec needs of OutputStuff.h, without the
// Lua and log headers (OutputStuff.h includes this).
#ifndef OZU_PROGRESSCALLBACK_H
#define OZU_PROGRESSCALLBACK_H

#include "CancelRequest.h"

struct lua_State;

// Thread-local state of the plug-in is reached from its own thread pointer
// offset (initial-exec), not through __tls_get_addr: a plug-in loaded with
// dlopen then has no dynamic TLS block for the host's tools (LeakSanitizer's
// exit scan among them) to walk.
#if defined(__GNUC__)
#define OZU_TLS_MODEL __attribute__((tls_model("initial-exec")))
#else
#define OZU_TLS_MODEL
#endif

namespace ozu {

// How deep this thread is in script code that LuaCallBack runs, and so
// whether it holds the host's interpreter lock through us: a write started
// from a CallBack must not wait for a thread that needs that lock.
inline int& callback_depth() {
    static thread_local int depth OZU_TLS_MODEL = 0;
    return depth;
}
inline bool in_callback() { return callback_depth() > 0; }

// FromBMP and ToBMP started from a CallBack nest on the C stack: each level
// holds a call of the plug-in and of the interpreter. Beyond this many
// levels they refuse (FAIL), and CallBack is not run one level further, so
// a CallBack that starts a call on every line still comes to an end.
const int kMaxCallbackDepth = 16;
inline bool nested_too_deeply() { return callback_depth() >= kMaxCallbackDepth; }

}  // namespace ozu

// Reads and clears the cancellation request of this process (see
// CancelRequest.h); true when one was pending.
inline bool Canceled() {
#ifdef OZU_BENCH_NO_PROTOCOL
    return false;  // the benchmark's own build without polls (bench/CMakeLists.txt)
#else
    return ozu::take_own_cancel_request();
#endif
}

// Progress and cancellation of one FromBMP or ToBMP call.
struct progress_callback {
    lua_State* L;
    const char* name;
    int last_reported;
    int last_seen;
    int range_start;
    int range_end;
    bool keep_going;

    progress_callback(lua_State* state, const char* status_name)
        : L(state), name(status_name), last_reported(0), last_seen(0), range_start(0), range_end(100),
          keep_going(true) {}

    // Reports once per 10 points, polls on every rise; true to go on.
    bool progress(int percentage);
};

#endif
