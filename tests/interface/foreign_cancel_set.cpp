// foreign_cancel_set DIR PID: what another user can do to a host's
// cancellation: create the set of PID in DIR first, open to all (0666),
// with a request pending. Run under setpriv as that user.
// foreign_cancel_set --every DIR [--owner-mark]: the sets of every key of
// DIR (ftok keeps 8 bits of the process id), private to this user, in the
// host's layout; with --owner-mark each marked as owned, without the undo
// that drops the mark, by this process, which then ends.
#include "CancelRequest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const int kKeys = 256;

int make_every_set(const char* dir, bool owner_mark) {
    for (int low_bits = 0; low_bits < kKeys; ++low_bits) {
        int id = semget(ozu::cancel_key(dir, low_bits), ozu::kHostSetSize, IPC_CREAT | IPC_EXCL | ozu::kCancelSetMode);
        if (id == -1) {
            std::perror("semget");
            return 1;
        }
        if (owner_mark && !ozu::set_cancel_semaphore(id, ozu::kOwnerSemaphore, 1)) {
            std::perror("semctl");
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--every") == 0)
        return make_every_set(argv[2], argc > 3 && std::strcmp(argv[3], "--owner-mark") == 0);
    if (argc != 3) {
        std::fputs("usage: foreign_cancel_set DIR PID | --every DIR [--owner-mark]\n", stderr);
        return 2;
    }
    key_t key = ozu::cancel_key(argv[1], static_cast<pid_t>(std::atoi(argv[2])));
    int id = semget(key, 1, IPC_CREAT | IPC_EXCL | 0666);
    if (id == -1) {
        std::perror("semget");
        return 1;
    }
    union {
        int val;
        struct semid_ds* buf;
        unsigned short* array;
    } value;
    value.val = 1;
    if (semctl(id, 0, SETVAL, value) == -1) {
        std::perror("semctl");
        return 1;
    }
    return 0;
}
