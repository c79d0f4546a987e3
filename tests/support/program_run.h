// Running another program from a test: always as a fresh process (fork and
// at once exec), since the test process may have threads, after which a
// forked child may only exec.
#ifndef OZU_PROGRAM_RUN_H
#define OZU_PROGRAM_RUN_H

#include <string>
#include <vector>

namespace ozu_test {

struct ProgramRun {
    int status;          // the exit code; 128 + the signal when one ended it; -1 when it did not start
    std::string output;  // standard output and standard error, as they came
    int pid;             // the child's process id, -1 when there was none
};

// Runs argv[0] (a path) with its arguments in `folder` (the current one when
// empty). The child's standard input is /dev/null.
ProgramRun run_program(const std::vector<std::string>& argv, const std::string& folder = "");

}  // namespace ozu_test

#endif
