/*
 * Builds candidate plug-in paths from the running executable's folder, opens the library with
 * dlopen and finds its entry point with dlsym. load() must succeed before entry_point() is called,
 * and the Plugin must outlive any use of the returned function, because its destructor closes the
 * library.
 */
#include "plugin_loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef OZU_HOST_PLUGIN_RELDIR
#define OZU_HOST_PLUGIN_RELDIR "../lib/ozu/plugins"
#endif

namespace ozu_host {

namespace {

std::string executable_dir() {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return ".";
    // readlink writes no terminating null, so the length must come from n.
    std::string path(buffer, static_cast<std::size_t>(n));
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

std::vector<std::string> default_plugin_paths() {
    std::string dir = executable_dir();
    return {dir + "/" + kPluginFileName, dir + "/" + OZU_HOST_PLUGIN_RELDIR + "/" + kPluginFileName};
}

Plugin::~Plugin() {
    if (m_handle != nullptr) dlclose(m_handle);
}

bool Plugin::load(const std::string& path, std::string* error) {
    // dlopen searches the library path for a slashless name; turning "a.so" into "./a.so" makes it
    // open the same file that stat checks.
    m_path = path.find('/') == std::string::npos ? "./" + path : path;
    struct stat st;
    if (stat(m_path.c_str(), &st) != 0) {
        *error = "cannot load the plug-in " + m_path + ": no such file";
        return false;
    }
    // RTLD_NOW makes an unresolved function symbol fail here, not later during a script's call.
    m_handle = dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
        const char* why = dlerror();
        *error = "cannot load the plug-in " + m_path + ": " + (why != nullptr ? why : "unknown error");
        return false;
    }
    return true;
}

Plugin::EntryPoint Plugin::entry_point(std::string* error) const {
    dlerror();
    void* symbol = dlsym(m_handle, kEntryPointName);
    if (symbol == nullptr) {
        *error = "the plug-in " + m_path + " does not export " + kEntryPointName;
        return nullptr;
    }
    return reinterpret_cast<EntryPoint>(symbol);
}

}  // namespace ozu_host
