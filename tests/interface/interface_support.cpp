/*
 * Swaps process-wide state for the length of a test and runs child programs, with plain files
 * carrying the captured output in both cases. The two classes change descriptor 1 and the current
 * folder in their constructors and put them back in their destructors, so nested objects must end
 * in reverse order. A program run passes from start_program, which hands back a process id and two
 * file names, to finish_program, which waits, then reads and deletes those files.
 */
#include "interface_support.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <limits.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ozu_test {

StdoutCapture::StdoutCapture() {
    // Text still buffered from before the switch would otherwise reach descriptor 1 later and end
    // up in the capture.
    std::fflush(stdout);
    std::cout.flush();
    const char* dir = std::getenv("TMPDIR");
    std::string tmpl = std::string(dir != nullptr && *dir ? dir : "/tmp") + "/ozu-stdout-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    m_path = name.data();
    m_saved_fd = dup(1);
    dup2(fd, 1);
    ::close(fd);
}

StdoutCapture::~StdoutCapture() {
    std::fflush(stdout);
    std::cout.flush();
    dup2(m_saved_fd, 1);
    ::close(m_saved_fd);
    std::remove(m_path.c_str());
}

std::string StdoutCapture::text() {
    std::fflush(stdout);
    std::cout.flush();
    return read_file(m_path);
}

WorkInTempDir::WorkInTempDir() {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) throw std::runtime_error("getcwd failed");
    m_saved_cwd = cwd;
    if (chdir(m_dir.path().c_str()) != 0) throw std::runtime_error("chdir failed");
}

WorkInTempDir::~WorkInTempDir() {
    // The semaphore's key depends on the current folder, so removal has to come before the change
    // back.
    remove_cancel_semaphore();
    if (chdir(m_saved_cwd.c_str()) != 0) std::perror("chdir back");
}

Started start_program(const std::vector<std::string>& argv, const TempDir& scratch, const std::string& folder,
                      const std::string& tag) {
    // Programs running at once in one scratch folder need different tags, or they would truncate
    // each other's output.
    Started started{-1, scratch.file(".run-" + tag + "-stdout"), scratch.file(".run-" + tag + "-stderr")};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, started.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, started.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<char*> args;
    // The pointers borrow the strings of argv, which outlives the spawn call.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("posix_spawn failed for " + argv[0]);
    started.pid = pid;
    return started;
}

RunResult finish_program(const Started& started) {
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(started.pid, &status, 0);
    } while (waited == -1 && errno == EINTR);
    RunResult result;
    // Exit code 3 gives status 3 and signal 0; death by SIGKILL gives status -1 and signal 9.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.out = read_file(started.out_path);
    result.err = read_file(started.err_path);
    std::remove(started.out_path.c_str());
    std::remove(started.err_path.c_str());
    return result;
}

RunResult run_program(const std::vector<std::string>& argv, const TempDir& scratch, const std::string& folder) {
    return finish_program(start_program(argv, scratch, folder, "program"));
}

bool wait_for_file(const std::string& path) {
    for (int i = 0; i < 6000; ++i) {
        if (file_exists(path)) return true;
        usleep(10000);
    }
    return false;
}

}  // namespace ozu_test
