// pty_run COLUMNS PROGRAM [ARGS...]: runs PROGRAM with its standard error on
// a pseudo-terminal COLUMNS wide (raw: no line-end translation), its
// standard input and output as given, and copies what it writes on that
// terminal to this program's standard error. Exits as PROGRAM did (128 + N
// when signal N ended it).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace {

const int kSignalBase = 128;

int fail(const char* what) {
    std::perror(what);
    return kSignalBase - 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: pty_run COLUMNS PROGRAM [ARGS...]\n", stderr);
        return 2;
    }
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return fail("posix_openpt");
    fcntl(master, F_SETFD, FD_CLOEXEC);
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(std::atoi(argv[1]));
    if (ioctl(master, TIOCSWINSZ, &size) != 0) return fail("TIOCSWINSZ");
    const char* name = ptsname(master);
    int terminal = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (terminal < 0) return fail("open the terminal");
    struct termios mode;
    if (tcgetattr(terminal, &mode) == 0) {
        cfmakeraw(&mode);
        tcsetattr(terminal, TCSANOW, &mode);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, terminal, STDERR_FILENO);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[2], &actions, nullptr, argv + 2, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(terminal);
    if (rc != 0) {
        errno = rc;
        return fail("posix_spawn");
    }
    // Until every holder of the terminal has closed it (EIO then).
    char buffer[4096];
    for (;;) {
        ssize_t got = read(master, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            ssize_t put = write(STDERR_FILENO, buffer + at, static_cast<std::size_t>(got - at));
            if (put <= 0) break;
            at += put;
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) return kSignalBase + WTERMSIG(status);
    return WEXITSTATUS(status);
}
