// Signals of the reference host, as users of the stand-alone `lua` and of
// image tools expect them.
//
// Ctrl-C (SIGINT) interrupts the script: the error "interrupted!" is raised
// where the script runs, which it may catch with pcall; uncaught, the host
// ends by SIGINT (the shell shows 130).
// - During a plug-in call (FromBMP or ToBMP) the call is cancelled first,
//   through the host's own cancellation request, and the error is raised
//   when the call returns (also when the call had polled for the last time
//   and ends whole).
// - Between calls it is raised at once, from a hook on the interpreter.
// - A second Ctrl-C before the first was raised ends the process at once.
//   Once raised, the next Ctrl-C counts as a first one.
// Ending signals (SIGTERM, SIGHUP, SIGUSR1, SIGALRM and every other whose
// default ends the process): during a call every running call, at every
// depth, is cancelled, no new call starts, and the process ends by that
// signal once the outermost call has returned; outside a call, and the
// second time, at once. SIGQUIT ends the process at once.
// Whenever a signal ends the process the temporary files of the writes under
// way and the cancellation set are removed first. A signal ignored when the
// host starts (nohup, a background job of a non-interactive shell) stays
// ignored.
// SIGXFSZ is ignored, and so is SIGPIPE during a call: a file-size limit or
// a reader that went away is a write error, which the plug-in reports as a
// clean FAIL. Children of the script get the default dispositions back.
#ifndef OZU_HOST_INTERRUPT_H
#define OZU_HOST_INTERRUPT_H

extern "C" {
#include <lua.h>
}

namespace ozu_host {

void install_signal_handlers();

// The state the script runs on, which Ctrl-C between calls interrupts; null
// when no script runs (Ctrl-C then ends the process at once).
void set_script_state(lua_State* L);

// Around a plug-in call. Calls nest (a CallBack may call ToBMP); the
// outermost marks the set's call semaphore.
void begin_plugin_call();
void end_plugin_call();

// Whether the script was interrupted or the host asked to end: no new call
// may start, and a running one is to stop.
bool stop_requested();

// Asks the running calls to stop, each with a request of its own: the
// signal's request is taken by the innermost call alone.
void cancel_outer_calls();

// After the outermost call has returned: ends the process by the ending
// signal that arrived during the call, if one did.
void end_if_terminated();

// Raises the error "interrupted!" (or, while the host is ending,
// "terminated!") at the script's position when a stop was requested;
// returns otherwise. `outermost` takes the interruption: the next Ctrl-C
// counts as a first one.
void raise_if_stopped(lua_State* L, bool outermost);

// Whether `message` is an interruption the host raised: the script did not
// catch it, and the host ends by SIGINT.
bool is_interruption(const char* message);

// Ends the process by SIGINT, as a program interrupted by Ctrl-C does.
void end_interrupted();

}  // namespace ozu_host

#endif
