// Process-wide codec state, set at load: only the byte order of this
// machine. A write's own state lives with that write.
#include "ByteOrder.h"
#include "bmp_codec.h"

int host_bigendian = IsBigEndian() ? 1 : 0;
