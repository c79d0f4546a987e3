#include "interrupt.h"

#include "CancelRequest.h"
#include "cancel_set.h"
#include "pending_temp_files.h"
#include "script_api/default_callback.h"

extern "C" {
#include <lauxlib.h>
}

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <pthread.h>
#include <unistd.h>

namespace ozu_host {

namespace {

// Lock-free atomics, so the handlers may use them on any thread (a signal
// may land on the writer's worker).
std::atomic<int> g_calls_running{0};
std::atomic<int> g_interrupts{0};      // Ctrl-Cs not yet raised into the script
std::atomic<int> g_terminate_with{0};  // the ending signal that came during a call
std::atomic<int> g_raised{0};          // interruptions raised into the script so far
std::atomic<lua_State*> g_script{nullptr};
static_assert(std::atomic<lua_State*>::is_always_lock_free, "the state is read in signal handlers");
pthread_t g_main_thread;

const char kInterruptedMessage[] = "interrupted!";
const char kTerminatedMessage[] = "terminated!";

// Signals whose default ends the process and that come from outside (the
// faults SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT are left to the default
// and to the sanitizers): a request to end.
const int kEndingSignals[] = {SIGTERM, SIGHUP,  SIGUSR1, SIGUSR2,   SIGALRM, SIGVTALRM,
                              SIGPROF, SIGPOLL, SIGPWR,  SIGSTKFLT, SIGXCPU};

bool g_terminal = false;  // standard error is one, where a bar may be drawn

// A line of its own on standard error, after the bar if one is drawn.
void note(const char* text) {
    if (g_terminal) {
        ssize_t ignored = write(STDERR_FILENO, "\n", 1);
        (void)ignored;
        note_line_ended();
    }
    ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

bool ignored_at_start(int signal_number) {
    struct sigaction old;
    return sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
}

void set_disposition(int signal_number, void (*handler)(int)) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Restarted, so the writer's reads and writes do not fail with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(signal_number, &action, nullptr);
}

// A handler of ours, unless the signal was ignored when we started: what
// nohup or a shell set for us holds.
void handle(int signal_number, void (*handler)(int)) {
    if (!ignored_at_start(signal_number)) set_disposition(signal_number, handler);
}

// Ends the process by `signal_number`, leaving nothing of ours behind.
void end_now(int signal_number) {
    remove_pending_temp_files();
    remove_own_cancel_set();
    set_disposition(signal_number, SIG_DFL);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal_number);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signal_number);
}

// A request in our own set for the running call's next poll; false when we
// have no set that the plug-in obeys.
bool request_cancel() {
    int id = own_cancel_set();
    return id != -1 && ozu::raise_cancel_request(id);
}

// Set from the handler between calls, as the stand-alone interpreter does:
// the script stops at its next instruction.
extern "C" void on_interrupt_hook(lua_State* L, lua_Debug*) {
    lua_sethook(L, nullptr, 0, 0);
    // A call that began meanwhile raises the error when it returns.
    if (g_calls_running.load() > 0) return;
    raise_if_stopped(L, true);
}

extern "C" void on_interrupt(int signal_number) {
    int saved_errno = errno;
    // Only the interpreter's thread may set a hook on it, and outside a call
    // no other thread of ours runs Lua: pass it there, uncounted.
    if (g_calls_running.load() == 0 && pthread_equal(pthread_self(), g_main_thread) == 0) {
        pthread_kill(g_main_thread, signal_number);
        errno = saved_errno;
        return;
    }
    if (g_interrupts.fetch_add(1) > 0 || g_terminate_with.load() != 0) end_now(signal_number);
    if (g_calls_running.load() > 0) {
        if (request_cancel()) {
            note(
                "ozu-host: interrupted: asking the running call to stop; the script stops when it returns "
                "(Ctrl-C again to quit at once)\n");
        } else {
            note(
                "ozu-host: interrupted: the running call cannot be cancelled (this run has no cancellation "
                "key of its own); the script stops when it returns (Ctrl-C again to quit at once)\n");
        }
        errno = saved_errno;
        return;
    }
    lua_State* L = g_script.load();
    if (L == nullptr) end_now(signal_number);  // no script to interrupt: starting up or done
    lua_sethook(L, on_interrupt_hook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT, 1);
    errno = saved_errno;
}

extern "C" void on_end_signal(int signal_number) {
    int saved_errno = errno;
    bool in_call = g_calls_running.load() > 0;
    int none = 0;
    if (in_call && g_interrupts.load() == 0 && g_terminate_with.compare_exchange_strong(none, signal_number) &&
        request_cancel()) {
        note("ozu-host: terminated: cancelling the running call, then ending\n");
        errno = saved_errno;
        return;
    }
    end_now(signal_number);
}

extern "C" void on_quit(int signal_number) { end_now(signal_number); }

// A reader gone: a write error for the plug-in, the usual end otherwise.
extern "C" void on_broken_pipe(int signal_number) {
    if (g_calls_running.load() > 0) return;
    end_now(signal_number);
}

// A file-size limit reached: the write fails with EFBIG instead.
extern "C" void on_file_size_limit(int) {}

}  // namespace

void install_signal_handlers() {
    g_main_thread = pthread_self();
    g_terminal = isatty(STDERR_FILENO) != 0;
    handle(SIGINT, on_interrupt);
    handle(SIGQUIT, on_quit);
    for (int signal_number : kEndingSignals) handle(signal_number, on_end_signal);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) handle(signal_number, on_end_signal);
    // Handlers, not SIG_IGN: those are reset for the programs a script
    // starts, which then meet a closed pipe or a limit as usual.
    handle(SIGPIPE, on_broken_pipe);
    handle(SIGXFSZ, on_file_size_limit);
}

void set_script_state(lua_State* L) { g_script.store(L); }

void begin_plugin_call() {
    if (g_calls_running.load() == 0) mark_call_running(true);
    g_calls_running.fetch_add(1);
}

void end_plugin_call() {
    if (g_calls_running.fetch_sub(1) == 1) mark_call_running(false);
}

bool stop_requested() { return g_interrupts.load() > 0 || g_terminate_with.load() != 0; }

void cancel_outer_calls() {
    if (g_calls_running.load() > 0 && stop_requested()) request_cancel();
}

void end_if_terminated() {
    if (g_calls_running.load() > 0) return;
    int signal_number = g_terminate_with.load();
    if (signal_number == 0) return;
    std::fflush(nullptr);
    end_now(signal_number);
}

void raise_if_stopped(lua_State* L, bool outermost) {
    if (g_terminate_with.load() != 0) luaL_error(L, "%s", kTerminatedMessage);
    if (g_interrupts.load() == 0) return;
    if (outermost) g_interrupts.store(0);
    g_raised.fetch_add(1);
    luaL_error(L, "%s", kInterruptedMessage);
}

bool is_interruption(const char* message) {
    if (message == nullptr || g_raised.load() == 0) return false;
    std::size_t length = std::strlen(message);
    std::size_t tail = sizeof kInterruptedMessage - 1;
    return length >= tail && std::strcmp(message + length - tail, kInterruptedMessage) == 0;
}

void end_interrupted() {
    std::fflush(nullptr);
    end_now(SIGINT);
}

}  // namespace ozu_host
