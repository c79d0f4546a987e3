// SDL2's SDL_LoadBMP / SDL_SaveBMP. SDL keeps a 24-bit file's blue-green-red
// order and loads 16- and 32-bit files into surfaces of their own layout, so
// those are converted to an RGB24 surface, which is counted in the time
// (ours produces red, green, blue too). Indexed files load as 8-bit
// palette surfaces, ours' kind. For writes SDL converts an RGB24 surface to
// the file's order itself.
#include "peers.h"

#include <SDL.h>

namespace bench {

namespace {

SDL_Surface* g_loaded = nullptr;
SDL_Surface* g_input = nullptr;

std::string unsupported(const Workload& w) {
    if (w.direction == Direction::kWrite && w.encoding == Encoding::kMono1) return "writes no 1-bit BMP";
    return "";
}

bool prepare(const Workload& w, std::string* note) {
    if (w.direction != Direction::kWrite) return true;
    const Image& in = w.input;
    void* pixels = const_cast<uint8_t*>(in.pixels.data());
    int pitch = static_cast<int>(in.row_bytes());
    int width = static_cast<int>(in.width), height = static_cast<int>(in.height);
    if (in.layout == Layout::kRGB) {
        g_input = SDL_CreateRGBSurfaceWithFormatFrom(pixels, width, height, 24, pitch, SDL_PIXELFORMAT_RGB24);
    } else {
        bool mono = in.layout == Layout::kPackedBits;
        g_input = SDL_CreateRGBSurfaceWithFormatFrom(pixels, width, height, mono ? 1 : 8, pitch,
                                                     mono ? SDL_PIXELFORMAT_INDEX1MSB : SDL_PIXELFORMAT_INDEX8);
        if (g_input != nullptr) {
            SDL_Color colors[256];
            int n = mono ? 2 : 256;
            for (int i = 0; i < n; ++i) {
                Uint8 v = static_cast<Uint8>(mono ? i * 255 : i);
                colors[i] = SDL_Color{v, v, v, 255};
            }
            SDL_SetPaletteColors(g_input->format->palette, colors, 0, n);
        }
    }
    if (g_input == nullptr) *note = SDL_GetError();
    return g_input != nullptr;
}

bool run(const Workload& w, const std::string& out, bool check, std::string* note) {
    if (w.direction == Direction::kWrite) {
        if (SDL_SaveBMP(g_input, out.c_str()) != 0) {
            *note = SDL_GetError();
            return false;
        }
        int want = w.encoding == Encoding::kRGB24 ? 24 : w.encoding == Encoding::kGrey8 ? 8 : 1;
        if (check && file_bpp(out) != want) {
            *note = "n/a: writes " + std::to_string(file_bpp(out)) + "-bit, not " + std::to_string(want) + "-bit";
            return false;
        }
        return true;
    }
    g_loaded = SDL_LoadBMP(w.file.c_str());
    if (g_loaded == nullptr) {
        *note = SDL_GetError();
        return false;
    }
    if (is_indexed_read(w)) {
        if (check && g_loaded->format->format != SDL_PIXELFORMAT_INDEX8) {
            *note = std::string("n/a: loads as ") + SDL_GetPixelFormatName(g_loaded->format->format);
            return false;
        }
        return true;
    }
    if (g_loaded->format->format != SDL_PIXELFORMAT_RGB24) {
        SDL_Surface* rgb = SDL_ConvertSurfaceFormat(g_loaded, SDL_PIXELFORMAT_RGB24, 0);
        SDL_FreeSurface(g_loaded);
        g_loaded = rgb;
        if (rgb == nullptr) {
            *note = SDL_GetError();
            return false;
        }
    }
    return true;
}

void release() {
    SDL_FreeSurface(g_loaded);
    g_loaded = nullptr;
}

void finish() {
    SDL_FreeSurface(g_input);
    g_input = nullptr;
}

const Peer kPeer = {"SDL2", unsupported, prepare, run, release, finish};

}  // namespace

const Peer* sdl_peer() { return &kPeer; }

}  // namespace bench
