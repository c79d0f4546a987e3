// ozu-cancel PID: asks the host process PID to stop its running FromBMP or
// ToBMP. It adds one request to the set keyed by the working directory of
// PID and PID (CancelRequest.h); the plug-in takes it at its next progress step.
#include "CancelRequest.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <signal.h>
#include <string>
#include <sys/stat.h>

namespace {

const int kExitOk = 0;
const int kExitFailed = 1;
const int kExitUsage = 2;
const int kExitNoProcess = 3;

bool parse_pid(const char* text, pid_t* pid) {
    if (text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value <= 0 || value > INT_MAX) return false;
    *pid = static_cast<pid_t>(value);
    return true;
}

// The effective user of a process owns its /proc folder.
uid_t process_user(pid_t pid) {
    struct stat st;
    std::string dir = "/proc/" + std::to_string(pid);
    return stat(dir.c_str(), &st) == 0 ? st.st_uid : geteuid();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
        std::fputs("usage: ozu-cancel PID\n"
                   "  asks the ozu-host process PID to stop its running FromBMP or ToBMP\n",
                   argc == 2 ? stdout : stderr);
        return argc == 2 ? kExitOk : kExitUsage;
    }
    pid_t pid = 0;
    if (!parse_pid(argv[1], &pid)) {
        std::fprintf(stderr, "ozu-cancel: not a process id: %s\n", argv[1]);
        return kExitUsage;
    }
    if (kill(pid, 0) != 0 && errno == ESRCH) {
        std::fprintf(stderr, "ozu-cancel: no such process: %d\n", static_cast<int>(pid));
        return kExitNoProcess;
    }
    // ftok follows the link to the process's working directory, so the key
    // matches the one the plug-in makes from "." inside that process.
    std::string cwd = "/proc/" + std::to_string(pid) + "/cwd";
    key_t key = ozu::cancel_key(cwd.c_str(), pid);
    if (key == static_cast<key_t>(-1)) {
        int saved = errno;
        if (saved == ENOENT) {
            std::fprintf(stderr, "ozu-cancel: no such process: %d\n", static_cast<int>(pid));
            return kExitNoProcess;
        }
        std::fprintf(stderr, "ozu-cancel: cannot read the working directory of process %d: %s\n",
                     static_cast<int>(pid), std::strerror(saved));
        return kExitNoProcess;
    }
    int id = ozu::open_cancel_set(key);
    if (id == -1) {
        std::fprintf(stderr, "ozu-cancel: cannot open the cancellation semaphore of process %d: %s\n",
                     static_cast<int>(pid), std::strerror(errno));
        return kExitFailed;
    }
    if (!ozu::cancel_set_trusted(id, process_user(pid))) {
        std::fprintf(stderr, "ozu-cancel: the cancellation semaphore of process %d belongs to another user\n",
                     static_cast<int>(pid));
        return kExitFailed;
    }
    if (!ozu::raise_cancel_request(id)) {
        std::fprintf(stderr, "ozu-cancel: cannot set the cancellation semaphore of process %d: %s\n",
                     static_cast<int>(pid), std::strerror(errno));
        return kExitFailed;
    }
    std::printf("ozu-cancel: cancellation requested for process %d\n", static_cast<int>(pid));
    return kExitOk;
}
