// ozu-host: the reference host. Runs one Lua 5.1 script with the BMP
// plug-in registered, the LBitmap type and a default CallBack.
//   ozu-host [--quiet|--progress] [--verbose] [--log-file F] [--log-level L] [--plugin PATH] script.lua|- [args...]
#include "BitmapBuffer.h"
#include "log_config.h"
#include "plugin_link/error_report.h"
#include "plugin_link/plugin_calls.h"
#include "plugin_link/plugin_loader.h"
#include "script_api/default_callback.h"
#include "script_api/lbitmap_lua.h"
#include "signals/cancel_set.h"
#include "signals/interrupt.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

const int kExitOk = 0;
const int kExitScriptError = 1;
const int kExitUsage = 2;
const int kExitPlugin = 3;
const int kExitLog = 4;
// Not an exit code: the script was interrupted, and the host ends by SIGINT.
const int kInterrupted = -1;

const char* const kVersion = "ozu-host " OZU_VERSION "\n";

const char* const kUsage =
    "usage: ozu-host [--quiet|--progress] [--verbose] [--log-file FILE] [--log-level LEVEL] [--plugin PATH]\n"
    "                script.lua|- [args...]\n"
    "  -                  read the script from standard input\n"
    "  -q, --quiet        no progress bar and no status lines (errors are still shown)\n"
    "  --progress         status lines on standard error also when it is no terminal\n"
    "                     (on a terminal a progress bar is drawn anyway)\n"
    "  -v, --verbose      show the plug-in's registration line (on standard error)\n"
    "  --log-file FILE    append the shared log to FILE (level INFO unless --log-level says)\n"
    "  --log-level LEVEL  TRACE, DEBUG, INFO, WARN, ERROR or OFF (to standard error without --log-file)\n"
    "  --plugin PATH      load this plug-in instead of libozu_BMP.so next to ozu-host or in\n"
    "                     the installed plug-in folder\n"
    "  --version          print the version and exit\n";

struct Options {
    std::string log_file;
    std::string log_level;
    std::string plugin;
    bool quiet = false;
    bool progress = false;
    bool verbose = false;
    int script_index = 0;  // index of the script in argv; 0 when missing
};

// Takes "--name VALUE" or "--name=VALUE". Returns 1 when argv[*i] was this
// option (and advances *i past its value), 0 when not, -1 on a missing value.
int take_option(int argc, char** argv, int* i, const char* name, std::string* value) {
    std::size_t n = std::strlen(name);
    const char* arg = argv[*i];
    if (std::strncmp(arg, name, n) != 0) return 0;
    if (arg[n] == '=') {
        *value = arg + n + 1;
        return 1;
    }
    if (arg[n] != '\0') return 0;
    if (*i + 1 >= argc) return -1;
    *value = argv[++*i];
    return 1;
}

bool is(const char* arg, const char* short_name, const char* long_name) {
    return (short_name != nullptr && std::strcmp(arg, short_name) == 0) || std::strcmp(arg, long_name) == 0;
}

// The text an option that only informs prints, or null for any other.
const char* informing_option(const char* arg) {
    if (is(arg, "-h", "--help")) return kUsage;
    if (is(arg, nullptr, "--version")) return kVersion;
    return nullptr;
}

// Sets the switch `arg` names; false when it names none.
bool take_switch(const char* arg, Options* options) {
    if (is(arg, "-q", "--quiet")) options->quiet = true;
    else if (is(arg, nullptr, "--progress")) options->progress = true;
    else if (is(arg, "-v", "--verbose")) options->verbose = true;
    else return false;
    return true;
}

// An option with a value at argv[*i]: 1 when taken (and *i past its value),
// 0 when argv[*i] is none, -1 when its value is missing (said so).
int take_valued_option(int argc, char** argv, int* i, Options* options) {
    const char* names[] = {"--log-file", "--log-level", "--plugin"};
    std::string* values[] = {&options->log_file, &options->log_level, &options->plugin};
    for (int k = 0; k < 3; ++k) {
        int taken = take_option(argc, argv, i, names[k], values[k]);
        if (taken < 0) std::fprintf(stderr, "ozu-host: %s needs a value\n%s", names[k], kUsage);
        if (taken != 0) return taken;
    }
    return 0;
}

bool parse_options(int argc, char** argv, Options* options, int* exit_code) {
    *exit_code = kExitUsage;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (const char* text = informing_option(arg)) {
            std::fputs(text, stdout);
            *exit_code = kExitOk;
            return false;
        }
        if (take_switch(arg, options)) continue;
        if (std::strcmp(arg, "--") == 0) {
            if (i + 1 < argc) options->script_index = i + 1;
            break;
        }
        if (arg[0] != '-' || arg[1] == '\0') {
            options->script_index = i;
            break;
        }
        int taken = take_valued_option(argc, argv, &i, options);
        if (taken < 0) return false;
        if (taken == 0) {
            std::fprintf(stderr, "ozu-host: unknown option %s\n%s", arg, kUsage);
            return false;
        }
    }
    if (options->script_index == 0) {
        std::fprintf(stderr, "ozu-host: no script given\n%s", kUsage);
        return false;
    }
    return true;
}

// Exit code of a failed set-up, or kExitOk.
int setup_log(const Options& options) {
    if (options.log_file.empty() && options.log_level.empty()) return kExitOk;
    log4cplus::LogLevel level = log4cplus::INFO_LOG_LEVEL;
    if (!options.log_level.empty() && !ozu_host::parse_log_level(options.log_level, &level)) {
        std::fprintf(stderr, "ozu-host: unknown log level %s (TRACE, DEBUG, INFO, WARN, ERROR or OFF)\n",
                     options.log_level.c_str());
        return kExitUsage;
    }
    std::string error;
    if (!ozu_host::configure_log(options.log_file, level, &error)) {
        std::fprintf(stderr, "ozu-host: %s\n", error.c_str());
        return kExitLog;
    }
    return kExitOk;
}

bool load_plugin(const Options& options, ozu_host::Plugin* plugin) {
    std::string error;
    if (!options.plugin.empty()) {
        if (plugin->load(options.plugin, &error)) return true;
        std::fprintf(stderr, "ozu-host: %s\n", error.c_str());
        return false;
    }
    std::string tried;
    for (const std::string& path : ozu_host::default_plugin_paths()) {
        if (plugin->load(path, &error)) return true;
        // A library that is there but does not load is worth its own message.
        if (error.find(": no such file") == std::string::npos) {
            std::fprintf(stderr, "ozu-host: %s\n", error.c_str());
            return false;
        }
        tried += "\n  " + path;
    }
    std::fprintf(stderr, "ozu-host: the plug-in %s was not found; looked for:%s\n(name one with --plugin PATH)\n",
                 ozu_host::kPluginFileName, tried.c_str());
    return false;
}

// arg as the stand-alone interpreter makes it: arg[0] the script, arg[1..]
// its arguments, arg[-1..] the host's own words before the script.
void set_arg_table(lua_State* L, int argc, char** argv, int script_index) {
    lua_createtable(L, argc - script_index - 1, script_index);
    for (int i = 0; i < argc; ++i) {
        lua_pushstring(L, argv[i]);
        lua_rawseti(L, -2, i - script_index);
    }
    lua_setglobal(L, "arg");
}

int traceback(lua_State* L) {
    // An interruption is no fault of the script's: its place is enough.
    if (lua_type(L, 1) == LUA_TSTRING && ozu_host::is_interruption(lua_tostring(L, 1))) return 1;
    if (lua_isstring(L, 1) == 0) {
        if (luaL_callmeta(L, 1, "__tostring") != 0) return 1;
        lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
        lua_replace(L, 1);
    }
    lua_getfield(L, LUA_GLOBALSINDEX, "debug");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return 1;
    }
    lua_getfield(L, -1, "traceback");
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 2);
        return 1;
    }
    lua_pushvalue(L, 1);
    lua_pushinteger(L, 2);
    lua_call(L, 2, 1);
    return 1;
}

// Loads and runs the script with its arguments as `...`. The interpreter
// lock is not held here: the writer's thread takes it to send progress lines
// while ToBMP runs.
int run_script(lua_State* L, int argc, char** argv, int script_index) {
    lua_pushcfunction(L, traceback);
    int handler = lua_gettop(L);
    // "-" is standard input, as for the stand-alone interpreter.
    const char* script = std::strcmp(argv[script_index], "-") == 0 ? nullptr : argv[script_index];
    if (luaL_loadfile(L, script) != 0) {
        std::fprintf(stderr, "ozu-host: %s\n", lua_tostring(L, -1));
        lua_settop(L, handler - 1);
        return kExitScriptError;
    }
    int nargs = argc - script_index - 1;
    luaL_checkstack(L, nargs, "too many arguments to the script");
    for (int i = script_index + 1; i < argc; ++i) lua_pushstring(L, argv[i]);
    ozu_host::set_script_state(L);
    int rc = lua_pcall(L, nargs, 0, handler);
    ozu_host::set_script_state(nullptr);
    ozu_host::finish_progress_bar();
    if (rc != 0) {
        const char* message = lua_tostring(L, -1);
        std::fprintf(stderr, "ozu-host: %s\n", message != nullptr ? message : "(error without a message)");
        bool interrupted = ozu_host::is_interruption(message);
        lua_settop(L, handler - 1);
        return interrupted ? kInterrupted : kExitScriptError;
    }
    lua_settop(L, handler - 1);
    return kExitOk;
}

// What the protected part needs, and its exit code.
struct HostRun {
    int argc;
    char** argv;
    int script_index;
    ozu_host::Plugin::EntryPoint register_in_engine;
    bool verbose;
    int rc;
};

// Standard output while the plug-in registers: its line ("registered -
// BMP plug-in") is no output of the script's, so it goes to standard error
// with --verbose and nowhere otherwise. -2: not moved; -1: standard output
// was closed.
int g_saved_stdout = -2;

void move_stdout_aside(bool verbose) {
    std::fflush(stdout);
    g_saved_stdout = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (g_saved_stdout < 0 && errno != EBADF) {
        g_saved_stdout = -2;  // no descriptor to keep it in: left where it is
        return;
    }
    int aside = verbose ? STDERR_FILENO : open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (aside >= 0) dup2(aside, STDOUT_FILENO);
    if (aside >= 0 && aside != STDERR_FILENO) close(aside);
}

void restore_stdout() {
    if (g_saved_stdout == -2) return;
    std::fflush(stdout);
    if (g_saved_stdout >= 0) {
        dup2(g_saved_stdout, STDOUT_FILENO);
        close(g_saved_stdout);
    } else {
        close(STDOUT_FILENO);
    }
    g_saved_stdout = -2;
}

// Set-up and script under lua_cpcall, as lua.c's pmain: an error anywhere
// (out of memory, too many arguments) is reported, not a panic. Nothing here
// has a destructor. No other thread exists during the set-up (the writer's
// worker lives only inside ToBMP), so it needs no interpreter lock.
int protected_main(lua_State* L) {
    HostRun* run = static_cast<HostRun*>(lua_touserdata(L, 1));
    lua_pop(L, 1);
    luaL_openlibs(L);
    ozu_host::register_lbitmap(L);
    ozu_host::install_default_callback(L);
    move_stdout_aside(run->verbose);
    run->register_in_engine(L);
    restore_stdout();
    ozu_host::guard_plugin_calls(L);
    set_arg_table(L, run->argc, run->argv, run->script_index);
    run->rc = run_script(L, run->argc, run->argv, run->script_index);
    return 0;
}

int run(int argc, char** argv) {
    Options options;
    int exit_code = kExitOk;
    if (!parse_options(argc, argv, &options, &exit_code)) return exit_code;
    int log_rc = setup_log(options);
    if (log_rc != kExitOk) return log_rc;

    ozu_host::Plugin plugin;  // unloaded last, after the state that holds its functions
    if (!load_plugin(options, &plugin)) return kExitPlugin;
    std::string error;
    HostRun host_run = {
        argc, argv, options.script_index, plugin.entry_point(&error), options.verbose, kExitScriptError};
    if (host_run.register_in_engine == nullptr) {
        std::fprintf(stderr, "ozu-host: %s\n", error.c_str());
        return kExitPlugin;
    }
    ozu_host::catch_plugin_errors();
    ozu_host::set_status_display(options.quiet      ? ozu_host::StatusDisplay::kQuiet
                                 : options.progress ? ozu_host::StatusDisplay::kAlways
                                                    : ozu_host::StatusDisplay::kTerminal);
    ozu_host::CancelSetStatus cancel_set = ozu_host::open_own_cancel_set();
    char warning[512];
    ozu_host::describe_cancel_set(cancel_set, warning, sizeof warning);
    if (warning[0] != '\0') std::fprintf(stderr, "%s\n", warning);
    ozu_host::install_signal_handlers();

    lua_State* L = luaL_newstate();
    if (L == nullptr) {
        std::fputs("ozu-host: cannot create the Lua state (out of memory)\n", stderr);
        return kExitScriptError;
    }
    if (lua_cpcall(L, protected_main, &host_run) != 0) {
        restore_stdout();
        ozu_host::finish_progress_bar();
        const char* message = lua_tostring(L, -1);
        std::fprintf(stderr, "ozu-host: %s\n", message != nullptr ? message : "(error without a message)");
        host_run.rc = kExitScriptError;
    }
    lock_for_Lua();
    lua_close(L);
    lock_for_Lua_release();
    std::fflush(stdout);
    return host_run.rc;
}

}  // namespace

int main(int argc, char** argv) {
    // Buffered as stdio would choose for the script's own standard output,
    // before the plug-in's line, written while it points elsewhere, decides.
    std::setvbuf(stdout, nullptr, isatty(STDOUT_FILENO) != 0 ? _IOLBF : _IOFBF, BUFSIZ);
    int rc = run(argc, argv);
    ozu_host::shutdown_log();
    if (rc == kInterrupted) ozu_host::end_interrupted();
    return rc;
}
