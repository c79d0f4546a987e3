// Scripts that misuse ToBMP from inside its own CallBack, each run in the
// reference host as a fresh process: a write started from a CallBack, the
// image released during its own write, a fake LBitmap, and os.exit in the
// middle of a write.
#include "file_helpers.h"
#include "program_run.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <vector>

using ozu_test::count_of;
using ozu_test::folder_entries;
using ozu_test::Output;
using ozu_test::ProgramRun;
using ozu_test::read_file;
using ozu_test::run_program;
using ozu_test::TempDir;

namespace {

typedef std::vector<std::string> Lines;

const std::string kScripts = OZU_WRITER_SCRIPTS;

ProgramRun run_script(const TempDir& dir, const std::string& script, const Lines& args = {}) {
    Lines argv = {OZU_HOST_PATH, kScripts + "/" + script, dir.path()};
    argv.insert(argv.end(), args.begin(), args.end());
    ProgramRun run = run_program(argv, {dir.path(), Output::merged});
    // The host's cancellation set, should it have ended without removing it.
    key_t key = ftok(dir.path().c_str(), run.pid);
    int id = key == static_cast<key_t>(-1) ? -1 : semget(key, 1, 0);
    if (id != -1) semctl(id, 0, IPC_RMID);
    return run;
}

// What no run may print: a sanitizer's report, an escaped exception.
void expect_clean(const ProgramRun& run) {
    EXPECT_EQ(run.out.find("Sanitizer"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("terminate"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("runtime error"), std::string::npos) << run.out;
}

// Scripts that check themselves and print one line when every check held.
struct SelfCheckingScript {
    const char* name;    // the test's name
    const char* script;  // in the writer's script folder
    const char* done;    // the line printed when every check held
};

void PrintTo(const SelfCheckingScript& c, std::ostream* out) { *out << c.name; }

class ScriptInCallBackChecks : public ::testing::TestWithParam<SelfCheckingScript> {};

TEST_P(ScriptInCallBackChecks, AllHold) {
    TempDir dir;
    ProgramRun run = run_script(dir, GetParam().script);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find(GetParam().done), std::string::npos) << run.out;
    expect_clean(run);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ScriptInCallBackChecks,
    ::testing::Values(
        // A write started from a CallBack completes.
        SelfCheckingScript{"WriteStartedFromACallBackCompletes", "nested_write.lua",
                           "nested_write: all nested writes completed"},
        // Calls started from CallBacks nest at most sixteen deep.
        SelfCheckingScript{"CallsNestAtMostSixteenDeep", "nested_calls.lua", "nested_calls: nested calls bounded"},
        // The image changed during its own write is refused.
        SelfCheckingScript{"ImageChangedDuringItsOwnWriteIsRefused", "change_during_write.lua",
                           "change_during_write: every change refused"}),
    [](const ::testing::TestParamInfo<SelfCheckingScript>& param) { return std::string(param.param.name); });

TEST(ScriptInCallBack, ImageReleasedDuringItsOwnWriteStaysUntilTheWriteEnds) {
    TempDir dir;
    ProgramRun run = run_script(dir, "release_during_write.lua");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("release_during_write: every write completed"), std::string::npos) << run.out;
    // The fake LBitmap is refused with its key, once.
    EXPECT_EQ(count_of(run.out, "Error:##err_argumrnt_not_LBitmap##"), 1) << run.out;
    expect_clean(run);
}

struct ExitCase {
    const char* format;
    const char* at;
    const char* name;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.format << "_" << c.at << "_" << c.name; }

class ExitInCallBack : public testing::TestWithParam<ExitCase> {};

// Several runs each: the worker, the producer and exit() race differently
// every time.
TEST_P(ExitInCallBack, EndsWithTheStatusAskedAndLeavesNoTemporaryFile) {
    const ExitCase& c = GetParam();
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        TempDir dir;
        ProgramRun run = run_script(dir, "exit_in_callback.lua", {c.format, c.at, "7", c.name});
        EXPECT_EQ(run.status, 7) << run.out;
        expect_clean(run);
        EXPECT_EQ(folder_entries(dir.path()), Lines{"old.bmp"});
        EXPECT_EQ(read_file(dir.file("old.bmp")), "precious old image");
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ExitInCallBack,
                         testing::Values(ExitCase{"3", "10", "old.bmp"}, ExitCase{"3", "50", "new.bmp"},
                                         ExitCase{"3", "100", "old.bmp"}, ExitCase{"5", "10", "new.bmp"},
                                         ExitCase{"5", "50", "old.bmp"}, ExitCase{"8", "30", "old.bmp"},
                                         ExitCase{"8", "90", "new.bmp"}, ExitCase{"6", "50", "old.bmp"}),
                         [](const testing::TestParamInfo<ExitCase>& param) {
                             return std::string("f") + param.param.format + "_at" + param.param.at + "_" +
                                    (std::string(param.param.name) == "old.bmp" ? "replace" : "new");
                         });

}  // namespace
