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
    // Results go above the arguments.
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
        // Progress lines run script code: the object and the path's text
        // stay referenced until the write has ended, whatever it does to the
        // stack. A CallBack may still ask to release the image (its __gc
        // called by hand): that waits for the end of the write.
        const int bitmap_anchor = ozu::anchor_value(L, bitmap_index);
        const int path_anchor = ozu::anchor_value(L, path.index);
        beginBitmapWrite(bitmap);
        progress_callback record(L, kName);
        code = write_BMP_file(const_cast<char*>(path.text), image, &record);
        endBitmapWrite(bitmap);
        ozu::drop_anchor(L, path_anchor);
        ozu::drop_anchor(L, bitmap_anchor);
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
