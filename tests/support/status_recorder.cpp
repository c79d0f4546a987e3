/*
 * Registers a recorder as the Lua global CallBack and files each line that arrives, with its
 * thread and the process's thread count, in a list. One mutex guards the list, the installing
 * thread's id and the cancelling line, since lines may come from several threads. The queries work
 * on a copy taken by seen().
 */
#include "status_recorder.h"

#include "test_support.h"

#include <cstdio>
#include <cstring>

namespace ozu_test {

int thread_count() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    int threads = -1;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::strncmp(line, "Threads:", 8) == 0 && std::sscanf(line + 8, "%d", &threads) == 1) break;
    std::fclose(f);
    return threads;
}

void StatusRecorder::install(lua_State* L) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_main = std::this_thread::get_id();
        m_seen.clear();
    }
    // The closure carries only a raw pointer to the recorder, which Lua neither owns nor frees.
    lua_pushlightuserdata(L, this);
    lua_pushcclosure(L, callback, 1);
    lua_setglobal(L, "CallBack");
}

void StatusRecorder::cancel_on(const std::string& line) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_cancel_on = line;
}

void StatusRecorder::clear() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_seen.clear();
}

std::vector<SeenLine> StatusRecorder::seen() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_seen;
}

// Goes through seen(), which locks for itself; taking m_mutex here too would lock a non-recursive
// mutex twice.
std::vector<std::string> StatusRecorder::texts() const {
    std::vector<std::string> out;
    for (const SeenLine& l : seen()) out.push_back(l.text);
    return out;
}

int StatusRecorder::most_threads() const {
    int most = -1;
    for (const SeenLine& l : seen()) most = l.threads > most ? l.threads : most;
    return most;
}

bool StatusRecorder::all_on_main_thread() const {
    for (const SeenLine& l : seen())
        if (!l.main_thread) return false;
    return true;
}

int StatusRecorder::callback(lua_State* L) {
    auto* self = static_cast<StatusRecorder*>(lua_touserdata(L, lua_upvalueindex(1)));
    const char* text = lua_tostring(L, 1);
    std::string line = text != nullptr ? text : "";
    // Counted before the lock is taken, so other senders don't wait on the /proc read.
    const int threads = thread_count();
    std::lock_guard<std::mutex> guard(self->m_mutex);
    self->m_seen.push_back(SeenLine{line, std::this_thread::get_id() == self->m_main, threads});
    if (!self->m_cancel_on.empty() && line == self->m_cancel_on) set_cancel_request(true);
    return 0;
}

}  // namespace ozu_test
