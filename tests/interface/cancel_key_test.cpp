// Two hosts in one folder whose process ids agree in their low 8 bits share
// a cancellation key. A cancel still reaches only the process asked for:
// the second host says so at start, ozu-cancel refuses to stop it through
// the first one's set, and Ctrl-C twice ends it without a temporary file left.
#include "CancelRequest.h"
#include "file_helpers.h"
#include "host_run.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace {

using ozu_test::contains;
using ozu_test::ProgramRun;
using ozu_test::script;
using ozu_test::StartedProgram;
using ozu_test::TempDir;

const int kKeyBits = 256;  // ftok keeps the low 8 bits of the process id
const int kAttempts = 60;

int pid_in(const std::string& path) { return std::atoi(ozu_test::read_file(path).c_str()); }

// The process id the next spawn is likely to get, by spawning a trivial
// program: ids are handed out in turn.
pid_t spawn_true() { return ozu_test::run_program({"/bin/true"}).pid; }

std::vector<std::string> temporaries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = d != nullptr ? readdir(d) : nullptr) {
        std::string name = e->d_name;
        if (name.compare(0, 5, ".ozu-") == 0) names.push_back(name);
    }
    if (d != nullptr) closedir(d);
    return names;
}

int pid_max() {
    const int max = std::atoi(ozu_test::read_file("/proc/sys/kernel/pid_max").c_str());
    return max > 0 ? max : 32768;
}

StartedProgram start_holder(const TempDir& dir, const std::string& name, int pid = 0) {
    ozu_test::ProgramOptions options;
    options.folder = dir.path();
    options.pid = pid;
    return ozu_test::start_program({OZU_HOST_PATH, script("hold.lua"), dir.path(), name}, options);
}

// A host, named in `name`, whose process id agrees with `a` in the bits the
// key keeps. Given such an id outright where the system lets a test choose
// one (root, a recent kernel); else hunted for by spawning until the ids
// come round, which a busy machine can defeat.
StartedProgram start_with_id_like(int a, const TempDir& dir, std::string* name) {
    *name = "B";
    bool can_choose = true;
    for (int id = a % kKeyBits + kKeyBits; can_choose && id < pid_max(); id += kKeyBits) {
        if (id == a) continue;
        try {
            return start_holder(dir, *name, id);
        } catch (const std::system_error& e) {
            can_choose = e.code().value() == EEXIST;  // taken: the next one
        }
    }
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        pid_t last = 0;
        for (int i = 0; i < 4 * kKeyBits && (last + 1) % kKeyBits != a % kKeyBits; ++i) last = spawn_true();
        *name = "B" + std::to_string(attempt);
        StartedProgram candidate = start_holder(dir, *name);
        if (candidate.pid % kKeyBits == a % kKeyBits) return candidate;
        // Another process took that id: this one has a key of its own.
        kill(candidate.pid, SIGTERM);
        ozu_test::finish_program(candidate);
    }
    return StartedProgram{};
}

ProgramRun cancel(int pid) { return ozu_test::run_program({OZU_CANCEL_PATH, std::to_string(pid)}); }

TEST(CancelKeyTest, HostsThatShareAKeyCancelOnlyWhatTheyAreAskedTo) {
    TempDir dir;
    StartedProgram first = ozu_test::start_program({OZU_HOST_PATH, script("hold.lua"), dir.path(), "A"}, {dir.path()});
    ASSERT_TRUE(ozu_test::wait_for_file(dir.file("A.incall")));
    const int a = first.pid;

    // A second host whose id agrees with the first one's in its low 8 bits.
    std::string name;
    StartedProgram second = start_with_id_like(a, dir, &name);
    ASSERT_NE(second.pid, -1) << "no process id in " << kAttempts << " tries agreed with " << a;
    ASSERT_TRUE(ozu_test::wait_for_file(dir.file(name + ".incall")));
    const int b = second.pid;

    // Through the second host's id, the first host's call is out of reach.
    ProgramRun refused = cancel(b);
    EXPECT_EQ(refused.status, 4) << refused.out << refused.err;
    EXPECT_TRUE(contains(refused.err, "belongs to process " + std::to_string(a))) << refused.err;
    // The first host is reached through its own.
    ProgramRun granted = cancel(a);
    EXPECT_EQ(granted.status, 0) << granted.err;

    // Ctrl-C on the second host, in the middle of its write: its call cannot
    // be cancelled, and it says so; a second one ends it, and its temporary
    // file goes with it.
    kill(b, SIGINT);
    EXPECT_TRUE(ozu_test::wait_for_error_output(second, "the running call cannot be cancelled"));
    kill(b, SIGINT);
    ProgramRun rb = ozu_test::finish_program(second);
    EXPECT_EQ(rb.signal, SIGINT) << rb.out << rb.err;
    EXPECT_TRUE(contains(rb.err, "process " + std::to_string(a) + " in this folder has the same cancellation key"))
        << rb.err;

    ozu_test::write_file(dir.file("A.go"), "");
    ProgramRun ra = ozu_test::finish_program(first);
    EXPECT_EQ(ra.status, 0) << ra.err;
    EXPECT_TRUE(contains(ra.out, "answer false ToBMP:FALSE\n")) << ra.out << ra.err;
    EXPECT_FALSE(contains(ra.err, "same cancellation key")) << ra.err;

    EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
    EXPECT_FALSE(ozu_test::file_exists(dir.file("A.bmp")));
    EXPECT_FALSE(ozu_test::file_exists(dir.file(name + ".bmp")));
    EXPECT_EQ(ozu::find_cancel_set(ozu::cancel_key(dir.path().c_str(), a)), -1) << "the set was left behind";
    EXPECT_EQ(pid_in(dir.file("A.incall")), a);
}

// A host that runs no call refuses a request, so the request cannot stop
// the next call either.
TEST(CancelKeyTest, RequestWhileNoCallRunsIsRefused) {
    TempDir dir;
    ozu_test::write_file(dir.file("idle.lua"),
                         "local pid = io.open('/proc/self/stat'):read('*n')\n"
                         "local f = io.open('idle.pid', 'w') f:write(pid) f:close()\n"
                         "local function exists(p) local g = io.open(p) if g then g:close() end return g ~= nil end\n"
                         "while not exists('go') do io.popen('sleep 0.02'):close() end\n"
                         "print(ToBMP(LBitmap.new(300, 300, 3, 72), 'out.bmp'))\n");
    StartedProgram host = ozu_test::start_program({OZU_HOST_PATH, "idle.lua"}, {dir.path()});
    ASSERT_TRUE(ozu_test::wait_for_file(dir.file("idle.pid")));
    ProgramRun r = cancel(host.pid);
    ozu_test::write_file(dir.file("go"), "");
    ProgramRun h = ozu_test::finish_program(host);
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_TRUE(contains(r.err, "runs no FromBMP or ToBMP now; nothing was requested")) << r.err;
    EXPECT_EQ(h.status, 0) << h.err;
    EXPECT_EQ(h.out, "true\n");
}

// Every set of the keys of one folder made first, and the host meets one:
// under its own user with an owner mark nobody holds (a process that has
// ended), it takes the set over; under another user's, it says what it
// cannot do and does not die of the first Ctrl-C.
TEST(CancelOwnershipTest, SetsMadeFirstForEveryKey) {
    const bool root = geteuid() == 0;
    for (bool foreign : {false, true}) {
        SCOPED_TRACE(foreign ? "another user's" : "a dead owner's");
        if (foreign && (!root || access("/usr/bin/setpriv", X_OK) != 0)) {
            std::printf("skipped another user's sets: needs root and setpriv\n");
            continue;
        }
        TempDir dir;
        std::vector<std::string> make{OZU_FOREIGN_SET_PATH, "--every", dir.path()};
        if (foreign) {
            make.insert(make.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        } else {
            make.push_back("--owner-mark");
        }
        ProgramRun made = ozu_test::run_program(make);
        ASSERT_EQ(made.status, 0) << made.err;
        StartedProgram started =
            ozu_test::start_program({OZU_HOST_PATH, script("hold.lua"), dir.path(), "A"}, {dir.path()});
        ASSERT_TRUE(ozu_test::wait_for_file(dir.file("A.incall")));
        ProgramRun asked = cancel(started.pid);
        ProgramRun r;
        if (foreign) {
            EXPECT_EQ(asked.status, 1) << asked.err;
            EXPECT_TRUE(contains(asked.err, "belongs to another user")) << asked.err;
            kill(started.pid, SIGINT);
            EXPECT_TRUE(ozu_test::wait_for_error_output(started, "the running call cannot be cancelled"));
            ozu_test::write_file(dir.file("A.go"), "");
            r = ozu_test::finish_program(started);
            // The call ran to its end; the script stopped when it returned.
            EXPECT_EQ(r.signal, SIGINT) << r.out << r.err;
            EXPECT_TRUE(contains(r.err, "another user (uid 65534) holds the cancellation semaphore")) << r.err;
            EXPECT_TRUE(contains(r.err, "interrupted!\n")) << r.err;
            EXPECT_EQ(ozu_test::read_file(dir.file("A.bmp")).compare(0, 2, "BM"), 0);
        } else {
            EXPECT_EQ(asked.status, 0) << asked.err;
            ozu_test::write_file(dir.file("A.go"), "");
            r = ozu_test::finish_program(started);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(contains(r.out, "answer false ToBMP:FALSE\n")) << r.out << r.err;
            EXPECT_FALSE(contains(r.err, "same cancellation key")) << r.err;
        }
        EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
        for (int low_bits = 0; low_bits < kKeyBits; ++low_bits) {
            int id = ozu::find_cancel_set(ozu::cancel_key(dir.path().c_str(), low_bits));
            if (id != -1) semctl(id, 0, IPC_RMID);
        }
    }
}

}  // namespace
