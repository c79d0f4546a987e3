// A pipe, FIFO or character device read as a stream: the reader seeks
// (to the header fields, the table, the pixel data), which such an input
// cannot do, so this stream moves forward by reading and keeps the first
// bytes it read to go back into them. The rows come in file order, so a
// file read from a pipe needs nothing more.
#ifndef OZU_SEQUENTIAL_SOURCE_H
#define OZU_SEQUENTIAL_SOURCE_H

#include <cstddef>
#include <cstdio>

struct progress_callback;

namespace ozu {

// The first bytes kept: every header, mask and table of a file lies within
// them unless its offsets point far ahead.
const std::size_t kKeptHeadBytes = 64 * 1024;

// A stream reading `fd` (which it owns and closes); null with errno set, and
// `fd` closed, when none can be made. A seek back to before the bytes kept,
// or past what the input holds, fails.
//
// `fd` is non-blocking: a read that finds nothing waits for the input with
// polls for a request to stop through `callback` (descriptor_wait.h), and
// the input taken is polled every few MiB (an endless /dev/zero); a request
// ends the stream as a failed read (ECANCELED) with the callback's
// keep_going false. A FIFO that no writer has opened yet is waited for, as
// a blocking open would, instead of reading as empty.
FILE* open_sequential(int fd, bool fifo, progress_callback* callback);

}  // namespace ozu

#endif
