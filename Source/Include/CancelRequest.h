// The cancellation request shared by the plug-in, the host and the cancel
// command: semaphore 0 of a one-semaphore System V set keyed by ftok of the
// host's working directory and its process id. A value above 0 is a request.
// Everything here is a plain system call, so it may run in a signal handler.
#ifndef OZU_CANCELREQUEST_H
#define OZU_CANCELREQUEST_H

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace ozu {

// Owner only: nobody else may stop or probe the host's work.
const int kCancelSetMode = 0600;

// The key of the set of process `pid` while its working directory is `dir`.
inline key_t cancel_key(const char* dir, pid_t pid) {
    return ftok(dir, static_cast<int>(pid));
}

// The set of `key`, created if missing with `extra` flags (IPC_EXCL, say);
// -1 when there is none to be had.
inline int open_cancel_set(key_t key, int extra = 0) {
    if (key == static_cast<key_t>(-1)) return -1;
    return semget(key, 1, IPC_CREAT | extra | kCancelSetMode);
}

// A set speaks for a process of `user` only when both its owner and its
// creator are that user or root: whoever created it could also change it,
// so another user's set holds no request and is left alone.
inline bool cancel_set_trusted(int id, uid_t user) {
    struct semid_ds info;
    union {
        int val;
        struct semid_ds* buf;
        unsigned short* array;
    } arg;
    arg.buf = &info;
    if (semctl(id, 0, IPC_STAT, arg) == -1) return false;
    bool owner = info.sem_perm.uid == user || info.sem_perm.uid == 0;
    bool creator = info.sem_perm.cuid == user || info.sem_perm.cuid == 0;
    return owner && creator;
}

// Takes what is pending: subtracts exactly the value read, in one operation
// that never waits, so a request raised meanwhile stays for the next look.
// Returns the amount taken, 0 when nothing was pending.
inline int take_cancel_request(int id) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        int value = semctl(id, 0, GETVAL);
        if (value <= 0) return 0;
        struct sembuf op;
        op.sem_num = 0;
        op.sem_op = static_cast<short>(-value);
        op.sem_flg = IPC_NOWAIT;
        if (semop(id, &op, 1) == 0) return value;
        // Someone else took part of it first: look again.
        if (errno != EAGAIN && errno != EINTR) return 0;
    }
    return 0;
}

// Adds one request; false when the set cannot be changed.
inline bool raise_cancel_request(int id) {
    struct sembuf op;
    op.sem_num = 0;
    op.sem_op = 1;
    op.sem_flg = IPC_NOWAIT;
    if (semop(id, &op, 1) == 0) return true;
    // At the semaphore's maximum a request is pending anyway.
    return errno == ERANGE;
}

// The plug-in's poll: the request of this process in its current directory.
inline bool take_own_cancel_request() {
    int id = open_cancel_set(cancel_key(".", getpid()));
    if (id == -1 || !cancel_set_trusted(id, geteuid())) return false;
    return take_cancel_request(id) > 0;
}

}  // namespace ozu

#endif
