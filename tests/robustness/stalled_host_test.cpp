// The reference host waiting on a FIFO whose other side does nothing: a
// writer that holds it open and stays silent while FromBMP reads, a reader
// that holds it open and never reads while ToBMP writes. One request from
// ozu-cancel, or one SIGTERM, reaches the call while it waits: the call
// ends with FALSE, and then the script goes on (ozu-cancel) or the host
// ends by the signal.
#include "blocked_wait.h"
#include "program_run.h"
#include "scratch_folder.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#if !defined(OZU_HOST_PATH) || !defined(OZU_CANCEL_PATH)
#error "the build passes the paths of ozu-host and ozu-cancel"
#endif

namespace {

using ozu_test::look_until;
using ozu_test::ProgramRun;
using ozu_test::StartedProgram;
using ozu_test::TempDir;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool has_descriptor(int pid, int fd) {
    struct stat st;
    return stat(("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)).c_str(), &st) == 0;
}

TEST(StalledHost, WaitsOnAFifoEndByOneRequestOrOneSignal) {
    struct Case {
        const char* name;
        const char* script;
        const char* outcome;
        bool by_signal;
    };
    const Case cases[] = {
        {"read, ozu-cancel", "print(FromBMP(arg[1]))\nprint('after')\n", "FromBMP:FALSE\n", false},
        {"read, SIGTERM", "print(FromBMP(arg[1]))\nprint('after')\n", "FromBMP:FALSE\n", true},
        {"write, ozu-cancel", "print(ToBMP(LBitmap.new(1000, 800, 3, 72), arg[1]))\nprint('after')\n", "ToBMP:FALSE\n",
         false},
        {"write, SIGTERM", "print(ToBMP(LBitmap.new(1000, 800, 3, 72), arg[1]))\nprint('after')\n", "ToBMP:FALSE\n",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string fifo = dir.file("fifo.bmp");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        ozu_test::write_file(dir.file("s.lua"), c.script);
        // Holds the FIFO open for reading and writing, and does neither.
        StartedProgram holder =
            ozu_test::start_program({"/bin/sh", "-c", "exec 3<>\"$0\"; exec sleep 1000", fifo}, {dir.path()});
        ASSERT_TRUE(look_until([&holder] { return has_descriptor(holder.pid, 3); }));
        StartedProgram host =
            ozu_test::start_program({OZU_HOST_PATH, "--progress", dir.file("s.lua"), fifo}, {dir.path()});
        const int pid = host.pid;
        // A read waits on the host's main thread; a 24-bit write on the
        // pipeline's worker, while the main thread waits for it.
        const bool write = std::string(c.name).compare(0, 5, "write") == 0;
        EXPECT_TRUE(look_until([pid, write] {
            return write ? ozu_test::some_thread_polls(pid, pid) : ozu_test::sleeps_in(pid, pid) == "do_sys_poll";
        }));
        if (c.by_signal) {
            kill(host.pid, SIGTERM);
        } else {
            ProgramRun cancel = ozu_test::run_program({OZU_CANCEL_PATH, std::to_string(host.pid)}, {dir.path()});
            EXPECT_EQ(cancel.status, 0) << cancel.err;
        }
        ProgramRun r = ozu_test::finish_program(host);
        kill(holder.pid, SIGKILL);
        ozu_test::finish_program(holder);
        EXPECT_FALSE(r.timed_out);
        EXPECT_TRUE(contains(r.err, c.outcome)) << r.err;
        if (c.by_signal) {
            EXPECT_EQ(r.signal, SIGTERM) << r.err;
            EXPECT_FALSE(contains(r.out, "after"));
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(contains(r.out, "after\n")) << r.out;
        }
    }
}

}  // namespace
