// Byte-order probe and swaps for the little-endian fields of BMP headers.
#ifndef OZU_BYTEORDER_H
#define OZU_BYTEORDER_H

#include <cstring>

inline bool IsBigEndian() {
    unsigned short probe = 1;
    unsigned char low;
    std::memcpy(&low, &probe, 1);
    return low != 1;
}

inline unsigned short _Swap16(unsigned short x) {
    return static_cast<unsigned short>(((x & 0x00FFu) << 8) | ((x & 0xFF00u) >> 8));
}

inline unsigned int _Swap32(unsigned int x) {
    return ((x & 0x000000FFu) << 24) | ((x & 0x0000FF00u) << 8) | ((x & 0x00FF0000u) >> 8) | ((x & 0xFF000000u) >> 24);
}

#endif
