// ozu-bench-peak PEAK_FILE PROGRAM [ARGS...]: runs PROGRAM (a path) and
// writes the ru_maxrss (KiB) that wait4 gives for it into PEAK_FILE; exits
// with its status. ozu-bench starts the programs it times through this small
// process: a program exec'd straight from ozu-bench would count ozu-bench's
// own resident memory in its ru_maxrss (the kernel keeps the larger of the
// old and the new image's high-water marks across an exec).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: ozu-bench-peak PEAK_FILE PROGRAM [ARGS...]\n");
        return 2;
    }
    // No thread here: a plain fork is safe.
    pid_t pid = fork();
    if (pid < 0) return 126;
    if (pid == 0) {
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    pid_t got;
    do {
        got = wait4(pid, &status, 0, &usage);
    } while (got < 0 && errno == EINTR);
    if (got != pid) return 126;
    FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr || std::fprintf(out, "%ld\n", usage.ru_maxrss) < 0 || std::fclose(out) != 0) return 126;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
