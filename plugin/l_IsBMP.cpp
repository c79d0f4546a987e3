// IsBMP(path): whether the file starts with headers of a kind the reader
// knows (any value judged only by FromBMP).
#include "OutputStuff.h"
#include "bmp_codec.h"
#include "script_functions.h"
#include "script_path.h"
#include "status.h"

int l_IsBMP(lua_State* L) {
    ozu::ScriptPath path = ozu::take_path(L);
    bool answer = false;
    if (path.text == nullptr) {
        ozuError(ozu::kKeyOpenFile, "no path given");
    } else if (path.has_embedded_nul()) {
        ozuError(ozu::kKeyOpenFile, "path contains a NUL byte");
    } else {
        answer = is_BMP_file(const_cast<char*>(path.text));
    }
    lua_pushboolean(L, answer ? 1 : 0);
    return 1;
}
