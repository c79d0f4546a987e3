// A pipe, FIFO or character device read as a stream: the reader seeks
// (to the header fields, the table, the pixel data), which such an input
// cannot do, so this stream moves forward by reading and keeps the first
// bytes it read to go back into them. The rows come in file order, so a
// file read from a pipe needs nothing more.
#ifndef OZU_SEQUENTIAL_SOURCE_H
#define OZU_SEQUENTIAL_SOURCE_H

#include <cstddef>
#include <cstdio>

namespace ozu {

// The first bytes kept: every header, mask and table of a file lies within
// them unless its offsets point far ahead.
const std::size_t kKeptHeadBytes = 64 * 1024;

// A stream reading `fd` (which it owns and closes); null with errno set, and
// `fd` closed, when none can be made. A seek back to before the bytes kept,
// or past what the input holds, fails.
FILE* open_sequential(int fd);

}  // namespace ozu

#endif
