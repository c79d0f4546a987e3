// FromBMP(path): reads a BMP file into a new LBitmap.
#include "LBitmap.h"
#include "OutputStuff.h"
#include "bmp_codec.h"
#include "script_functions.h"
#include "script_path.h"
#include "status.h"

namespace {

const char kName[] = "FromBMP";

// The wrapping of a buffer that FromBMP has read, on its own stack.
struct Wrapping {
    BitmapBuffer* buffer;
    int slot;    // registry reference that receives the new object
    bool owned;  // the object owns the buffer (the collector frees it)
};

// The wrapping under way. The wrapper acts on it alone and only once: a
// script can reach the wrapper through the debug library, and must not make
// it wrap anything else. Only code that holds the interpreter touches it,
// and one thread at a time does.
Wrapping* g_wrapping = nullptr;

// Wraps the pending buffer in a new LBitmap and stores it in the wrapping's
// slot. Run by lua_cpcall: should the interpreter have no memory for the
// block, the error ends there and the buffer is still ours to free.
int wrap_buffer(lua_State* L) {
    Wrapping* wrapping = static_cast<Wrapping*>(lua_touserdata(L, 1));
    if (wrapping == nullptr || wrapping != g_wrapping) return 0;
    g_wrapping = nullptr;
    pushBitmap(L, wrapping->buffer);
    wrapping->owned = true;
    lua_rawseti(L, LUA_REGISTRYINDEX, wrapping->slot);  // a key the registry holds: nothing is allocated
    return 0;
}

}  // namespace

int l_FromBMP(lua_State* L) {
    // Everything that can raise a script error runs before the buffer
    // exists: taking the path and anchoring it. After the read only
    // protected calls remain. Images the script has dropped go first (their
    // finalizers run here, before anything of this call is taken).
    settleImageMemory(L);
    ozu::ScriptPath path = ozu::take_path(L);
    if (!path.present() || path.has_embedded_nul()) {
        ozuError(ozu::kKeyOpenFile, path.present() ? "path contains a NUL byte" : "no path given");
        outFAIL(L, kName);
        return 0;
    }
    if (ozu::nested_too_deeply()) {
        ozuError(ozu::kKeyNestedTooDeeply, nullptr);
        outFAIL(L, kName);
        return 0;
    }
    // Progress lines run script code, which must not free the path's text
    // under the reader; the same reference then receives the image.
    const int slot = ozu::anchor_value(L, path.index);

    BitmapBuffer* buffer = nullptr;
    progress_callback record(L, kName);
    int code = read_BMP_file(const_cast<char*>(path.text), &buffer, &record);

    if (code == 0 && buffer != nullptr) {
        Wrapping wrapping{buffer, slot, false};
        g_wrapping = &wrapping;
        if (lua_cpcall(L, wrap_buffer, &wrapping) != 0) lua_pop(L, 1);  // the error
        g_wrapping = nullptr;
        if (wrapping.owned) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, slot);
            ozu::drop_anchor(L, slot);
            outOK(L, kName);
            return 1;
        }
    }
    ozu::drop_anchor(L, slot);
    delete buffer;
    if (code == 1) outFALSE(L, kName);
    else outFAIL(L, kName);
    return 0;
}
