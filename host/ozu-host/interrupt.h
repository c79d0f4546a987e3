// Signals of the reference host.
//
// During a plug-in call (FromBMP or ToBMP):
// - Ctrl-C (SIGINT): the first raises the host's own cancellation request,
//   so the call ends with FALSE and the script goes on; a second during the
//   same call ends the process. The count starts again with every call.
// - SIGTERM, SIGHUP: the call is cancelled the same way, then the process
//   ends by that signal as soon as the call has returned; nothing of the
//   script after the call runs. A second one ends the process at once.
// - Without a cancellation set of our own, any of them ends the process.
// Whenever a signal ends the process during a write, the write's temporary
// file is removed first. Outside a call, they end the process as usual
// (the set removed).
// SIGXFSZ is ignored, and so is SIGPIPE during a call: a file-size limit or
// a reader that went away is a write error, which the plug-in reports as a
// clean FAIL. Children of the script get the default dispositions back.
#ifndef OZU_HOST_INTERRUPT_H
#define OZU_HOST_INTERRUPT_H

namespace ozu_host {

void install_signal_handlers();

// Around a plug-in call. Calls nest (a CallBack may call ToBMP); the
// outermost begin starts the Ctrl-C count afresh.
void begin_plugin_call();
void end_plugin_call();

// After the outermost call has returned: ends the process by the
// termination signal that arrived during the call, if one did.
void end_if_terminated();

}  // namespace ozu_host

#endif
