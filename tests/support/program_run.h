// Running another program from a test: always as a fresh process
// (posix_spawn), since the test process may have threads, after which a
// forked child may only exec. Every run has a time limit, so a program that
// hangs fails its test with a message instead of stalling the suite.
#ifndef OZU_PROGRAM_RUN_H
#define OZU_PROGRAM_RUN_H

#include <string>
#include <vector>

namespace ozu_test {

// Below a test's own time limit, so that the program, not the test, is
// named when it hangs.
const int kProgramTimeLimitSeconds = 120;

enum class Output {
    separate,  // standard output in `out`, standard error in `err`
    merged,    // both in `out`, as they came
};

struct ProgramOptions {
    std::string folder;  // the working directory; the current one when empty
    Output output = Output::separate;
    int time_limit_seconds = kProgramTimeLimitSeconds;
    // The process id to give the program; 0 for whatever the system hands
    // out. A chosen id needs root and a kernel that takes one (clone3's
    // set_tid); start_program throws std::system_error with the reason
    // (EEXIST: the id is taken; EPERM, ENOSYS, EINVAL: no choice here).
    int pid = 0;
};

struct ProgramRun {
    int status = -1;         // the exit code; -1 when it did not exit by itself (or never started)
    int signal = 0;          // the signal that ended it, 0 when none did
    bool timed_out = false;  // killed at the time limit (`err` says so too)
    std::string out;
    std::string err;
    int pid = -1;  // the child's process id, -1 when there was none
};

// A program that runs beside the test, until finish_program waits for it.
struct StartedProgram {
    int pid = -1;
    int out_fd = -1;
    int err_fd = -1;
    int time_limit_seconds = kProgramTimeLimitSeconds;
};

// Starts argv[0] (a path) with its arguments; its standard input is
// /dev/null. Throws when it cannot be started.
StartedProgram start_program(const std::vector<std::string>& argv, const ProgramOptions& options = {});
// Waits for it (killing it at its time limit, counted from now) and
// collects what it wrote.
ProgramRun finish_program(const StartedProgram& started);
// Both in one.
ProgramRun run_program(const std::vector<std::string>& argv, const ProgramOptions& options = {});

}  // namespace ozu_test

#endif
