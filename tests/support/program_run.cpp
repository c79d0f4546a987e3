#include "program_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ozu_test {

ProgramRun run_program(const std::vector<std::string>& argv, const std::string& folder) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int fds[2];
    if (argv.empty() || pipe2(fds, O_CLOEXEC) != 0) return ProgramRun{-1, "pipe failed", -1};
    pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls until exec.
        int in = open("/dev/null", O_RDONLY);
        if (in >= 0) dup2(in, 0);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    ProgramRun run{-1, "", static_cast<int>(pid)};
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) run.output.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return run;
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.status = 128 + WTERMSIG(status);
    return run;
}

}  // namespace ozu_test
