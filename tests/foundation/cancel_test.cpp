// Cancellation across two real processes: ozu-cancel raises the request
// of this test process; the next poll here sees it and clears it.
#include "OutputStuff.h"
#include "foundation_support.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef OZU_CANCEL_PATH
#error "OZU_CANCEL_PATH must name the ozu-cancel executable"
#endif

namespace {

using ozu_test::LuaFixture;
using ozu_test::RunResult;
using ozu_test::WorkInTempDir;

// Runs the executable as a separate process and hands back its exit status, so by the time this
// returns the request has been raised or refused and the caller may poll at once.
RunResult cancel(const std::string& pid, const ozu_test::TempDir& scratch) {
    return ozu_test::run_program({OZU_CANCEL_PATH, pid}, scratch);
}

TEST(CancelAcrossProcessesTest, NextPollSeesTheRequestOnce) {
    WorkInTempDir work;
    // Shows that no request is pending beforehand; otherwise the true answer further down could
    // come from an older one.
    ASSERT_FALSE(Canceled());
    RunResult r = cancel(std::to_string(getpid()), work.dir());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Read before the next poll, because that poll takes the request away: 1 here, then one true
    // answer, then false.
    EXPECT_EQ(ozu_test::cancel_semaphore_value(), 1);
    EXPECT_TRUE(Canceled());
    EXPECT_FALSE(Canceled());
}

TEST(CancelAcrossProcessesTest, ProgressStopsAtTheNextRise) {
    WorkInTempDir work;
    LuaFixture lua;
    progress_callback record(lua.L(), "ToBMP");
    EXPECT_TRUE(record.progress(3));
    RunResult r = cancel(std::to_string(getpid()), work.dir());
    ASSERT_EQ(r.status, 0) << r.err;
    // The request is already waiting, but 3 after 3 is no rise, so it stays pending. The step to 4
    // polls, returns false and brings the semaphore back to 0, which lets 5 go on.
    EXPECT_TRUE(record.progress(3)) << "no rise, no poll";
    EXPECT_FALSE(record.progress(4));
    EXPECT_EQ(ozu_test::cancel_semaphore_value(), 0);
    EXPECT_TRUE(record.progress(5));
}

TEST(CancelCommandTest, RefusesBadInput) {
    ozu_test::TempDir scratch;
    const struct {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{}, 2, "usage: ozu-cancel PID"},
        {{"abc"}, 2, "not a process id: abc"},
        {{"-5"}, 2, "not a process id: -5"},
        {{"0"}, 2, "not a process id: 0"},
        {{"12x"}, 2, "not a process id: 12x"},
        {{"99999999999"}, 2, "not a process id"},
        {{"1", "2"}, 2, "usage"},
    };
    // Messages are matched as substrings, so a row may give just the telling part. The row without
    // arguments runs the program with its own path alone.
    for (const auto& c : cases) {
        std::vector<std::string> argv{OZU_CANCEL_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = ozu_test::run_program(argv, scratch);
        SCOPED_TRACE(r.err);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos);
    }
}

TEST(CancelCommandTest, NoSuchProcess) {
    ozu_test::TempDir scratch;
    // A child that has been reaped leaves a pid nobody holds (until reuse,
    // which this short window makes unlikely).
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit ends the child without running the exit handlers or flushing the stdio buffers it
    // inherited from the test process.
    if (child == 0) _exit(0);
    int status = 0;
    // Until it is waited for, an ended child is a zombie that still holds its pid, and the command
    // would find a process there.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    RunResult r = cancel(std::to_string(child), scratch);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "ozu-cancel: no such process: " + std::to_string(child) + "\n");
}

}  // namespace
