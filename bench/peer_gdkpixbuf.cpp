// gdk-pixbuf's gdk_pixbuf_new_from_file / gdk_pixbuf_save. A pixbuf holds
// red, green, blue (and maybe alpha) bytes only, so it takes the 16-, 24-
// and 32-bit reads (a four-channel result counts as a mismatch) and the
// 24-bit write; it has no one-byte-a-pixel output.
#include "peers.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace bench {

namespace {

// Owned from a successful load until release; g_input is owned from prepare until finish.
GdkPixbuf* g_loaded = nullptr;
GdkPixbuf* g_input = nullptr;

// Must be asked before prepare, which assumes three bytes a pixel and does not test the layout
// itself.
std::string unsupported(const Workload& w) {
    if (w.direction == Direction::kWrite) return w.encoding == Encoding::kRGB24 ? "" : "writes only RGB";
    if (is_indexed_read(w)) return "no one-byte-a-pixel output";
    return "";
}

bool prepare(const Workload& w, std::string* note) {
    if (w.direction != Direction::kWrite) return true;
    const Image& in = w.input;
    // The pixbuf borrows the workload's pixels and does not copy them; the null destroy function
    // means it will not free them either. The workload must therefore outlive finish. The cast is
    // needed because the function takes a non-const pointer.
    g_input = gdk_pixbuf_new_from_data(const_cast<guchar*>(in.pixels.data()), GDK_COLORSPACE_RGB, FALSE, 8,
                                       static_cast<int>(in.width), static_cast<int>(in.height),
                                       static_cast<int>(in.row_bytes()), nullptr, nullptr);
    if (g_input == nullptr) *note = "gdk_pixbuf_new_from_data failed";
    return g_input != nullptr;
}

bool run(const Workload& w, const std::string& out, bool check, std::string* note) {
    // GLib requires the error pointer to be null before it is passed in.
    GError* error = nullptr;
    if (w.direction == Direction::kWrite) {
        // The null after the error argument ends the variable list of save options.
        if (!gdk_pixbuf_save(g_input, out.c_str(), "bmp", &error, nullptr)) {
            *note = error != nullptr ? error->message : "gdk_pixbuf_save failed";
            // The message belongs to the error, so it is copied into the note before the error is
            // freed.
            if (error != nullptr) g_error_free(error);
            return false;
        }
        if (check && file_bpp(out) != 24) {
            *note = "n/a: wrote " + std::to_string(file_bpp(out)) + "-bit";
            return false;
        }
        return true;
    }
    g_loaded = gdk_pixbuf_new_from_file(w.file.c_str(), &error);
    if (g_loaded == nullptr) {
        *note = error != nullptr ? error->message : "gdk_pixbuf_new_from_file failed";
        if (error != nullptr) g_error_free(error);
        return false;
    }
    // A result with alpha has 4 channels and gives "n/a: gives 4 channels". The pixbuf stays in
    // g_loaded for release to free.
    if (check && gdk_pixbuf_get_n_channels(g_loaded) != 3) {
        *note = "n/a: gives " + std::to_string(gdk_pixbuf_get_n_channels(g_loaded)) + " channels";
        return false;
    }
    return true;
}

void release() {
    // g_object_unref does not accept null, which is what a write or a failed load leaves here.
    if (g_loaded != nullptr) g_object_unref(g_loaded);
    g_loaded = nullptr;
}

void finish() {
    if (g_input != nullptr) g_object_unref(g_input);
    g_input = nullptr;
}

const Peer kPeer = {"gdk-pixbuf", unsupported, prepare, run, release, finish};

}  // namespace

const Peer* gdkpixbuf_peer() { return &kPeer; }

}  // namespace bench
