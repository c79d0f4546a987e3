#include "semaphore_cleanup.h"

#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

namespace ozu_robustness {

void remove_semaphore_set(pid_t pid) {
    key_t key = ftok(".", static_cast<int>(pid));
    if (key == static_cast<key_t>(-1)) return;
    int id = semget(key, 1, 0600);
    if (id != -1) semctl(id, 0, IPC_RMID);
}

namespace {

// Removes this test process's own set when all tests have run.
class SemaphoreCleanup : public ::testing::Environment {
public:
    void TearDown() override { remove_semaphore_set(getpid()); }
};

const ::testing::Environment* const g_cleanup = ::testing::AddGlobalTestEnvironment(new SemaphoreCleanup);

}  // namespace

}  // namespace ozu_robustness
