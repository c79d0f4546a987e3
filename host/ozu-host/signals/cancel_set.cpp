#include "cancel_set.h"

#include "CancelRequest.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <signal.h>

namespace ozu_host {

namespace {

const int kOpenAttempts = 8;

// Set once at start-up; cleared by whoever removes the set, which may be a
// signal handler on another thread while this one reads it: a lock-free
// atomic, so both are safe in a handler and between threads.
std::atomic<int> g_set_id{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the set's id is used in signal handlers");

void remove_at_exit() { remove_own_cancel_set(); }

// The set of `key`: a new host set, or the one already there. -1 with errno.
int make_or_find(key_t key) {
    int id = semget(key, ozu::kHostSetSize, IPC_CREAT | IPC_EXCL | ozu::kCancelSetMode);
    if (id != -1) return id;
    return errno == EEXIST ? ozu::find_cancel_set(key) : -1;
}

// Claims the set; true when it is ours now. Otherwise *other is the live
// process that holds it, or 0 when nobody does any more (try again).
bool claim_or_find_owner(int id, const struct semid_ds& info, pid_t* other) {
    if (ozu::claim_cancel_set(id)) return true;
    *other = ozu::cancel_set_owner(id, info.sem_nsems);
    if (*other != 0 && kill(*other, 0) != 0 && errno == ESRCH) {
        // A mark without its undo (set by hand) names a process that is
        // gone: nobody holds the set.
        ozu::set_cancel_semaphore(id, ozu::kOwnerSemaphore, 0);
        *other = 0;
    }
    return false;
}

}  // namespace

CancelSetStatus open_own_cancel_set() {
    CancelSetStatus status{CancelSetState::kUnavailable};
    key_t key = ozu::cancel_key(".", getpid());
    if (key == static_cast<key_t>(-1)) {
        status.error = errno;
        return status;
    }
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        int id = make_or_find(key);
        if (id == -1) {
            if (errno == ENOENT || errno == EIDRM) continue;  // removed meanwhile
            status.error = errno;
            return status;
        }
        struct semid_ds info;
        if (!ozu::cancel_set_stat(id, &info)) continue;
        if (!ozu::cancel_set_trusted(info, geteuid())) {
            status.state = CancelSetState::kForeign;
            status.user =
                info.sem_perm.uid != geteuid() && info.sem_perm.uid != 0 ? info.sem_perm.uid : info.sem_perm.cuid;
            return status;
        }
        if (info.sem_nsems < static_cast<unsigned long>(ozu::kHostSetSize)) {
            // Made by a controller or an older plug-in, for a process long
            // gone: it records no owner and cannot carry one. Make ours.
            semctl(id, 0, IPC_RMID);
            continue;
        }
        pid_t other = 0;
        if (!claim_or_find_owner(id, info, &other)) {
            if (other == 0) continue;
            status.state = CancelSetState::kInUse;
            status.other = other;
            return status;
        }
        // Whatever a process that had our key left pending is not for us.
        ozu::set_cancel_semaphore(id, ozu::kRequestSemaphore, 0);
        ozu::set_cancel_semaphore(id, ozu::kCallSemaphore, 0);
        g_set_id = id;
        std::atexit(remove_at_exit);
        status.state = CancelSetState::kOwn;
        return status;
    }
    status.error = EAGAIN;
    return status;
}

void describe_cancel_set(const CancelSetStatus& status, char* out, unsigned long size) {
    const char* effect =
        "its FromBMP and ToBMP calls cannot be cancelled and ozu-cancel cannot reach it; Ctrl-C stops the script "
        "when the running call returns (a second Ctrl-C, SIGTERM and the like end it at once, leaving no temporary "
        "file)";
    switch (status.state) {
    case CancelSetState::kOwn: std::snprintf(out, size, "%s", ""); break;
    case CancelSetState::kInUse:
        std::snprintf(out, size,
                      "ozu-host: process %d in this folder has the same cancellation key as this one "
                      "(the key keeps only the low 8 bits of the process id); %s. "
                      "Start it again, or from another folder, to get a key of its own.",
                      static_cast<int>(status.other), effect);
        break;
    case CancelSetState::kForeign:
        std::snprintf(
            out, size,
            "ozu-host: another user (uid %d) holds the cancellation semaphore of this process in this "
            "folder, which this run may neither use nor remove; %s. Run it from a folder inside one that other "
            "users cannot enter (a home folder of mode 0700, say).",
            static_cast<int>(status.user), effect);
        break;
    case CancelSetState::kUnavailable:
        std::snprintf(out, size, "ozu-host: no cancellation semaphore (%s); %s.", std::strerror(status.error), effect);
        break;
    }
}

int own_cancel_set() { return g_set_id; }

void mark_call_running(bool running) {
    int id = g_set_id;
    if (id == -1) return;
    if (running) ozu::take_cancel_request(id);
    ozu::set_cancel_semaphore(id, ozu::kCallSemaphore, running ? 1 : 0);
    if (!running) ozu::take_cancel_request(id);
}

void remove_own_cancel_set() {
    // Taken in one step, so two handlers ending the process at once remove it once.
    int id = g_set_id.exchange(-1);
    if (id == -1) return;
    semctl(id, 0, IPC_RMID);
}

}  // namespace ozu_host
