// The cancellation request shared by the plug-in, the host and the cancel
// command: semaphore 0 of a System V set keyed by ftok of the host's working
// directory and its process id. A value above 0 is a request.
//
// ftok keeps only the low 8 bits of the process id, so two processes in one
// folder can share a key. A host therefore marks the set it owns: it makes
// the set with three semaphores and holds semaphore 1 at 1 with SEM_UNDO
// (the kernel drops it when the host ends, however it ends; its last-op
// process id names the owner), and keeps semaphore 2 at 1 while a FromBMP or
// ToBMP runs. A set of one semaphore (made by some other controller) records
// no owner.
//
// Everything here is a plain system call, so it may run in a signal handler,
// but the first own_process_id of a process, which maps a page.
#ifndef OZU_CANCELREQUEST_H
#define OZU_CANCELREQUEST_H

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <new>

namespace ozu {

// Owner only: nobody else may stop or probe the host's work.
const int kCancelSetMode = 0600;
const int kRequestSemaphore = 0;
const int kOwnerSemaphore = 1;
const int kCallSemaphore = 2;
const int kHostSetSize = 3;

union CancelSemArg {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

// The key of the set of process `pid` while its working directory is `dir`.
inline key_t cancel_key(const char* dir, pid_t pid) { return ftok(dir, static_cast<int>(pid)); }

// This process's id, asked of the system once a process. It is kept in a
// page the kernel clears in a child made by any kind of fork, so a child
// asks again; a thread gets its process's id. Where no such page can be
// had, every call asks.
inline pid_t own_process_id() {
#if defined(__linux__) && defined(MADV_WIPEONFORK)
    static std::atomic<std::atomic<pid_t>*> kept{nullptr};
    static std::atomic<bool> unavailable{false};
    std::atomic<pid_t>* slot = kept.load(std::memory_order_acquire);
    if (slot == nullptr && !unavailable.load(std::memory_order_relaxed)) {
        const long page = sysconf(_SC_PAGESIZE);
        void* area = page > 0 ? mmap(nullptr, static_cast<std::size_t>(page), PROT_READ | PROT_WRITE,
                                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                              : MAP_FAILED;
        if (area != MAP_FAILED && madvise(area, static_cast<std::size_t>(page), MADV_WIPEONFORK) == 0) {
            std::atomic<pid_t>* made = new (area) std::atomic<pid_t>(0);
            if (kept.compare_exchange_strong(slot, made, std::memory_order_acq_rel)) slot = made;
            else munmap(area, static_cast<std::size_t>(page));
        } else {
            if (area != MAP_FAILED) munmap(area, static_cast<std::size_t>(page));
            unavailable.store(true, std::memory_order_relaxed);
        }
    }
    if (slot != nullptr) {
        // Zero in a child until it asks: a cleared page reads as zeros.
        pid_t pid = slot->load(std::memory_order_relaxed);
        if (pid == 0) {
            pid = getpid();
            slot->store(pid, std::memory_order_relaxed);
        }
        return pid;
    }
#endif
    return getpid();
}

// ftok(".", pid) from one look at the current directory itself: ftok walks
// the path ".", which costs a poll most of its time. The two agree wherever
// this process may search its directory (the key is the directory's inode
// and device, as ftok makes it: the first use compares them, and a system
// where they differ keeps ftok's); in a directory it may not search, ftok
// has no key, and this one is still the key a controller makes for it.
inline key_t current_directory_key(pid_t pid) {
#if defined(__linux__) && defined(AT_EMPTY_PATH)
    enum { kUnknown, kOwn, kFtok };
    static std::atomic<int> way{kUnknown};
    const int known = way.load(std::memory_order_relaxed);
    if (known != kFtok) {
        struct stat st;
        const bool looked = fstatat(AT_FDCWD, "", &st, AT_EMPTY_PATH) == 0;
        const key_t own = looked ? static_cast<key_t>((st.st_ino & 0xffffu) | ((st.st_dev & 0xffu) << 16) |
                                                      ((static_cast<unsigned>(pid) & 0xffu) << 24))
                                 : static_cast<key_t>(-1);
        if (looked && known == kOwn) return own;
        const key_t theirs = cancel_key(".", pid);
        if (theirs != static_cast<key_t>(-1))
            way.store(looked && theirs == own ? kOwn : kFtok, std::memory_order_relaxed);
        return theirs;
    }
#endif
    return cancel_key(".", pid);
}

// The set of `key`, created (one semaphore) if missing with `extra` flags;
// -1 when there is none to be had.
inline int open_cancel_set(key_t key, int extra = 0) {
    if (key == static_cast<key_t>(-1)) return -1;
    return semget(key, 1, IPC_CREAT | extra | kCancelSetMode);
}

// The existing set of `key`, never created; -1 when there is none.
inline int find_cancel_set(key_t key) {
    if (key == static_cast<key_t>(-1)) return -1;
    return semget(key, 0, 0);
}

inline bool cancel_set_stat(int id, struct semid_ds* info) {
    CancelSemArg arg;
    arg.buf = info;
    return semctl(id, 0, IPC_STAT, arg) != -1;
}

// A set speaks for a process of `user` only when both its owner and its
// creator are that user or root: whoever created it could also change it,
// so another user's set holds no request and is left alone.
inline bool cancel_set_trusted(const struct semid_ds& info, uid_t user) {
    bool owner = info.sem_perm.uid == user || info.sem_perm.uid == 0;
    bool creator = info.sem_perm.cuid == user || info.sem_perm.cuid == 0;
    return owner && creator;
}

inline bool cancel_set_trusted(int id, uid_t user) {
    struct semid_ds info;
    return cancel_set_stat(id, &info) && cancel_set_trusted(info, user);
}

// The live host that owns a set of `nsems` semaphores: its process id, 0
// when no owner is recorded (a set of one semaphore, or its owner ended).
inline pid_t cancel_set_owner(int id, unsigned long nsems) {
    if (nsems < static_cast<unsigned long>(kHostSetSize)) return 0;
    if (semctl(id, kOwnerSemaphore, GETVAL) <= 0) return 0;
    int pid = semctl(id, kOwnerSemaphore, GETPID);
    return pid > 0 ? static_cast<pid_t>(pid) : 0;
}

// Makes this process the owner of a host set: only when no live process
// is, in one operation, so of two hosts that try at once exactly one wins.
inline bool claim_cancel_set(int id) {
    struct sembuf ops[2];
    ops[0].sem_num = kOwnerSemaphore;
    ops[0].sem_op = 0;
    ops[0].sem_flg = IPC_NOWAIT;
    ops[1].sem_num = kOwnerSemaphore;
    ops[1].sem_op = 1;
    ops[1].sem_flg = IPC_NOWAIT | SEM_UNDO;
    return semop(id, ops, 2) == 0;
}

inline bool set_cancel_semaphore(int id, int semaphore, int value) {
    CancelSemArg arg;
    arg.val = value;
    return semctl(id, semaphore, SETVAL, arg) != -1;
}

// Takes what is pending: subtracts exactly the value read, in one operation
// that never waits, so a request raised meanwhile stays for the next look.
// Returns the amount taken, 0 when nothing was pending.
inline int take_cancel_request(int id) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        int value = semctl(id, kRequestSemaphore, GETVAL);
        if (value <= 0) return 0;
        struct sembuf op;
        op.sem_num = kRequestSemaphore;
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
    op.sem_num = kRequestSemaphore;
    op.sem_op = 1;
    op.sem_flg = IPC_NOWAIT;
    if (semop(id, &op, 1) == 0) return true;
    // At the semaphore's maximum a request is pending anyway.
    return errno == ERANGE;
}

// The plug-in's poll: the request of this process in its current directory.
// It never makes a set (a request lives only in a set someone made), and a
// set that another live host owns under the same key is not ours to take.
inline bool take_own_cancel_request() {
    const pid_t self = own_process_id();
    int id = find_cancel_set(current_directory_key(self));
    if (id == -1) return false;
    // Nearly every poll finds nothing pending; whose set it is matters only
    // when there is a request to take.
    if (semctl(id, kRequestSemaphore, GETVAL) <= 0) return false;
    struct semid_ds info;
    if (!cancel_set_stat(id, &info) || !cancel_set_trusted(info, geteuid())) return false;
    pid_t owner = cancel_set_owner(id, info.sem_nsems);
    if (owner != 0 && owner != self) return false;
    if (owner == 0 && info.sem_nsems >= static_cast<unsigned long>(kHostSetSize)) return false;
    return take_cancel_request(id) > 0;
}

}  // namespace ozu

#endif
