// IsBMP(path): whether the file starts with a header the reader accepts.
#include "OutputStuff.h"
#include "bmp_codec.h"
#include "script_functions.h"
#include "script_path.h"

int l_IsBMP(lua_State* L) {
    ozu::ScriptPath path = ozu::take_path(L);
    bool answer = false;
    if (path.text == nullptr) {
        ozuError("##err_open_file##", "no path given");
    } else if (path.has_embedded_nul()) {
        ozuError("##err_open_file##", "path contains a NUL byte");
    } else {
        answer = is_BMP_file(const_cast<char*>(path.text));
    }
    lua_pushboolean(L, answer ? 1 : 0);
    return 1;
}
