// ToBMP(bitmap, path): writes an LBitmap's image to a BMP file.
#include "LBitmap.h"
#include "OutputStuff.h"
#include "bmp_codec.h"
#include "script_functions.h"
#include "script_path.h"

namespace {

const char kName[] = "ToBMP";

int answer(lua_State* L, bool ok) {
    lua_pushboolean(L, ok ? 1 : 0);
    return 1;
}

}  // namespace

int l_ToBMP(lua_State* L) {
    ozuInfo("@ ToBMP start", nullptr);
    // The path and the bitmap both stay on the stack until the call returns:
    // progress lines run script code, and a collection then must find the
    // image still referenced. Results go above them.
    ozu::ScriptPath path = ozu::take_path(L);
    if (!path.present()) {
        answer(L, false);
        outFAIL(L, kName, "no destination path");
        ozuInfo("@ ToBMP done", nullptr);
        return 1;
    }

    // May raise the interpreter's argument error, so nothing with a
    // destructor is alive yet.
    const int bitmap_index = path.index - 1;
    if (bitmap_index < 1) return luaL_argerror(L, 1, "userdata expected, got no value");
    LBitmap* bitmap = checkBitmap(L, bitmap_index);
    BitmapBuffer* image = bitmap != nullptr ? bitmap->GetBitmapBuffer() : nullptr;
    if (image == nullptr) {
        answer(L, false);
        outFAIL(L, kName, "no image source");
        ozuInfo("@ ToBMP done", nullptr);
        return 1;
    }

    int code;
    if (path.has_embedded_nul()) {
        // The system would write to the name before the NUL.
        ozuError("##err_open_file##", "path contains a NUL byte");
        code = -3;
    } else {
        progress_callback record(L, kName);
        code = write_BMP_file(const_cast<char*>(path.text), image, &record);
    }

    // A failed or cancelled write leaves nothing to remove: the codec writes
    // under a temporary name and puts the file in place only on success.
    switch (code) {
    case 0:
        ozuInfo("@ ToBMP done", nullptr);
        outOK(L, kName);
        return answer(L, true);
    case 1:
        answer(L, false);
        outFALSE(L, kName);
        return 1;
    default:
        answer(L, false);
        outFAIL(L, kName);
        ozuInfo("@ ToBMP done", nullptr);
        return 1;
    }
}
