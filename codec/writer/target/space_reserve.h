// Room for a file's final size, taken before its first byte is written: the
// filesystem then allocates its blocks once instead of write by write, and a
// disk too full for the whole file says so before any pixel is written.
#ifndef OZU_SPACE_RESERVE_H
#define OZU_SPACE_RESERVE_H

namespace ozu {

// Smaller files are not reserved: for them the reservation costs more than
// the block-by-block allocation it saves (about 20 us against nothing for a
// few KiB). A disk too full for one of them fails its write or its flush
// instead, after rows were written; the old file stays all the same.
const unsigned long long kLeastReservedBytes = 64 * 1024;

// Reserves `bytes` (from kLeastReservedBytes on) for the regular file open
// on `fd` without changing its size. False, with errno set, only when there is no room (ENOSPC, EDQUOT);
// anything else (a device or FIFO, a filesystem that cannot reserve) is no
// error: the writes will say what they find.
bool reserve_space(int fd, unsigned long long bytes);
// The same for a regular file this process has just made, empty and
// written from its start (a write's temporary file): nothing to look up.
bool reserve_new_file_space(int fd, unsigned long long bytes);

}  // namespace ozu

#endif
