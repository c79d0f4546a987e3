// The host's own cancellation set: made and claimed at start-up, so that it
// is ours, and removed on every way out of the process, os.exit included.
#ifndef OZU_HOST_CANCEL_SET_H
#define OZU_HOST_CANCEL_SET_H

#include <sys/types.h>

namespace ozu_host {

enum class CancelSetState {
    kOwn,          // ours: ozu-cancel and Ctrl-C reach our calls
    kInUse,        // another live host in this folder has our key
    kForeign,      // another user holds the set of our key
    kUnavailable,  // the system gave us none
};

struct CancelSetStatus {
    CancelSetState state;
    pid_t other = 0;  // the process that holds our key (kInUse)
    int error = 0;    // errno (kUnavailable)
    uid_t user = 0;   // the user who holds it (kForeign)
};

// Makes (or takes over, when its owner has ended) the set the plug-in will
// poll in this process and this directory, claims it and arranges for its
// removal at exit. Stale requests in a taken-over set are dropped.
CancelSetStatus open_own_cancel_set();

// The warning a person needs when the set is not ours; empty when it is.
// The text has no trailing newline.
void describe_cancel_set(const CancelSetStatus& status, char* out, unsigned long size);

// The set's identifier, or -1 when we have none.
int own_cancel_set();

// Marks the start and the end of a plug-in call in the set (what ozu-cancel
// looks at), dropping any request left from before. Safe in a signal handler.
void mark_call_running(bool running);

// Removes the set if this process made it. Safe in a signal handler.
void remove_own_cancel_set();

}  // namespace ozu_host

#endif
