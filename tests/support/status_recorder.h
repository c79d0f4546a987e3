// The status lines a state's CallBack receives while the writers' threads
// may send them: each line with whether it came on the thread that
// installed the recorder, and one line that may raise the cancellation
// request as it arrives. (LuaFixture::status_lines is the plain record.)
#ifndef OZU_STATUS_RECORDER_H
#define OZU_STATUS_RECORDER_H

extern "C" {
#include <lua.h>
}

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ozu_test {

struct SeenLine {
    std::string text;
    bool main_thread;  // sent on the thread that installed the recorder
    int threads;       // the process's threads as it came
};

// The threads the process has now (-1 when the system does not say).
int thread_count();

class StatusRecorder {
public:
    StatusRecorder() = default;
    StatusRecorder(const StatusRecorder&) = delete;
    StatusRecorder& operator=(const StatusRecorder&) = delete;

    // Becomes the state's CallBack (it must outlive the state's calls), on
    // behalf of the calling thread; forgets what it saw.
    void install(lua_State* L);
    // The line that raises the cancellation request; none when empty.
    void cancel_on(const std::string& line);
    void clear();
    std::vector<SeenLine> seen() const;
    std::vector<std::string> texts() const;
    bool all_on_main_thread() const;
    // The most threads the process had as a line came; -1 before any line.
    int most_threads() const;

private:
    static int callback(lua_State* L);

    mutable std::mutex m_mutex;
    std::vector<SeenLine> m_seen;
    std::thread::id m_main;
    std::string m_cancel_on;
};

}  // namespace ozu_test

#endif
