// ToBMP(bitmap, path): writes an LBitmap's image to a BMP file.
#include "LBitmap.h"
#include "OutputStuff.h"
#include "bmp_codec.h"
#include "script_functions.h"
#include "script_path.h"
#include "status.h"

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
    if (ozu::nested_too_deeply()) {
        ozuError(ozu::kKeyNestedTooDeeply, nullptr);
        code = ozu::kResultFailed;
    } else if (path.has_embedded_nul()) {
        // The system would write to the name before the NUL.
        ozuError(ozu::kKeyOpenFile, "path contains a NUL byte");
        code = ozu::kResultNoFile;
    } else {
        // A CallBack may ask to release the image meanwhile (its __gc called
        // by hand): that waits until the write has ended.
        beginBitmapWrite(bitmap);
        progress_callback record(L, kName);
        code = write_BMP_file(const_cast<char*>(path.text), image, &record);
        endBitmapWrite(bitmap);
    }

    // A failed or cancelled write leaves nothing to remove: the codec writes
    // under a temporary name and puts the file in place only on success.
    switch (code) {
    case ozu::kResultOk:
        ozuInfo("@ ToBMP done", nullptr);
        outOK(L, kName);
        return answer(L, true);
    case ozu::kResultCancelled:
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
