// Cancellation across processes: ozu-cancel raises the request of this test
// process and the next poll here takes it; requests are never lost; another
// user's set is no channel for requests.
#include "CancelRequest.h"
#include "OutputStuff.h"
#include "program_run.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#if !defined(OZU_CANCEL_PATH) || !defined(OZU_FOREIGN_SET_PATH) || !defined(OZU_FORKED_POLL_PATH)
#error "the build passes the paths of ozu-cancel, foreign_cancel_set and forked_poll"
#endif

namespace {

using ozu_test::LuaFixture;
using ozu_test::ProgramRun;
using ozu_test::WorkInTempDir;

ProgramRun cancel(const std::string& pid) { return ozu_test::run_program({OZU_CANCEL_PATH, pid}); }

// This test process as a host sees to it: it owns the set of its key (in
// the current folder) and, while `in_call`, runs a call.
class ActAsHost {
public:
    explicit ActAsHost(bool in_call = true) {
        m_id = semget(ozu::cancel_key(".", getpid()), ozu::kHostSetSize, IPC_CREAT | IPC_EXCL | ozu::kCancelSetMode);
        if (m_id == -1 || !ozu::claim_cancel_set(m_id)) ADD_FAILURE() << "cannot own the set";
        ozu::set_cancel_semaphore(m_id, ozu::kCallSemaphore, in_call ? 1 : 0);
    }
    ~ActAsHost() { semctl(m_id, 0, IPC_RMID); }
    ActAsHost(const ActAsHost&) = delete;
    ActAsHost& operator=(const ActAsHost&) = delete;

private:
    int m_id = -1;
};

bool set_exists() { return ozu::find_cancel_set(ozu::cancel_key(".", getpid())) != -1; }

TEST(CancelAcrossProcessesTest, NextPollSeesTheRequestOnce) {
    WorkInTempDir work;
    ActAsHost host;
    ASSERT_FALSE(Canceled());
    ProgramRun r = cancel(std::to_string(getpid()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ozu_test::cancel_semaphore_value(), 1);
    EXPECT_TRUE(Canceled());
    EXPECT_FALSE(Canceled());
}

TEST(CancelAcrossProcessesTest, ProgressStopsAtTheNextRise) {
    WorkInTempDir work;
    ActAsHost host;
    LuaFixture lua;
    progress_callback record(lua.L(), "ToBMP");
    EXPECT_TRUE(record.progress(3));
    ProgramRun r = cancel(std::to_string(getpid()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(record.progress(3)) << "no rise, no poll";
    EXPECT_FALSE(record.progress(4));
    EXPECT_EQ(ozu_test::cancel_semaphore_value(), 0);
    EXPECT_TRUE(record.progress(5));
}

TEST(CancelCommandTest, RefusesBadInput) {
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
    for (const auto& c : cases) {
        std::vector<std::string> argv{OZU_CANCEL_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProgramRun r = ozu_test::run_program(argv);
        SCOPED_TRACE(r.err);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos);
    }
}

TEST(CancelCommandTest, NoSuchProcess) {
    // A child that has been reaped leaves a pid nobody holds (until reuse,
    // which this short window makes unlikely).
    ProgramRun done = ozu_test::run_program({"/bin/true"});
    ASSERT_EQ(done.status, 0);
    const int child = done.pid;
    ProgramRun r = cancel(std::to_string(child));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "ozu-cancel: no such process: " + std::to_string(child) + "\n");
}

// A process that owns no set, or runs no call, is refused, and nothing is
// left for whichever process gets its key next; the poll makes no set.
TEST(CancelCommandTest, RaisesNothingForAProcessThatCannotTakeIt) {
    WorkInTempDir work;
    ProgramRun none = cancel(std::to_string(getpid()));
    EXPECT_EQ(none.status, 4);
    EXPECT_NE(none.err.find("is not a host that can be cancelled"), std::string::npos) << none.err;
    EXPECT_EQ(none.out, "");
    EXPECT_FALSE(Canceled());
    EXPECT_FALSE(set_exists()) << "a set was made";
    {
        ActAsHost idle(false);
        ProgramRun r = cancel(std::to_string(getpid()));
        EXPECT_EQ(r.status, 5);
        EXPECT_NE(r.err.find("runs no FromBMP or ToBMP now; nothing was requested"), std::string::npos) << r.err;
        EXPECT_EQ(ozu_test::cancel_semaphore_value(), 0);
    }
    // A set of one semaphore, as other controllers make it, records no
    // owner: the command refuses it, the poll still obeys it.
    ozu_test::set_cancel_request(true);
    ProgramRun legacy = cancel(std::to_string(getpid()));
    EXPECT_EQ(legacy.status, 4);
    EXPECT_TRUE(Canceled());
}

TEST(CancelRequestTest, NoRequestIsLostBetweenTheReadAndTheReset) {
    WorkInTempDir work;
    int id = ozu::open_cancel_set(ozu::cancel_key(".", getpid()));
    ASSERT_NE(id, -1);
    const long kRequests = 3000;
    std::atomic<bool> done{false};
    std::thread raiser([&] {
        for (long i = 0; i < kRequests; ++i) ozu::raise_cancel_request(id);
        done = true;
    });
    long taken = 0;
    while (!done) taken += ozu::take_cancel_request(id);
    raiser.join();
    taken += ozu::take_cancel_request(id);
    EXPECT_EQ(taken, kRequests);
    EXPECT_EQ(ozu_test::cancel_semaphore_value(), 0);
}

// The poll's key is ftok's for the folder the process is in, for any
// process id (only its low 8 bits count).
TEST(CancelRequestTest, ThePollsKeyIsFtoksForTheCurrentFolder) {
    for (int folder = 0; folder < 3; ++folder) {
        WorkInTempDir work;
        for (pid_t pid : {getpid(), pid_t(1), pid_t(0x1234ab), pid_t(255), pid_t(256)}) {
            SCOPED_TRACE(pid);
            ASSERT_NE(ozu::cancel_key(".", pid), key_t(-1));
            EXPECT_EQ(ozu::current_directory_key(pid), ozu::cancel_key(".", pid));
        }
    }
}

// Each poll looks in the folder the process is in when it polls, whatever
// folder the polls before it ran in: a request raised for one folder is
// taken by the first poll made there, and by none made elsewhere.
TEST(CancelRequestTest, EachPollLooksInTheFolderItRunsIn) {
    WorkInTempDir first;
    const key_t first_key = ozu::cancel_key(".", getpid());
    EXPECT_FALSE(Canceled());
    ozu_test::set_cancel_request(true);
    {
        WorkInTempDir second;
        if (ozu::cancel_key(".", getpid()) == first_key) GTEST_SKIP() << "the two folders share a key";
        EXPECT_FALSE(Canceled());
        EXPECT_FALSE(Canceled());
    }
    EXPECT_EQ(ozu_test::cancel_semaphore_value(), 1) << "no poll elsewhere took the request";
    EXPECT_TRUE(Canceled());
    EXPECT_FALSE(Canceled());
}

// The poll knows its process's id without asking every time: a thread has
// its process's, and a child that fork made after its parent polled has its
// own, so it takes the requests made for it (forked_poll).
TEST(CancelRequestTest, ThePollKnowsItsProcessAfterAFork) {
    EXPECT_EQ(ozu::own_process_id(), getpid());
    pid_t seen = 0;
    std::thread other([&seen] { seen = ozu::own_process_id(); });
    other.join();
    EXPECT_EQ(seen, getpid());
    ozu_test::TempDir dir;
    ProgramRun r = ozu_test::run_program({OZU_FORKED_POLL_PATH, dir.path()});
    if (r.status == 77) GTEST_SKIP() << "parent and child share a key";
    EXPECT_EQ(r.status, 0) << r.err;
}

// Another user (nobody, through setpriv) makes this process's set first,
// open to all and with a request in it.
TEST(CancelSetOwnerTest, AnotherUsersSetHoldsNoRequestAndIsLeftAlone) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is missing";
    WorkInTempDir work;
    ASSERT_EQ(chmod(work.dir().path().c_str(), 0755), 0);
    ProgramRun made = ozu_test::run_program({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                             OZU_FOREIGN_SET_PATH, work.dir().path(), std::to_string(getpid())});
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(ozu_test::cancel_semaphore_value(), 1);

    EXPECT_FALSE(Canceled());
    LuaFixture lua;
    progress_callback record(lua.L(), "FromBMP");
    EXPECT_TRUE(record.progress(5));
    EXPECT_TRUE(record.progress(10));
    EXPECT_EQ(ozu_test::cancel_semaphore_value(), 1) << "the other user's set was changed";

    ProgramRun r = cancel(std::to_string(getpid()));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("belongs to another user"), std::string::npos) << r.err;
    EXPECT_EQ(ozu_test::cancel_semaphore_value(), 1);
}

}  // namespace
