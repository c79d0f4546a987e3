// The reference host's life cycle: its cancellation set goes with it on
// every way out, Ctrl-C and SIGTERM cancel the running call first and end
// the process the second time, and errors in the set-up are reported.
#include "CancelRequest.h"
#include "foundation_support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

using ozu_test::RunResult;
using ozu_test::TempDir;

std::string script(const char* name) { return std::string(OZU_E2E_DIR) + "/" + name; }

// The host runs in the test's own folder, so its cancellation key (the
// folder and the low bits of its process id) is not shared with hosts that
// other tests run at the same time.
RunResult host(const std::vector<std::string>& args, const TempDir& scratch) {
    std::vector<std::string> argv{OZU_HOST_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return ozu_test::run_program(argv, scratch, scratch.path());
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The host's process id, from the "pid N" line its script prints first.
pid_t host_pid(const std::string& out) {
    if (out.compare(0, 4, "pid ") != 0) return 0;
    return static_cast<pid_t>(std::atoi(out.c_str() + 4));
}

// Whether a set is left under the key of that host, which ran in `folder`.
bool set_left_behind(const TempDir& folder, pid_t pid) {
    key_t key = ozu::cancel_key(folder.path().c_str(), pid);
    return key != static_cast<key_t>(-1) && semget(key, 1, 0) != -1;
}

std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != ".." && name.compare(0, 5, ".run-") != 0) names.insert(name);
    }
    closedir(d);
    return names;
}

const std::string kRegistered = "registered - BMP plug-in\n";

TEST(HostLifecycleTest, OsExitInsideACallLeavesNoSet) {
    for (int run = 0; run < 3; ++run) {
        TempDir dir;
        RunResult r = host({script("exit_in_call.lua"), dir.path()}, dir);
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_FALSE(contains(r.out, "not reached")) << r.out;
        pid_t pid = host_pid(r.out.substr(kRegistered.size()));
        ASSERT_NE(pid, 0) << r.out;
        EXPECT_FALSE(set_left_behind(dir, pid)) << "run " << run;
    }
}

TEST(HostLifecycleTest, FirstSignalCancelsTheRunningCallOnly) {
    for (const char* signal_name : {"INT", "TERM"}) {
        SCOPED_TRACE(signal_name);
        TempDir dir;
        RunResult r = host({script("interrupt.lua"), dir.path(), signal_name, "1"}, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.out, "first false ToBMP:FALSE\n")) << r.out;
        // What the signal raised is spent; the next call runs to the end.
        EXPECT_TRUE(contains(r.out, "second true ToBMP:OK\n")) << r.out;
        EXPECT_TRUE(contains(r.err, "interrupted")) << r.err;
        EXPECT_EQ(entries(dir.path()), std::set<std::string>{"small.bmp"});
        pid_t pid = host_pid(r.out.substr(kRegistered.size()));
        ASSERT_NE(pid, 0) << r.out;
        EXPECT_FALSE(set_left_behind(dir, pid));
    }
}

TEST(HostLifecycleTest, SecondSignalEndsTheProcess) {
    TempDir dir;
    RunResult r = host({script("interrupt.lua"), dir.path(), "INT", "2"}, dir);
    EXPECT_EQ(r.status, -1) << r.out << r.err;
    EXPECT_EQ(r.signal, SIGINT);
    EXPECT_FALSE(contains(r.out, "first ")) << r.out;
    pid_t pid = host_pid(r.out.substr(kRegistered.size()));
    ASSERT_NE(pid, 0) << r.out;
    EXPECT_FALSE(set_left_behind(dir, pid));
}

// The host watches FromBMP and ToBMP for its signal handling; their
// argument errors still name them and the script's line.
TEST(HostLifecycleTest, ArgumentErrorsReadAsBefore) {
    TempDir dir;
    ozu_test::write_file(dir.file("bad.lua"),
                         "local ok, message = pcall(function()\n"
                         "  local answer = ToBMP(42, 'x.bmp') return answer\n"
                         "end)\n"
                         "print(message)\n"
                         "ToBMP(nil, 'x.bmp')\n");
    RunResult r = host({dir.file("bad.lua")}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, dir.file("bad.lua") + ":2: bad argument #1 to 'ToBMP' (")) << r.out;
    EXPECT_TRUE(contains(r.err, dir.file("bad.lua") + ":5: bad argument #1 to 'ToBMP' (")) << r.err;
}

TEST(HostLifecycleTest, TooManyArgumentsIsAnErrorNotAPanic) {
    TempDir dir;
    std::vector<std::string> args{script("many_args.lua")};
    for (int i = 1; i <= 7000; ++i) args.push_back(std::to_string(i));
    RunResult fits = host(args, dir);
    EXPECT_EQ(fits.status, 0) << fits.err;
    EXPECT_EQ(fits.out, kRegistered + "arguments 7000\n");
    for (int i = 7001; i <= 9000; ++i) args.push_back(std::to_string(i));
    RunResult r = host(args, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "ozu-host: stack overflow (too many arguments to the script)")) << r.err;
    EXPECT_FALSE(contains(r.err, "PANIC")) << r.err;
}

}  // namespace
