#include "interrupt.h"

#include "CancelRequest.h"
#include "cancel_set.h"
#include "pending_temp_files.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace ozu_host {

namespace {

// Lock-free atomics, so the handlers may use them on any thread (a signal
// may land on the writer's worker).
std::atomic<int> g_calls_running{0};
std::atomic<int> g_signals_in_call{0};
std::atomic<int> g_terminate_with{0};

void note(const char* text) {
    ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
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

extern "C" void on_end_signal(int signal_number) {
    int saved_errno = errno;
    bool in_call = g_calls_running.load() > 0;
    if (in_call && g_signals_in_call.fetch_add(1) == 0) {
        int id = own_cancel_set();
        if (id != -1 && ozu::raise_cancel_request(id)) {
            if (signal_number == SIGINT) {
                note("\nozu-host: interrupted: cancelling the running call (again to quit)\n");
            } else {
                g_terminate_with.store(signal_number);
                note("\nozu-host: terminated: cancelling the running call, then ending\n");
            }
            errno = saved_errno;
            return;
        }
    }
    end_now(signal_number);
}

// A reader gone: a write error for the plug-in, the usual end otherwise.
extern "C" void on_broken_pipe(int signal_number) {
    if (g_calls_running.load() > 0) return;
    end_now(signal_number);
}

// A file-size limit reached: the write fails with EFBIG instead.
extern "C" void on_file_size_limit(int) {}

}  // namespace

void install_signal_handlers() {
    set_disposition(SIGINT, on_end_signal);
    set_disposition(SIGTERM, on_end_signal);
    set_disposition(SIGHUP, on_end_signal);
    // Handlers, not SIG_IGN: those are reset for the programs a script
    // starts, which then meet a closed pipe or a limit as usual.
    set_disposition(SIGPIPE, on_broken_pipe);
    set_disposition(SIGXFSZ, on_file_size_limit);
}

void begin_plugin_call() {
    if (g_calls_running.load() == 0) {
        mark_call_running(true);
        g_signals_in_call.store(0);
    }
    g_calls_running.fetch_add(1);
}

void end_plugin_call() {
    if (g_calls_running.fetch_sub(1) == 1) mark_call_running(false);
}

void end_if_terminated() {
    if (g_calls_running.load() > 0) return;
    int signal_number = g_terminate_with.load();
    if (signal_number == 0) return;
    std::fflush(nullptr);
    end_now(signal_number);
}

}  // namespace ozu_host
