// run_program and start/finish_program: what a program wrote and how it
// ended, its output beyond a file-size limit it runs under, and the time
// limit that ends a program that hangs.
#include "program_run.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

using ozu_test::Output;
using ozu_test::ProgramRun;

const char kShell[] = "/bin/sh";
const char kWrites[] = "echo out; echo err >&2; echo more; exit 3";

TEST(RunProgram, OutputApartOrMergedAndTheExitCode) {
    ProgramRun apart = ozu_test::run_program({kShell, "-c", kWrites});
    EXPECT_EQ(apart.status, 3);
    EXPECT_EQ(apart.signal, 0);
    EXPECT_EQ(apart.out, "out\nmore\n");
    EXPECT_EQ(apart.err, "err\n");
    ProgramRun merged = ozu_test::run_program({kShell, "-c", kWrites}, {"", Output::merged});
    EXPECT_EQ(merged.out, "out\nerr\nmore\n");
    EXPECT_EQ(merged.err, "");
    ProgramRun beside = ozu_test::finish_program(ozu_test::start_program({kShell, "-c", kWrites}));
    EXPECT_EQ(beside.status, 3);
    EXPECT_EQ(beside.out, "out\nmore\n");
    EXPECT_EQ(beside.err, "err\n");
}

TEST(RunProgram, SignalThatEndsItAndItsFolder) {
    ProgramRun r = ozu_test::run_program({kShell, "-c", "pwd; kill -TERM $$"}, {"/"});
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(r.out, "/\n");
    EXPECT_FALSE(r.timed_out);
}

// The output is not a file the limit counts.
TEST(RunProgram, OutputPastAFileSizeLimitArrives) {
    ProgramRun r = ozu_test::run_program({"/usr/bin/prlimit", "--fsize=1:1", "/bin/echo", "more than a byte"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "more than a byte\n");
}

TEST(RunProgram, ProgramThatHangsIsKilledAtItsLimit) {
    ozu_test::ProgramOptions options;
    options.time_limit_seconds = 1;
    for (bool beside : {false, true}) {
        SCOPED_TRACE(beside ? "started beside" : "run");
        ProgramRun r = beside ? ozu_test::finish_program(ozu_test::start_program({"/bin/sleep", "60"}, options))
                              : ozu_test::run_program({"/bin/sleep", "60"}, options);
        EXPECT_TRUE(r.timed_out);
        EXPECT_EQ(r.signal, SIGKILL);
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.err, "\n[killed after 1 s]\n");
    }
}

}  // namespace
