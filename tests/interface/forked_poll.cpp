// forked_poll DIR: the cancellation poll in a child made by fork after the
// parent has polled (a single-threaded program, so it may fork). In DIR the
// child raises a request under its own key and polls: 0 when the poll took
// it and knew the child's id, 77 when parent and child share a key (their
// ids agree in the low 8 bits), another code for what went wrong.
#include "CancelRequest.h"

#include <sys/wait.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2 || chdir(argv[1]) != 0) {
        std::fputs("usage: forked_poll DIR\n", stderr);
        return 2;
    }
    const pid_t parent = getpid();
    if (ozu::own_process_id() != parent || ozu::take_own_cancel_request()) return 3;
    const pid_t child = fork();
    if (child < 0) return 4;
    if (child == 0) {
        const pid_t self = getpid();
        if (((self ^ parent) & 0xff) == 0) _exit(77);
        if (ozu::own_process_id() != self) _exit(5);
        const int id = ozu::open_cancel_set(ozu::cancel_key(".", self));
        if (id == -1 || !ozu::raise_cancel_request(id)) _exit(6);
        const bool taken = ozu::take_own_cancel_request();
        semctl(id, 0, IPC_RMID);
        _exit(taken ? 0 : 7);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 8;
    if (ozu::own_process_id() != parent) return 9;
    return WEXITSTATUS(status);
}
