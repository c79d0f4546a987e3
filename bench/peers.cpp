/*
 * Gathers the peers that were built in, and holds the two helpers their run functions use to judge
 * a file's depth and the kind of output to expect.
 */
#include "peers.h"

#include <cstdio>

namespace bench {

std::vector<Peer> in_process_peers() {
    std::vector<Peer> peers;
    // The list fixes the order of the peers; a null entry stands for a library that is not there
    // and is dropped.
    for (const Peer* p : {stb_peer(), sdl_peer(), opencv_peer(), freeimage_peer(), gdkpixbuf_peer()})
        if (p != nullptr) peers.push_back(*p);
    return peers;
}

int file_bpp(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return 0;
    // Thirty bytes reach just past the depth field, a little-endian 16-bit value at offset 28.
    // Bytes 24 and 0 there give 24.
    unsigned char header[30];
    std::size_t got = std::fread(header, 1, sizeof header, f);
    std::fclose(f);
    if (got != sizeof header || header[0] != 'B' || header[1] != 'M') return 0;
    return header[28] | header[29] << 8;
}

// Looks at the encoding alone, so callers must already know that the workload is a read.
bool is_indexed_read(const Workload& w) {
    switch (w.encoding) {
    case Encoding::kIndexed8:
    case Encoding::kIndexed4:
    case Encoding::kIndexed1:
    case Encoding::kRLE8:
    case Encoding::kRLE4: return true;
    default: return false;
    }
}

}  // namespace bench

// Peers whose library was not found at configure time.
namespace bench {
#ifdef OZU_BENCH_NO_STB
// Compiled only when the macro is set; the peer's own file must then be left out, or the function
// would be defined twice.
const Peer* stb_peer() { return nullptr; }
#endif
#ifdef OZU_BENCH_NO_SDL
const Peer* sdl_peer() { return nullptr; }
#endif
#ifdef OZU_BENCH_NO_OPENCV
const Peer* opencv_peer() { return nullptr; }
#endif
#ifdef OZU_BENCH_NO_FREEIMAGE
const Peer* freeimage_peer() { return nullptr; }
#endif
#ifdef OZU_BENCH_NO_PIXBUF
const Peer* gdkpixbuf_peer() { return nullptr; }
#endif
}  // namespace bench
