// The stream of a write to a pipe, FIFO, terminal or device: a reader that
// stops reading (a paused pager, a FIFO held open and never read) must not
// hold the write beyond the reach of cancellation. The descriptor is kept
// non-blocking and every write that finds no room waits in slices with a
// poll for a request to stop between them (descriptor_wait.h). A request
// fails the write (ECANCELED) and leaves the call's keep_going false, which
// tells the row writers and the driver that the write was cancelled, not
// broken.
#ifndef OZU_WAITING_STREAM_H
#define OZU_WAITING_STREAM_H

#include <cstdio>

struct progress_callback;

namespace ozu {

struct WaitingSink;

// A write stream on the non-blocking `fd`, which it owns and closes; null
// with errno set (and `fd` closed) when none can be made. `sink` receives
// the handle that watch_for_stop() takes, valid while the stream is open.
FILE* open_waiting_stream(int fd, WaitingSink** sink);

// The call whose requests to stop end the waits (null: none do).
void watch_for_stop(WaitingSink* sink, progress_callback* callback);

}  // namespace ozu

#endif
