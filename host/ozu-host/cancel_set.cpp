#include "cancel_set.h"

#include "CancelRequest.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace ozu_host {

namespace {

// Written once at start-up, before any signal handler or thread can read them.
volatile std::sig_atomic_t g_set_id = -1;
volatile std::sig_atomic_t g_set_is_ours = 0;

void remove_at_exit() { remove_own_cancel_set(); }

}  // namespace

void open_own_cancel_set() {
    key_t key = ozu::cancel_key(".", getpid());
    int id = ozu::open_cancel_set(key, IPC_EXCL);
    if (id != -1) {
        g_set_id = id;
        g_set_is_ours = 1;
        std::atexit(remove_at_exit);
        return;
    }
    if (errno != EEXIST) return;
    // Another process with the same key made it (ftok keeps only the low
    // bits of the process id): share it, but it is not ours to remove.
    id = semget(key, 1, 0);
    if (id != -1 && ozu::cancel_set_trusted(id, geteuid())) g_set_id = id;
}

int own_cancel_set() { return g_set_id; }

void remove_own_cancel_set() {
    if (g_set_is_ours == 0 || g_set_id == -1) return;
    semctl(g_set_id, 0, IPC_RMID);
    g_set_id = -1;
    g_set_is_ours = 0;
}

}  // namespace ozu_host
