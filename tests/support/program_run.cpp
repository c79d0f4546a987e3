#include "program_run.h"

#include "output_capture.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <linux/sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace ozu_test {

namespace {

using Clock = std::chrono::steady_clock;

enum class Wait { ended, running, lost };

// Takes the child's status if it has ended by `deadline`. `lost` when it
// cannot be waited for (someone else reaped it).
Wait wait_until(pid_t pid, Clock::time_point deadline, int* status) {
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        pid_t waited = waitpid(pid, status, WNOHANG);
        if (waited == pid) return Wait::ended;
        if (waited == -1 && errno != EINTR) return Wait::lost;
        if (Clock::now() >= deadline) return Wait::running;
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(20)) pause *= 2;
    }
}

// fork + exec under a chosen process id. Everything the child needs is
// made before the clone, so the child runs only async-signal-safe calls
// until it execs, which keeps this sound in a process with threads.
pid_t spawn_with_pid(const std::vector<char*>& args, const ProgramOptions& options, int out, int err) {
    const int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devnull < 0) throw std::system_error(errno, std::generic_category(), "open /dev/null");
    const char* folder = options.folder.empty() ? nullptr : options.folder.c_str();
    pid_t wanted = options.pid;
    clone_args clone{};
    clone.exit_signal = SIGCHLD;
    clone.set_tid = reinterpret_cast<uintptr_t>(&wanted);
    clone.set_tid_size = 1;
    const long pid = syscall(SYS_clone3, &clone, sizeof clone);
    if (pid == 0) {
        if (dup2(devnull, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
        if (folder != nullptr && chdir(folder) != 0) _exit(127);
        execve(args[0], args.data(), environ);
        _exit(127);
    }
    const int saved = errno;
    close(devnull);
    if (pid < 0) throw std::system_error(saved, std::generic_category(), "clone3 with a chosen process id");
    return static_cast<pid_t>(pid);
}

// Spawns the program with descriptors 1 and 2 onto `out` and `err`.
pid_t spawn(const std::vector<std::string>& argv, const ProgramOptions& options, int out, int err) {
    if (argv.empty()) throw std::invalid_argument("no program to start");
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (options.pid != 0) return spawn_with_pid(args, options, out, err);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // dup2 clears close-on-exec on the copy, so the child keeps only these.
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    if (!options.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.folder.c_str());
    pid_t pid = 0;
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("posix_spawn failed for " + argv[0]);
    return pid;
}

// Ends a child that is past its time limit, and says so where its errors go.
Wait end_at_limit(ProgramRun& run, int limit_seconds, bool merged, int* status) {
    kill(run.pid, SIGKILL);
    run.timed_out = true;
    (merged ? run.out : run.err) += "\n[killed after " + std::to_string(limit_seconds) + " s]\n";
    return wait_until(run.pid, Clock::now() + std::chrono::seconds(10), status);
}

void take_status(ProgramRun& run, Wait wait, int status) {
    if (wait == Wait::ended && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    if (wait == Wait::ended && WIFSIGNALED(status)) run.signal = WTERMSIG(status);
}

// One read of what a pipe holds; false once it is closed.
bool drain(int fd, std::string& into) {
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) into.append(buf, static_cast<std::size_t>(n));
    return n > 0 || (n < 0 && errno == EINTR);
}

// What is left in a pipe, without waiting for more.
void drain_rest(int fd, std::string& into) {
    fcntl(fd, F_SETFL, O_NONBLOCK);
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) into.append(buf, static_cast<std::size_t>(n));
}

}  // namespace

// A program started beside the test writes into in-memory files, which
// need no reader while it runs.
StartedProgram start_program(const std::vector<std::string>& argv, const ProgramOptions& options) {
    StartedProgram started;
    started.time_limit_seconds = options.time_limit_seconds;
    started.out_fd = capture_file("ozu-program-stdout");
    started.err_fd = options.output == Output::merged ? -1 : capture_file("ozu-program-stderr");
    try {
        started.pid = spawn(argv, options, started.out_fd, started.err_fd >= 0 ? started.err_fd : started.out_fd);
    } catch (...) {
        close(started.out_fd);
        if (started.err_fd >= 0) close(started.err_fd);
        throw;
    }
    return started;
}

ProgramRun finish_program(const StartedProgram& started) {
    ProgramRun run;
    run.pid = started.pid;
    int status = 0;
    Wait wait = wait_until(started.pid, Clock::now() + std::chrono::seconds(started.time_limit_seconds), &status);
    const bool merged = started.err_fd < 0;
    if (wait == Wait::running) wait = end_at_limit(run, started.time_limit_seconds, merged, &status);
    take_status(run, wait, status);
    run.out = captured_text(started.out_fd) + run.out;
    close(started.out_fd);
    if (!merged) {
        run.err = captured_text(started.err_fd) + run.err;
        close(started.err_fd);
    }
    return run;
}

// A program run to its end writes into pipes, which a file-size limit it
// runs under does not reach; they are read as it writes.
ProgramRun run_program(const std::vector<std::string>& argv, const ProgramOptions& options) {
    const bool merged = options.output == Output::merged;
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0 || (!merged && pipe2(err, O_CLOEXEC) != 0)) {
        for (int fd : {out[0], out[1]})
            if (fd >= 0) close(fd);
        throw std::runtime_error("pipe failed");
    }
    ProgramRun run;
    try {
        run.pid = spawn(argv, options, out[1], merged ? out[1] : err[1]);
    } catch (...) {
        for (int fd : {out[0], out[1], err[0], err[1]})
            if (fd >= 0) close(fd);
        throw;
    }
    close(out[1]);
    if (!merged) close(err[1]);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(options.time_limit_seconds);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {merged ? -1 : err[0], POLLIN, 0}};
    std::string* into[2] = {&run.out, &run.err};
    int status = 0;
    Wait wait = Wait::running;
    // Until both pipes close, or the child has ended (whatever it left
    // behind may hold them open), or the time is up.
    while ((fds[0].fd >= 0 || fds[1].fd >= 0) && Clock::now() < deadline) {
        if (poll(fds, 2, 20) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) && !drain(fds[i].fd, *into[i])) {
                close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
        wait = wait_until(run.pid, Clock::now(), &status);
        if (wait != Wait::running) break;
    }
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0) continue;
        drain_rest(fds[i].fd, *into[i]);
        close(fds[i].fd);
    }
    if (wait == Wait::running) wait = wait_until(run.pid, deadline, &status);
    if (wait == Wait::running) wait = end_at_limit(run, options.time_limit_seconds, merged, &status);
    take_status(run, wait, status);
    return run;
}

}  // namespace ozu_test
