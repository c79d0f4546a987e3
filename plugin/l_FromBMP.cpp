// FromBMP(path): reads a BMP file into a new LBitmap.
#include "LBitmap.h"
#include "OutputStuff.h"
#include "bmp_codec.h"
#include "script_functions.h"
#include "script_path.h"
#include "status.h"

namespace {

const char kName[] = "FromBMP";

// Wraps the buffer handed over as a light userdata in a new LBitmap. Run
// protected: should the interpreter have no memory for the block, the error
// ends here and the buffer is still ours to free.
int wrap_buffer(lua_State* L) {
    pushBitmap(L, static_cast<BitmapBuffer*>(lua_touserdata(L, 1)));
    return 1;
}

}  // namespace

int l_FromBMP(lua_State* L) {
    // Everything that can raise a script error runs before the buffer
    // exists: taking the path, and pushing the function that will wrap the
    // buffer. After the read only protected calls remain.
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
    lua_pushcfunction(L, wrap_buffer);

    BitmapBuffer* buffer = nullptr;
    progress_callback record(L, kName);
    int code = read_BMP_file(const_cast<char*>(path.text), &buffer, &record);

    if (code == 0 && buffer != nullptr) {
        lua_pushlightuserdata(L, buffer);
        if (lua_pcall(L, 1, 1, 0) == 0) {
            outOK(L, kName);
            return 1;
        }
        lua_pop(L, 1);  // the error
        delete buffer;
        outFAIL(L, kName);
        return 0;
    }
    lua_pop(L, 1);  // the unused wrapper
    delete buffer;
    if (code == 1) outFALSE(L, kName);
    else outFAIL(L, kName);
    return 0;
}
