// Waiting, in a test, for a thread or a process to be blocked in a wait of
// its own (a read of a silent pipe, a write to a pipe nobody reads), by
// looking at what the kernel says it sleeps in, so that a request to stop
// is raised while the wait is under way and not before it. The looks have
// a generous bound, a guard against a hang only: nothing is timed.
#ifndef OZU_BLOCKED_WAIT_H
#define OZU_BLOCKED_WAIT_H

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

namespace ozu_test {

// What thread `tid` of process `pid` sleeps in ("do_sys_poll", "pipe_read"),
// "0" when it runs, "" when there is no such thread.
inline std::string sleeps_in(pid_t pid, pid_t tid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/wchan");
    std::string what;
    std::getline(in, what);
    return what;
}

// Whether some thread of `pid` other than `except` sleeps in a poll() of
// its descriptors: the wait that a pipe's read or write makes while it
// keeps an eye on the requests to stop.
inline bool some_thread_polls(pid_t pid, pid_t except = -1) {
    DIR* tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (tasks == nullptr) return false;
    bool found = false;
    while (dirent* e = readdir(tasks)) {
        if (e->d_name[0] == '.') continue;
        const pid_t tid = static_cast<pid_t>(std::stol(e->d_name));
        if (tid != except && sleeps_in(pid, tid) == "do_sys_poll") found = true;
    }
    closedir(tasks);
    return found;
}

// Looks until `ready` or `give_up` holds, or the bound has passed; `ready`'s
// last answer.
inline bool look_until(
    const std::function<bool()>& ready, const std::function<bool()>& give_up = [] { return false; },
    int bound_seconds = 60) {
    for (int i = 0; i < bound_seconds * 200; ++i) {
        if (ready()) return true;
        if (give_up()) return false;
        usleep(5000);
    }
    return ready();
}

}  // namespace ozu_test

#endif
