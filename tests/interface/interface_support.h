// Helpers of the interface tests: standard output capture, a working
// folder of the test's own (which also keys the cancellation semaphore),
// and access to that semaphore.
#ifndef OZU_FOUNDATION_SUPPORT_H
#define OZU_FOUNDATION_SUPPORT_H

#include "test_support.h"

#include <string>
#include <vector>

namespace ozu_test {

// Redirects file descriptor 1 (stdout and std::cout) into a file while it lives.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    std::string text();

private:
    int m_saved_fd;
    std::string m_path;
};

// Makes a fresh TempDir the current folder while it lives. The plug-in's
// cancellation key is made from "." and the process id, so this gives the
// test a semaphore no other process shares; it is removed at the end.
class WorkInTempDir {
public:
    WorkInTempDir();
    ~WorkInTempDir();
    WorkInTempDir(const WorkInTempDir&) = delete;
    WorkInTempDir& operator=(const WorkInTempDir&) = delete;
    const TempDir& dir() const { return m_dir; }

private:
    TempDir m_dir;
    std::string m_saved_cwd;
};

// Runs a program with arguments, waits, and returns its exit status (or
// -1 when it did not exit normally, with the signal that ended it); stdout
// and stderr are collected.
struct RunResult {
    int status;
    std::string out;
    std::string err;
    int signal = 0;
};
// `folder`, when given, is the program's working directory.
RunResult run_program(const std::vector<std::string>& argv, const TempDir& scratch,
                      const std::string& folder = "");

// The same in two steps, for programs that run beside the test: started
// (posix_spawn, its output into files named after `tag` in `scratch`), then
// waited for.
struct Started {
    int pid;
    std::string out_path;
    std::string err_path;
};
Started start_program(const std::vector<std::string>& argv, const TempDir& scratch, const std::string& folder,
                      const std::string& tag);
RunResult finish_program(const Started& started);

// Waits (at most about 60 s, so a fault fails rather than hangs) until the
// file exists; whether it does.
bool wait_for_file(const std::string& path);

}  // namespace ozu_test

#endif
