// foreign_cancel_set DIR PID: what another user can do to a host's
// cancellation: create the set of PID in DIR first, open to all (0666),
// with a request pending. Run under setpriv as that user.
#include "CancelRequest.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: foreign_cancel_set DIR PID\n", stderr);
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
