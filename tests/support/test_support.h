// Shared test helpers: log capture, whole files, the cancellation request,
// a Lua state with the plug-in's globals and a CallBack that records status
// lines. Output capture, scratch folders and forgetting the last progress
// report come with it.
#ifndef OZU_TEST_SUPPORT_H
#define OZU_TEST_SUPPORT_H

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <log4cplus/appender.h>
#include <log4cplus/loglevel.h>

#include "output_capture.h"
#include "progress_reset.h"
#include "scratch_folder.h"

#include <string>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

namespace ozu_test {

struct LogRecord {
    int level;
    std::string text;
    std::string file;
    int line;
};

// Records everything logged on the shared logger at `level` and above while
// it lives; restores the logger's level afterwards.
class LogCapture {
public:
    explicit LogCapture(log4cplus::LogLevel level = log4cplus::TRACE_LOG_LEVEL);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const;
    std::vector<std::string> texts() const;
    void clear();

private:
    log4cplus::SharedAppenderPtr m_appender;
    log4cplus::LogLevel m_saved_level;
};

// Whole-file helpers.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
// The cancellation request of this process and the current directory, as
// the cancel command raises it: semaphore 0 of the set the plug-in polls.
void set_cancel_request(bool on);
// The semaphore's value, or -1 when no set exists yet.
int cancel_semaphore_value();
// Removes the set of a process (this one by default) and the current
// directory, if a poll made one. Runs by itself for this process at exit.
void remove_cancel_semaphore(pid_t pid = getpid());

// Runs a chunk in `L`, leaving its stack as it was; "" on success, else the
// error message ("error" for one that is no text).
std::string run_chunk(lua_State* L, const std::string& chunk);

// A Lua state with the standard libraries, an "LBitmap" metatable whose __gc
// deletes the wrapped buffer, the plug-in's globals installed, and a
// CallBack that appends every line to the global table `status_lines`.
class LuaFixture {
public:
    LuaFixture();
    ~LuaFixture();
    LuaFixture(const LuaFixture&) = delete;
    LuaFixture& operator=(const LuaFixture&) = delete;

    lua_State* L() const { return m_L; }
    // Runs a chunk; returns "" on success or the error message.
    std::string run(const std::string& chunk);
    std::vector<std::string> status_lines();
    void clear_status_lines();

private:
    lua_State* m_L;
};

}  // namespace ozu_test

#endif
