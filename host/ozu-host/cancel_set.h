// The host's own cancellation set: made at start-up, so that it is ours,
// and removed on every way out of the process, os.exit included.
#ifndef OZU_HOST_CANCEL_SET_H
#define OZU_HOST_CANCEL_SET_H

namespace ozu_host {

// Creates the set the plug-in will poll (this process, this directory) and
// arranges for its removal at exit. A set left under the same key by another
// process is used but not removed; another user's set is ignored.
void open_own_cancel_set();

// The set's identifier, or -1 when there is none to use.
int own_cancel_set();

// Removes the set if this process made it. Safe in a signal handler.
void remove_own_cancel_set();

}  // namespace ozu_host

#endif
