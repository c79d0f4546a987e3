// Room for a file's final size, taken before its first byte is written: the
// filesystem then allocates its blocks once instead of write by write, and a
// disk too full for the whole file says so before any pixel is written.
#ifndef OZU_SPACE_RESERVE_H
#define OZU_SPACE_RESERVE_H

namespace ozu {

// Reserves `bytes` for the regular file open on `fd` without changing its
// size. False, with errno set, only when there is no room (ENOSPC, EDQUOT);
// anything else (a device or FIFO, a filesystem that cannot reserve) is no
// error: the writes will say what they find.
bool reserve_space(int fd, unsigned long long bytes);

}  // namespace ozu

#endif
