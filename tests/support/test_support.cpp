/*
 * Gives tests a log recorder, file access, control of the cancellation semaphore and a Lua state
 * with the BMP functions registered. LogCapture hangs an appender on the common logger for its
 * lifetime and reads the records back from it. The semaphore functions all derive their key from
 * the current folder and a process id, so a test that changes folder addresses another set.
 * LuaFixture's default CallBack appends to a global Lua table, which status_lines() copies out.
 */
#include "test_support.h"

#include "BitmapBuffer.h"
#include "CancelRequest.h"
#include "LBitmap.h"
#include "qvlog.h"
#include "script_functions.h"

#include <log4cplus/spi/loggingevent.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ozu_test {

namespace {

// Progress polls create this process's cancellation semaphore set in the
// working directory; remove it at exit so test runs leave no sets behind.
struct CancellationSetRemover {
    ~CancellationSetRemover() { remove_cancel_semaphore(); }
} g_cancellation_set_remover;

class RecordingAppender : public log4cplus::Appender {
public:
    // log4cplus wants this call in the most derived destructor, because it calls the virtual
    // close(), which must still be reachable.
    ~RecordingAppender() override { destructorImpl(); }
    void close() override {}

    std::vector<LogRecord> records() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_records;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_records.clear();
    }

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_records.push_back(LogRecord{event.getLogLevel(), event.getMessage(), event.getFile(), event.getLine()});
    }

private:
    mutable std::mutex m_mutex;
    std::vector<LogRecord> m_records;
};

int gc_bitmap(lua_State* L) {
    if (LBitmap* bitmap = asBitmap(L, 1)) releaseBitmap(bitmap);
    return 0;
}

int record_line(lua_State* L) {
    lua_getglobal(L, "status_lines");
    // The length is the last used index: with two lines stored, n is 2 and the new one goes to 3.
    // lua_rawseti pops the value, leaving just the table to pop.
    int n = static_cast<int>(lua_objlen(L, -1));
    lua_pushvalue(L, 1);
    lua_rawseti(L, -2, n + 1);
    lua_pop(L, 1);
    return 0;
}

}  // namespace

LogCapture::LogCapture(log4cplus::LogLevel level) : m_appender(new RecordingAppender) {
    log4cplus::Logger logger = CommonLogger();
    // Read before the level is changed, so the destructor can restore it. Nested captures must end
    // in reverse order, or an outer level is put back too early.
    m_saved_level = logger.getLogLevel();
    logger.addAppender(m_appender);
    logger.setLogLevel(level);
}

LogCapture::~LogCapture() {
    log4cplus::Logger logger = CommonLogger();
    logger.removeAppender(m_appender);
    logger.setLogLevel(m_saved_level);
}

std::vector<LogRecord> LogCapture::records() const {
    // The cast holds because the constructor puts nothing but a RecordingAppender into m_appender.
    return static_cast<RecordingAppender*>(m_appender.get())->records();
}

std::vector<std::string> LogCapture::texts() const {
    std::vector<std::string> out;
    for (const auto& r : records()) out.push_back(r.text);
    return out;
}

void LogCapture::clear() { static_cast<RecordingAppender*>(m_appender.get())->clear(); }

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace {

// On Linux the caller has to define the union that semctl takes as its fourth argument.
union semaphore_value {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

int cancel_semaphore_set(pid_t pid, int flags) {
    key_t key = ozu::cancel_key(".", pid);
    // A key of -1 gives the same -1 as a failed semget, so callers test a single value.
    if (key == static_cast<key_t>(-1)) return -1;
    return semget(key, 1, flags);
}

}  // namespace

void set_cancel_request(bool on) {
    int id = cancel_semaphore_set(getpid(), IPC_CREAT | 0600);
    if (id == -1) throw std::runtime_error("semget failed");
    semaphore_value value;
    value.val = on ? 1 : 0;
    if (semctl(id, 0, SETVAL, value) == -1) throw std::runtime_error("semctl SETVAL failed");
}

int cancel_semaphore_value() {
    // Without IPC_CREAT a missing set stays missing: asking yields -1 instead of creating one.
    int id = cancel_semaphore_set(getpid(), 0);
    return id == -1 ? -1 : semctl(id, 0, GETVAL);
}

void remove_cancel_semaphore(pid_t pid) {
    int id = cancel_semaphore_set(pid, 0);
    if (id != -1) semctl(id, 0, IPC_RMID);
}

bool file_exists(const std::string& path) {
    struct stat st;
    // lstat doesn't follow links, so a dangling symlink counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

LuaFixture::LuaFixture() : m_L(luaL_newstate()) {
    luaL_openlibs(m_L);
    // The finalizer goes into the registry metatable named "LBitmap"; userdata given that
    // metatable has its bitmap released on collection.
    luaL_newmetatable(m_L, "LBitmap");
    lua_pushcfunction(m_L, gc_bitmap);
    lua_setfield(m_L, -2, "__gc");
    lua_pop(m_L, 1);
    lua_newtable(m_L);
    lua_setglobal(m_L, "status_lines");
    lua_pushcfunction(m_L, record_line);
    lua_setglobal(m_L, "CallBack");
    lua_pushcfunction(m_L, l_IsBMP);
    lua_setglobal(m_L, "IsBMP");
    lua_pushcfunction(m_L, l_FromBMP);
    lua_setglobal(m_L, "FromBMP");
    lua_pushcfunction(m_L, l_ToBMP);
    lua_setglobal(m_L, "ToBMP");
}

// Closing the state also runs the finalizers of bitmaps that scripts still hold.
LuaFixture::~LuaFixture() { lua_close(m_L); }

// An empty result means success, so an error with an empty message, or a value that is no string
// or number, is reported as "error". Restoring the old top drops whatever the chunk left on the
// stack.
std::string run_chunk(lua_State* L, const std::string& chunk) {
    int top = lua_gettop(L);
    std::string error;
    if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
        const char* msg = lua_tostring(L, -1);
        error = msg != nullptr ? msg : "error";
        if (error.empty()) error = "error";
    }
    lua_settop(L, top);
    return error;
}

std::string LuaFixture::run(const std::string& chunk) { return run_chunk(m_L, chunk); }

std::vector<std::string> LuaFixture::status_lines() {
    std::vector<std::string> out;
    lua_getglobal(m_L, "status_lines");
    int n = static_cast<int>(lua_objlen(m_L, -1));
    for (int i = 1; i <= n; ++i) {
        lua_rawgeti(m_L, -1, i);
        const char* s = lua_tostring(m_L, -1);
        out.push_back(s != nullptr ? s : "");
        lua_pop(m_L, 1);
    }
    lua_pop(m_L, 1);
    return out;
}

void LuaFixture::clear_status_lines() {
    // A new table replaces the old one; record_line looks the global up on each call, so the next
    // line is stored at index 1.
    lua_newtable(m_L);
    lua_setglobal(m_L, "status_lines");
}

}  // namespace ozu_test
