// The peer codecs that run in process. Each decodes a workload's file into
// memory in the same output kind as ours (three bytes a pixel for 16-, 24-
// and 32-bit files, one byte a pixel for indexed ones), or encodes the
// workload's input image from memory; conversions a peer needs to get there
// are part of its time.
#ifndef OZU_BENCH_PEERS_H
#define OZU_BENCH_PEERS_H

#include "workload.h"

#include <string>
#include <vector>

namespace bench {

struct Peer {
    const char* name;
    // Empty when the peer takes the workload, otherwise why not.
    std::string (*unsupported)(const Workload& w);
    // Untimed: wraps the write input in the peer's own image type.
    bool (*prepare)(const Workload& w, std::string* note);
    // Timed: one read of w.file, or one write of the prepared image to `out`.
    // `check` is set on the warm-up call: the peer then also checks that it
    // produced the expected kind of output, and says why not in `note`.
    bool (*run)(const Workload& w, const std::string& out, bool check, std::string* note);
    // Untimed: frees what the last run made.
    void (*release)();
    // Untimed: frees what prepare made.
    void (*finish)();
};

// Peers compiled in, in a fixed order.
std::vector<Peer> in_process_peers();

// Each peer file defines one of these; null when the library was not found.
const Peer* stb_peer();
const Peer* sdl_peer();
const Peer* opencv_peer();
const Peer* freeimage_peer();
const Peer* gdkpixbuf_peer();

// Shared by the peers: bits per pixel stored in a BMP file, 0 when unreadable.
int file_bpp(const std::string& path);
bool is_indexed_read(const Workload& w);

}  // namespace bench

#endif
