// Finding, loading and registering the BMP plug-in.
#ifndef OZU_HOST_PLUGIN_LOADER_H
#define OZU_HOST_PLUGIN_LOADER_H

extern "C" {
#include <lua.h>
}

#include <string>
#include <vector>

namespace ozu_host {

const char* const kPluginFileName = "libozu_BMP.so";
const char* const kEntryPointName = "register_in_engine";

// Where the plug-in is looked for when none is named: next to the
// executable (build tree), then the installed plug-in folder.
std::vector<std::string> default_plugin_paths();

// The loaded library; unloaded when this goes out of scope.
class Plugin {
public:
    Plugin() : m_handle(nullptr) {}
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // Loads the library at `path` (a name without a slash is taken from the
    // current folder, not searched for). False with `error` set on failure.
    bool load(const std::string& path, std::string* error);
    typedef int (*EntryPoint)(lua_State*);
    // The library's register_in_engine; null with `error` set when the
    // library does not export it.
    EntryPoint entry_point(std::string* error) const;
    const std::string& path() const { return m_path; }

private:
    void* m_handle;
    std::string m_path;
};

}  // namespace ozu_host

#endif
