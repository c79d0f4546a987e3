// Runs of the reference host, as the end-to-end tests make them.
#ifndef OZU_HOST_RUN_H
#define OZU_HOST_RUN_H

#include "program_run.h"
#include "test_support.h"

#include <string>
#include <vector>

#include <unistd.h>

namespace ozu_test {

// What the plug-in prints as it registers: on standard output in a host of
// its own, on standard error with ozu-host --verbose, nowhere otherwise.
const std::string kRegistered = "registered - BMP plug-in\n";

// A script of e2e/.
inline std::string script(const char* name) { return std::string(OZU_E2E_DIR) + "/" + name; }

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The host runs in the test's own folder, so its cancellation key (the
// folder and the low bits of its process id) is not shared with hosts that
// other tests run at the same time (which it would say on standard error).
inline ProgramRun host(const std::vector<std::string>& args, const TempDir& scratch) {
    std::vector<std::string> argv{OZU_HOST_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, {scratch.path()});
}

// Waits until `text` shows in what a started program has written on
// standard error (a minute at most).
inline bool wait_for_error_output(const StartedProgram& started, const std::string& text) {
    for (int i = 0; i < 6000; ++i) {
        if (captured_text(started.err_fd).find(text) != std::string::npos) return true;
        usleep(10000);
    }
    return false;
}

}  // namespace ozu_test

#endif
