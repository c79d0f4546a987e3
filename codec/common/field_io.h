// Little-endian header fields, read and written one at a time on a stream.
#ifndef OZU_FIELD_IO_H
#define OZU_FIELD_IO_H

#include "ByteOrder.h"
#include "bmp_codec.h"

#include <cstdio>

namespace {

// A field cut short by the end of the file counts as not read, and dst is then not to be used.
inline bool read_uint16(unsigned short* dst, FILE* stream) {
    if (fread(dst, 2, 1, stream) != 1) return false;
    if (host_bigendian != 0) *dst = _Swap16(*dst);
    return true;
}

inline bool read_uint32(unsigned int* dst, FILE* stream) {
    if (fread(dst, 4, 1, stream) != 1) return false;
    if (host_bigendian != 0) *dst = _Swap32(*dst);
    return true;
}

// Swaps a copy into file order. Nothing is returned, so a failed write shows only in the stream's
// error flag.
inline void write_uint16(unsigned short value, FILE* stream) {
    unsigned short copy = value;
    if (host_bigendian != 0) copy = _Swap16(copy);
    fwrite(&copy, 2, 1, stream);
}

inline void write_uint32(unsigned int value, FILE* stream) {
    unsigned int copy = value;
    if (host_bigendian != 0) copy = _Swap32(copy);
    fwrite(&copy, 4, 1, stream);
}

}  // namespace

#endif
