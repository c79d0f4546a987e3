// FreeImage's FreeImage_Load / FreeImage_Save. FreeImage keeps a file's
// bit depth: 16- and 32-bit images are converted to 24 bits and 1- and 4-bit
// ones to 8-bit indices (FreeImage_ConvertTo24Bits / ConvertTo8Bits), counted
// in the time, to reach ours' output kind. Its 24-bit pixels are blue, green,
// red, counted as the same kind as ours.
#include "peers.h"

#include <FreeImage.h>

#include <vector>

namespace bench {

namespace {

// Holds the last read's bitmap from run until release, while g_input lives from prepare until
// finish. The peer's functions share no other state.
FIBITMAP* g_loaded = nullptr;
FIBITMAP* g_input = nullptr;

// An empty string accepts the workload, so FreeImage is tried on every one.
std::string unsupported(const Workload&) { return ""; }

bool prepare(const Workload& w, std::string* note) {
    if (w.direction != Direction::kWrite) return true;
    const Image& in = w.input;
    int bpp = in.layout == Layout::kRGB ? 24 : in.layout == Layout::kOneByte ? 8 : 1;
    // A copy, because red and blue are swapped in place and the workload's input must keep its
    // order. A pixel stored as 10 20 30 becomes 30 20 10.
    std::vector<uint8_t> raw = in.pixels;
    if (in.layout == Layout::kRGB)
        for (std::size_t i = 0; i + 2 < raw.size(); i += 3) std::swap(raw[i], raw[i + 2]);
    // The final TRUE says that the first row given is the top one. FreeImage copies the pixels, so
    // raw may go when this function returns.
    g_input = FreeImage_ConvertFromRawBits(raw.data(), static_cast<int>(in.width), static_cast<int>(in.height),
                                           static_cast<int>(in.row_bytes()), bpp, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK,
                                           FI_RGBA_BLUE_MASK, TRUE);
    if (g_input == nullptr) *note = "FreeImage_ConvertFromRawBits failed";
    // A 1-bit image needs its two palette entries set: index 0 is black and index 1 is white.
    if (g_input != nullptr && bpp == 1) {
        RGBQUAD* pal = FreeImage_GetPalette(g_input);
        pal[0].rgbRed = pal[0].rgbGreen = pal[0].rgbBlue = 0;
        pal[1].rgbRed = pal[1].rgbGreen = pal[1].rgbBlue = 255;
    }
    return g_input != nullptr;
}

bool run(const Workload& w, const std::string& out, bool check, std::string* note) {
    if (w.direction == Direction::kWrite) {
        if (!FreeImage_Save(FIF_BMP, g_input, out.c_str(), BMP_DEFAULT)) {
            *note = "FreeImage_Save failed";
            return false;
        }
        // The depth is read back from the file only on the checked call, which keeps that extra
        // file access out of the other runs.
        int want = w.encoding == Encoding::kRGB24 ? 24 : w.encoding == Encoding::kGrey8 ? 8 : 1;
        if (check && file_bpp(out) != want) {
            *note = "n/a: wrote " + std::to_string(file_bpp(out)) + "-bit";
            return false;
        }
        return true;
    }
    // Kept in the global before any test, so release also frees it when a later check fails.
    g_loaded = FreeImage_Load(FIF_BMP, w.file.c_str(), BMP_DEFAULT);
    if (g_loaded == nullptr) {
        *note = "FreeImage_Load failed";
        return false;
    }
    unsigned bpp = FreeImage_GetBPP(g_loaded);
    // A 1-bit indexed file loads with bpp 1 and is converted to 8; a 32-bit file is converted to
    // 24. A file already at the wanted depth skips the conversion.
    unsigned want = is_indexed_read(w) ? 8 : 24;
    if (bpp != want) {
        FIBITMAP* converted = want == 8 ? FreeImage_ConvertTo8Bits(g_loaded) : FreeImage_ConvertTo24Bits(g_loaded);
        FreeImage_Unload(g_loaded);
        // The old bitmap is already unloaded, so the global must take the new pointer even when it
        // is null; otherwise release would free the old one twice.
        g_loaded = converted;
        if (converted == nullptr) {
            *note = "conversion failed";
            return false;
        }
    }
    if (check && FreeImage_GetWidth(g_loaded) != w.width) {
        *note = "wrong size";
        return false;
    }
    return true;
}

void release() {
    if (g_loaded != nullptr) FreeImage_Unload(g_loaded);
    g_loaded = nullptr;
}

// Resetting the pointer makes a repeated call harmless and lets the next prepare start afresh.
void finish() {
    if (g_input != nullptr) FreeImage_Unload(g_input);
    g_input = nullptr;
}

// The initialisers are positional and must follow the field order of Peer.
const Peer kPeer = {"FreeImage", unsupported, prepare, run, release, finish};

}  // namespace

const Peer* freeimage_peer() { return &kPeer; }

}  // namespace bench
