// stb_image / stb_image_write. stb has no indexed output: for indexed files
// it is asked for one byte a pixel, which it gives as grey levels computed
// from the palette, the same amount of output. It reads no run-length files
// and writes only 24-bit BMP.
#include "peers.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_ONLY_BMP
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace bench {

namespace {

unsigned char* g_pixels = nullptr;

std::string unsupported(const Workload& w) {
    if (w.direction == Direction::kWrite) return w.encoding == Encoding::kRGB24 ? "" : "writes only 24-bit BMP";
    if (w.encoding == Encoding::kRLE8 || w.encoding == Encoding::kRLE4) return "reads no RLE";
    return "";
}

bool prepare(const Workload&, std::string*) { return true; }

bool run(const Workload& w, const std::string& out, bool check, std::string* note) {
    if (w.direction == Direction::kWrite) {
        int ok = stbi_write_bmp(out.c_str(), static_cast<int>(w.width), static_cast<int>(w.height), 3,
                                w.input.pixels.data());
        if (ok == 0) *note = "stbi_write_bmp failed";
        if (ok != 0 && check && file_bpp(out) != 24) {
            *note = "n/a: did not write 24-bit";
            return false;
        }
        return ok != 0;
    }
    int width = 0, height = 0, channels = 0;
    int want = is_indexed_read(w) ? 1 : 3;
    g_pixels = stbi_load(w.file.c_str(), &width, &height, &channels, want);
    if (g_pixels == nullptr) {
        *note = std::string("stbi_load: ") + stbi_failure_reason();
        return false;
    }
    if (check && (unsigned(width) != w.width || unsigned(height) != w.height)) {
        *note = "wrong size";
        return false;
    }
    return true;
}

void release() {
    stbi_image_free(g_pixels);
    g_pixels = nullptr;
}

void finish() {}

const Peer kPeer = {"stb_image", unsupported, prepare, run, release, finish};

}  // namespace

const Peer* stb_peer() { return &kPeer; }

}  // namespace bench
