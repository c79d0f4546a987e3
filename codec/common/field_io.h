// Little-endian header fields, read and written one at a time on a stream.
#ifndef OZU_FIELD_IO_H
#define OZU_FIELD_IO_H

#include "ByteOrder.h"
#include "bmp_codec.h"

#include <cstdio>
#include <cstring>

namespace {

// A field's bytes as stored, least significant first, in the host's order:
// the one decoding of a field, whether it came from the stream one at a
// time or with the rest of a header in one read.
inline unsigned short load_uint16(const unsigned char* p) {
    unsigned short v;
    std::memcpy(&v, p, sizeof v);
    return host_bigendian != 0 ? _Swap16(v) : v;
}

inline unsigned int load_uint32(const unsigned char* p) {
    unsigned int v;
    std::memcpy(&v, p, sizeof v);
    return host_bigendian != 0 ? _Swap32(v) : v;
}

inline bool read_uint16(unsigned short* dst, FILE* stream) {
    unsigned char b[2];
    if (fread(b, sizeof b, 1, stream) != 1) return false;
    *dst = load_uint16(b);
    return true;
}

inline bool read_uint32(unsigned int* dst, FILE* stream) {
    unsigned char b[4];
    if (fread(b, sizeof b, 1, stream) != 1) return false;
    *dst = load_uint32(b);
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
