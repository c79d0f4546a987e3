// ToBMP(bitmap, path): writes an LBitmap's image to a BMP file.
#include "LBitmap.h"
#include "OutputStuff.h"
#include "bmp_codec.h"
#include "script_functions.h"
#include "script_path.h"

int l_ToBMP(lua_State* L) {
    // Not yet available in this build.
    ozu::ScriptPath path = ozu::take_path(L);
    (void)path;
    lua_pushboolean(L, 0);
    outFAIL(L, "ToBMP");
    return 1;
}
