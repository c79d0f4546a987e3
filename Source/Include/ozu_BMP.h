/* The BMP plug-in's entry point, for hosts that load libozu_BMP.so.
 *
 * The plug-in exports this one function under its plain C name. A host
 * loads the library at run time and calls it once, on the thread that runs
 * its Lua 5.1 (or LuaJIT) state, before any script uses the globals it
 * installs (IsBMP, FromBMP, ToBMP):
 *
 *     void* plugin = dlopen(path, RTLD_NOW | RTLD_LOCAL);
 *     ozu_register_in_engine_fn entry =
 *         (ozu_register_in_engine_fn)dlsym(plugin, OZU_BMP_ENTRY_POINT);
 *     entry(L);
 *
 * Its type is Lua's lua_CFunction, so the plain interpreter loads it too:
 *
 *     package.loadlib(path, "register_in_engine")()
 *
 * The plug-in takes the Lua API from the process that loads it: the host
 * links a shared Lua library, or exports a static one (-Wl,--export-dynamic).
 * Close the Lua state before unloading the plug-in: its images' __gc runs
 * plug-in code. The path is the plug-in folder of the installed tree:
 * OZU_BMP_PLUGIN of find_package(ozu), or pkg-config's "plugindir" of ozu.
 */
#ifndef OZU_BMP_H
#define OZU_BMP_H

#ifdef __cplusplus
extern "C" {
#endif

struct lua_State;

/* The name to look up with dlsym. */
#define OZU_BMP_ENTRY_POINT "register_in_engine"

/* Installs the three script functions and prints "registered - BMP
 * plug-in" on standard output; returns 0 and leaves the stack as it was. */
typedef int (*ozu_register_in_engine_fn)(struct lua_State* L);

#if defined(__GNUC__)
__attribute__((visibility("default")))
#endif
int register_in_engine(struct lua_State* L);

#ifdef __cplusplus
}
#endif

#endif
