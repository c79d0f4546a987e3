// FromBMP(path): reads a BMP file into a new LBitmap.
#include "LBitmap.h"
#include "OutputStuff.h"
#include "bmp_codec.h"
#include "script_functions.h"
#include "script_path.h"

int l_FromBMP(lua_State* L) {
    // Not yet available in this build.
    ozu::ScriptPath path = ozu::take_path(L);
    (void)path;
    outFAIL(L, "FromBMP");
    return 0;
}
