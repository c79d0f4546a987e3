// The reference host's life cycle: its cancellation set goes with it on
// every way out, Ctrl-C and SIGTERM cancel the running call first and end
// the process the second time, and errors in the set-up are reported.
#include "CancelRequest.h"
#include "file_helpers.h"
#include "host_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

using ozu_test::contains;
using ozu_test::host;
using ozu_test::ProgramRun;
using ozu_test::script;
using ozu_test::TempDir;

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
    std::vector<std::string> names = ozu_test::folder_entries(dir);
    return std::set<std::string>(names.begin(), names.end());
}

TEST(HostLifecycleTest, OsExitInsideACallLeavesNoSet) {
    for (int run = 0; run < 3; ++run) {
        TempDir dir;
        ProgramRun r = host({script("exit_in_call.lua"), dir.path()}, dir);
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_FALSE(contains(r.out, "not reached")) << r.out;
        pid_t pid = host_pid(r.out);
        ASSERT_NE(pid, 0) << r.out;
        EXPECT_FALSE(set_left_behind(dir, pid)) << "run " << run;
    }
}

// Signals during and between writes, through a real kill of the host. In
// every case the destinations keep their old content or are whole, no
// temporary file is left and the host's set is gone.
TEST(HostLifecycleTest, SignalsCancelTheCallAndEndTheProcessCleanly) {
    const struct {
        const char* plan;
        int signal;        // that ended the host; 0: it ran to its end
        const char* out;   // what the script printed after its pid
        const char* note;  // on standard error
    } cases[] = {
        // Ctrl-C as in lua: the running call is cancelled, and the script is
        // interrupted when it returns; uncaught, the host ends by SIGINT.
        {"INT,-", SIGINT, "", "interrupted: asking the running call to stop; the script stops when it returns"},
        // Caught, the script goes on, and the next Ctrl-C is a first one again.
        {"catch,INT,INT,-", 0, "call 1 caught interrupted!\ncall 2 caught interrupted!\ncall 3 true ToBMP:OK\nend\n",
         "(Ctrl-C again"},
        // After the call's last poll: the call ends whole, the script stops.
        {"OK:INT,-", SIGINT, "", "ozu-host: interrupted!\n"},
        // Between calls: at once.
        {"-,@INT,-", SIGINT, "call 1 true ToBMP:OK\n", "interrupted!"},
        // A second Ctrl-C ends the process, mid-write.
        {"INT+INT", SIGINT, "", "interrupted"},
        // A service manager's stop: the call ends cancelled, then the
        // process by that signal, and nothing after the call runs.
        {"TERM,-", SIGTERM, "", "terminated: cancelling the running call, then ending"},
        {"HUP,-", SIGHUP, "", "terminated"},
        {"USR1,-", SIGUSR1, "", "terminated"},
        {"ALRM,-", SIGALRM, "", "terminated"},
        {"TERM+TERM", SIGTERM, "", "terminated"},
        // SIGQUIT ends it at once.
        {"QUIT,-", SIGQUIT, "", ""},
        // Between calls a signal ends the process as usual.
        {"-,@TERM,-", SIGTERM, "call 1 true ToBMP:OK\n", ""},
        {"-,@USR2,-", SIGUSR2, "call 1 true ToBMP:OK\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plan);
        TempDir dir;
        std::string out_dir = dir.file("out");
        ASSERT_EQ(mkdir(out_dir.c_str(), 0700), 0);
        // No core file for SIGQUIT.
        ProgramRun r = ozu_test::run_program({"/bin/sh", "-c", "ulimit -c 0 && exec \"$0\" \"$@\"", OZU_HOST_PATH,
                                              script("signals.lua"), out_dir, c.plan},
                                             {dir.path()});
        EXPECT_EQ(r.signal, c.signal) << r.out << r.err;
        if (c.signal == 0) {
            EXPECT_EQ(r.status, 0) << r.err;
        }
        pid_t pid = host_pid(r.out);
        ASSERT_NE(pid, 0) << r.out;
        std::string printed = r.out.substr(r.out.find('\n') + 1);
        EXPECT_EQ(printed, c.out);
        EXPECT_TRUE(contains(r.err, c.note)) << r.err;
        for (const std::string& name : entries(out_dir)) {
            EXPECT_EQ(name.compare(0, 3, "out"), 0) << "left behind: " << name;
            std::string content = ozu_test::read_file(out_dir + "/" + name);
            if (content.compare(0, 2, "BM") != 0) {
                EXPECT_EQ(content, "old " + name.substr(3, 1)) << name;
            }
        }
        // A call that had polled for the last time ends whole.
        if (std::string(c.plan).compare(0, 3, "OK:") == 0) {
            EXPECT_EQ(ozu_test::read_file(out_dir + "/out1.bmp").compare(0, 2, "BM"), 0);
        }
        EXPECT_FALSE(set_left_behind(dir, pid));
    }
}

// Asked to end while writes started from CallBack run inside one another:
// every one of them stops, none starts, and nothing of the CallBack after
// its inner call runs; the outer file keeps its old content.
TEST(HostLifecycleTest, EndingStopsCallsAtEveryDepth) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        TempDir dir;
        ProgramRun r = host({script("nested.lua"), dir.path(), signal == SIGTERM ? "TERM" : "INT"}, dir);
        EXPECT_EQ(r.signal, signal) << r.out << r.err;
        std::size_t sent = r.out.find("\nsent\n");
        ASSERT_NE(sent, std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("after inner", sent), std::string::npos) << r.out;
        EXPECT_EQ(ozu_test::read_file(dir.file("outer.bmp")), "old outer");
        for (const std::string& name : entries(dir.path()))
            EXPECT_TRUE(name == "outer.bmp" || name == "inner.bmp") << "left behind: " << name;
        EXPECT_FALSE(set_left_behind(dir, host_pid(r.out)));
    }
}

// A signal ignored when the host starts stays ignored, during a call too:
// SIGHUP under nohup, SIGINT and SIGQUIT in a background job of a
// non-interactive shell.
TEST(HostLifecycleTest, SignalsIgnoredAtStartStayIgnored) {
    if (access("/usr/bin/nohup", X_OK) != 0) GTEST_SKIP() << "nohup is missing";
    const struct {
        const char* how;
        std::vector<int> signals;
    } cases[] = {
        {"nohup", {SIGHUP}},
        {"background", {SIGINT, SIGQUIT}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        TempDir dir;
        std::vector<std::string> argv =
            std::string(c.how) == "nohup"
                ? std::vector<std::string>{"/usr/bin/nohup", OZU_HOST_PATH, script("hold.lua"), dir.path(), "A"}
                : std::vector<std::string>{"/bin/sh",  "-c", "\"$0\" \"$@\" & wait", OZU_HOST_PATH, script("hold.lua"),
                                           dir.path(), "A"};
        ozu_test::StartedProgram started = ozu_test::start_program(argv, {dir.path()});
        ASSERT_TRUE(ozu_test::wait_for_file(dir.file("A.incall")));
        // hold.lua writes its process id there.
        pid_t pid = static_cast<pid_t>(std::atoi(ozu_test::read_file(dir.file("A.incall")).c_str()));
        ASSERT_GT(pid, 0);
        // An ignored signal is dropped when it is sent.
        for (int signal : c.signals) EXPECT_EQ(kill(pid, signal), 0);
        ozu_test::write_file(dir.file("A.go"), "");
        ProgramRun r = ozu_test::finish_program(started);
        EXPECT_EQ(r.signal, 0) << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.out, "answer true ToBMP:OK\n")) << r.out << r.err;
        EXPECT_EQ(ozu_test::read_file(dir.file("A.bmp")).compare(0, 2, "BM"), 0);
    }
}

// Where the system has no files without a name, the writes make named
// temporary files; two Ctrl-Cs in the middle of one leave none behind,
// wherever it is made: through a dangling link into another folder, or in
// a folder that may be written and searched but not listed (as root: with
// the privileges that read any folder dropped).
TEST(HostLifecycleTest, NamedTemporaryFilesGoWithTheProcess) {
    const bool root = geteuid() == 0;
    const std::vector<std::string> unprivileged = {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search"};
    const bool can_drop = access("/usr/bin/setpriv", X_OK) == 0 && ozu_test::run_program([&] {
                                                                       std::vector<std::string> argv = unprivileged;
                                                                       argv.push_back("/bin/true");
                                                                       return argv;
                                                                   }())
                                                                           .status == 0;
    for (const char* where : {"dangling link", "write-only folder"}) {
        SCOPED_TRACE(where);
        const bool locked = std::string(where) == "write-only folder";
        if (locked && root && !can_drop) {
            std::printf("skipped the write-only folder: no setpriv that drops privileges here\n");
            continue;
        }
        TempDir dir;
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(dir.file("other").c_str(), 0700), 0);
        std::string destination = dir.file("out/new.bmp");
        if (locked) {
            ASSERT_EQ(chmod(dir.file("out").c_str(), 0333), 0);
        } else {
            ASSERT_EQ(symlink("../other/new.bmp", destination.c_str()), 0);
        }
        std::vector<std::string> argv{"/usr/bin/env", "OZU_TEST_NAMED_TEMP_FILES=1"};
        if (locked && root) argv.insert(argv.end(), unprivileged.begin(), unprivileged.end());
        argv.insert(argv.end(),
                    {OZU_HOST_PATH, "--plugin", OZU_NAMED_TEMPS_PLUGIN_PATH, script("twice.lua"), destination});
        ProgramRun r = ozu_test::run_program(argv, {dir.path()});
        chmod(dir.file("out").c_str(), 0700);
        EXPECT_EQ(r.signal, SIGINT) << r.out << r.err;
        EXPECT_EQ(entries(dir.file("other")), std::set<std::string>{});
        EXPECT_EQ(entries(dir.file("out")), locked ? std::set<std::string>{} : std::set<std::string>{"new.bmp"});
    }
}

// A file-size limit set by the shell: the write fails cleanly, the old file
// stays, and the host goes on.
TEST(HostLifecycleTest, FileSizeLimitIsAFailedWriteNotTheEnd) {
    TempDir dir;
    std::string target = dir.file("big.bmp");
    ozu_test::write_file(target, "old");
    ozu_test::write_file(dir.file("limit.lua"),
                         "local ok = ToBMP(LBitmap.new(1000, 700, 3, 72), arg[1])\n"
                         "print('answer ' .. tostring(ok))\n");
    ProgramRun r = ozu_test::run_program(
        {"/bin/sh", "-c", "ulimit -f 100 && exec \"$0\" \"$@\"", OZU_HOST_PATH, dir.file("limit.lua"), target},
        {dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, "answer false\n");
    EXPECT_TRUE(contains(r.err, "ozu-host: cannot write \"" + target +
                                    "\": the file could not be written whole (disk full, a file-size limit, or its "
                                    "reader went away) (##err_write_file##)\n"))
        << r.err;
    EXPECT_EQ(ozu_test::read_file(target), "old");
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"big.bmp", "limit.lua"}));
}

// A FIFO whose reader leaves in the middle of a write: a failed write, not
// a host killed by SIGPIPE.
TEST(HostLifecycleTest, ReaderThatLeavesIsAFailedWrite) {
    TempDir dir;
    std::string fifo = dir.file("pipe.bmp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // not the host's
    ASSERT_GE(reader, 0);
    ozu_test::write_file(dir.file("pipe.lua"),
                         "local ok = ToBMP(LBitmap.new(1000, 1000, 3, 72), arg[1])\n"
                         "print('answer ' .. tostring(ok))\n");
    ozu_test::StartedProgram started =
        ozu_test::start_program({OZU_HOST_PATH, dir.file("pipe.lua"), fifo}, {dir.path()});
    // Read the start of the file, then leave.
    char buffer[4096];
    ssize_t got = 0;
    for (int i = 0; i < 6000 && got <= 0; ++i) {
        got = read(reader, buffer, sizeof buffer);
        if (got <= 0) usleep(10000);
    }
    EXPECT_GT(got, 0);
    close(reader);
    ProgramRun r = ozu_test::finish_program(started);
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "answer false\n");
    EXPECT_TRUE(contains(r.err, "ozu-host: cannot write \"" + fifo + "\": the file could not be written whole"))
        << r.err;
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
    ProgramRun r = host({dir.file("bad.lua")}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, dir.file("bad.lua") + ":2: bad argument #1 to 'ToBMP' (")) << r.out;
    EXPECT_TRUE(contains(r.err, dir.file("bad.lua") + ":5: bad argument #1 to 'ToBMP' (")) << r.err;
}

TEST(HostLifecycleTest, TooManyArgumentsIsAnErrorNotAPanic) {
    TempDir dir;
    std::vector<std::string> args{script("many_args.lua")};
    for (int i = 1; i <= 7000; ++i) args.push_back(std::to_string(i));
    ProgramRun fits = host(args, dir);
    EXPECT_EQ(fits.status, 0) << fits.err;
    EXPECT_EQ(fits.out, "arguments 7000\n");
    for (int i = 7001; i <= 9000; ++i) args.push_back(std::to_string(i));
    ProgramRun r = host(args, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "ozu-host: stack overflow (too many arguments to the script)")) << r.err;
    EXPECT_FALSE(contains(r.err, "PANIC")) << r.err;
}

}  // namespace
