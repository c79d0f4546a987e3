// ozu-cancel PID: asks the host process PID to stop its running FromBMP or
// ToBMP. It adds one request to the set keyed by the working directory of
// PID and PID (CancelRequest.h), and only when that set is the one PID owns
// and a call runs in PID: a process id that shares its low 8 bits with
// another host's is never a way to stop that other host. The plug-in takes
// the request at its next progress step.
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
const int kExitNotAHost = 4;
const int kExitNoCall = 5;

const char* const kUsage =
    "usage: ozu-cancel PID\n"
    "  asks the ozu-host process PID to stop its running FromBMP or ToBMP\n"
    "  --version  print the version and exit\n";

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

int not_a_host(pid_t pid, const char* why) {
    std::fprintf(stderr, "ozu-cancel: process %d is not a host that can be cancelled: %s; nothing was requested\n",
                 static_cast<int>(pid), why);
    return kExitNotAHost;
}

// The cancellation set under the key of `pid` and its folder, in *id:
// kExitOk, or the exit code that says why there is none to use.
int find_set_of(pid_t pid, int* id) {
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
        std::fprintf(stderr, "ozu-cancel: cannot read the working directory of process %d: %s\n", static_cast<int>(pid),
                     std::strerror(saved));
        return kExitNoProcess;
    }
    // Never made here: a set nobody polls would only hold the request for
    // whichever process gets this key next.
    *id = ozu::find_cancel_set(key);
    if (*id == -1) {
        if (errno == ENOENT) return not_a_host(pid, "it has no cancellation semaphore");
        std::fprintf(stderr, "ozu-cancel: cannot open the cancellation semaphore of process %d: %s\n",
                     static_cast<int>(pid), std::strerror(errno));
        return kExitFailed;
    }
    return kExitOk;
}

// kExitOk when the set is `pid`'s own and of a user it may trust, or the
// exit code that says why not.
int check_set_is_hosts(pid_t pid, int id) {
    struct semid_ds info;
    if (!ozu::cancel_set_stat(id, &info)) {
        std::fprintf(stderr, "ozu-cancel: cannot read the cancellation semaphore of process %d: %s\n",
                     static_cast<int>(pid), std::strerror(errno));
        return kExitFailed;
    }
    if (!ozu::cancel_set_trusted(info, process_user(pid))) {
        std::fprintf(stderr,
                     "ozu-cancel: the cancellation semaphore of process %d belongs to another user (uid %d), "
                     "who made it first: that host's calls cannot be cancelled (it said so when it started); "
                     "nothing was requested\n",
                     static_cast<int>(pid), static_cast<int>(info.sem_perm.uid));
        return kExitFailed;
    }
    pid_t owner = ozu::cancel_set_owner(id, info.sem_nsems);
    if (owner == 0) return not_a_host(pid, "no running host owns the cancellation semaphore under its key");
    if (owner != pid && kill(owner, 0) != 0 && errno == ESRCH) {
        std::fprintf(stderr,
                     "ozu-cancel: process %d is not a host that can be cancelled: the cancellation semaphore "
                     "under its key is marked as owned by process %d, which has ended; nothing was requested\n",
                     static_cast<int>(pid), static_cast<int>(owner));
        return kExitNotAHost;
    }
    if (owner != pid) {
        std::fprintf(stderr,
                     "ozu-cancel: process %d is not a host that can be cancelled: the cancellation semaphore "
                     "under its key belongs to process %d (same folder, same low 8 bits of the process id); "
                     "nothing was requested\n",
                     static_cast<int>(pid), static_cast<int>(owner));
        return kExitNotAHost;
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs("ozu-cancel " OZU_VERSION "\n", stdout);
        return kExitOk;
    }
    if (argc != 2 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, argc == 2 ? stdout : stderr);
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
    int id = -1;
    if (int code = find_set_of(pid, &id); code != kExitOk) return code;
    if (int code = check_set_is_hosts(pid, id); code != kExitOk) return code;
    if (semctl(id, ozu::kCallSemaphore, GETVAL) <= 0) {
        std::fprintf(stderr,
                     "ozu-cancel: process %d runs no FromBMP or ToBMP now; nothing was requested "
                     "(a request only ever stops the call that runs when it is made)\n",
                     static_cast<int>(pid));
        return kExitNoCall;
    }
    if (!ozu::raise_cancel_request(id)) {
        std::fprintf(stderr, "ozu-cancel: cannot set the cancellation semaphore of process %d: %s\n",
                     static_cast<int>(pid), std::strerror(errno));
        return kExitFailed;
    }
    std::printf("ozu-cancel: cancellation requested for the running call of process %d\n", static_cast<int>(pid));
    return kExitOk;
}
