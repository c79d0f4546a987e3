#include "interrupt.h"

#include "CancelRequest.h"
#include "cancel_set.h"

extern "C" {
#include <lauxlib.h>
}

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>

#include <unistd.h>

namespace ozu_host {

namespace {

// Calls of FromBMP or ToBMP on the stack, and signals taken while one ran.
// Lock-free atomics, so the handler may use them on any thread.
std::atomic<int> g_calls_running{0};
std::atomic<int> g_signals_in_calls{0};

void end_now(int signal_number) {
    remove_own_cancel_set();
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigaction(signal_number, &action, nullptr);
    raise(signal_number);
}

extern "C" void on_interrupt(int signal_number) {
    int saved_errno = errno;
    if (g_calls_running.load() > 0 && g_signals_in_calls.fetch_add(1) == 0) {
        int id = own_cancel_set();
        if (id != -1 && ozu::raise_cancel_request(id)) {
            static const char kNote[] = "\nozu-host: interrupted: cancelling the running call (again to quit)\n";
            ssize_t ignored = write(STDERR_FILENO, kNote, sizeof kNote - 1);
            (void)ignored;
            errno = saved_errno;
            return;
        }
    }
    end_now(signal_number);
}

// The plug-in's argument errors read as if the script had called it
// directly: its name and the script's line, not this wrapper's.
int raise_as_caller(lua_State* L) {
    if (lua_type(L, -1) == LUA_TSTRING && std::strncmp(lua_tostring(L, -1), "bad argument", 12) == 0) {
        lua_Debug ar;
        const char* name = "?";
        if (lua_getstack(L, 0, &ar) != 0 && lua_getinfo(L, "n", &ar) != 0 && ar.name != nullptr) name = ar.name;
        const char* message = lua_tostring(L, -1);
        luaL_where(L, 1);
        lua_pushfstring(L, "to '%s'", name);
        luaL_gsub(L, message, "to '?'", lua_tostring(L, -1));
        lua_remove(L, -2);
        lua_concat(L, 2);
    }
    return lua_error(L);
}

int guarded_call(lua_State* L) {
    int nargs = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    g_calls_running.fetch_add(1);
    int status = lua_pcall(L, nargs, LUA_MULTRET, 0);
    // A request raised by a signal after the call's last poll must not stop
    // the next call.
    if (g_calls_running.fetch_sub(1) == 1 && g_signals_in_calls.load() > 0 && own_cancel_set() != -1)
        ozu::take_cancel_request(own_cancel_set());
    if (status != 0) return raise_as_caller(L);
    return lua_gettop(L);
}

}  // namespace

void install_interrupt_handlers() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    // Restarted, so the writer's reads and writes do not fail with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void guard_plugin_calls(lua_State* L) {
    for (const char* name : {"FromBMP", "ToBMP"}) {
        lua_getglobal(L, name);
        if (lua_isfunction(L, -1)) {
            lua_pushcclosure(L, guarded_call, 1);
            lua_setglobal(L, name);
        } else {
            lua_pop(L, 1);
        }
    }
}

}  // namespace ozu_host
