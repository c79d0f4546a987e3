// The host's "LBitmap" script type: the metatable stored in the registry
// under "LBitmap" (which the plug-in's pushBitmap and checkBitmap rely on),
// its methods, and the global table LBitmap with LBitmap.new.
#ifndef OZU_HOST_LBITMAP_LUA_H
#define OZU_HOST_LBITMAP_LUA_H

extern "C" {
#include <lua.h>
}

class BitmapBuffer;

namespace ozu_host {

// Stores the metatable in the registry and sets the global LBitmap. Leaves
// the stack as found.
void register_lbitmap(lua_State* L);

// Pushes a new LBitmap that owns `buffer` (which must not be null). The
// block is made and given its metatable first, so a memory error there
// raises before anything is owned; the caller still owns `buffer` then.
void push_owned_bitmap(lua_State* L, BitmapBuffer* buffer);

}  // namespace ozu_host

#endif
