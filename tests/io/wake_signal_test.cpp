// WakeSignal: no wake-up is lost, whichever side comes first and however
// long a side polls; several sleepers on one signal all wake; before_sleep
// runs when, and only when, a wait goes to sleep. A lost wake-up shows as a
// hang, which the test's time limit turns into a failure.
#include "wake_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct SpinCase {
    const char* name;
    ozu::Spin spin;
};

const SpinCase kSpins[] = {{"sleeps at once", {0, 0}}, {"polls 50 steps", {50, 0}}, {"polls 20 us", {0, 20}}};

// Two threads hand a counter back and forth, each waiting for its turn on
// its own signal and waking the other's.
TEST(WakeSignal, HandOffsBetweenTwoThreadsAllArrive) {
    const unsigned kHandOffs = 20000;
    for (const SpinCase& c : kSpins) {
        SCOPED_TRACE(c.name);
        std::atomic<unsigned> turn{0};
        ozu::WakeSignal to_odd(c.spin);
        ozu::WakeSignal to_even(c.spin);
        std::thread odd([&] {
            for (unsigned i = 1; i < kHandOffs; i += 2) {
                to_odd.wait([&] { return turn.load() == i; });
                turn.store(i + 1);
                to_even.wake();
            }
        });
        for (unsigned i = 0; i < kHandOffs; i += 2) {
            to_even.wait([&] { return turn.load() == i; });
            turn.store(i + 1);
            to_odd.wake();
        }
        odd.join();
        EXPECT_EQ(turn.load(), kHandOffs);
    }
}

// As the row workers wait for published rows: several sleepers on one
// signal, each step woken once for all of them.
TEST(WakeSignal, EverySleeperSeesEveryStep) {
    const unsigned kSteps = 5000;
    const unsigned kSleepers = 4;
    std::atomic<unsigned> step{0};
    std::atomic<unsigned> seen_last{0};
    ozu::WakeSignal published(ozu::Spin{20, 0});
    ozu::WakeSignal taken;
    std::atomic<unsigned> done_with[kSleepers] = {};
    std::vector<std::thread> sleepers;
    for (unsigned t = 0; t < kSleepers; ++t) {
        sleepers.emplace_back([&, t] {
            for (unsigned s = 1; s <= kSteps; ++s) {
                published.wait([&] { return step.load() >= s; });
                done_with[t].store(s);
                taken.wake();
            }
            seen_last.fetch_add(1);
        });
    }
    for (unsigned s = 1; s <= kSteps; ++s) {
        step.store(s);
        published.wake();
        // Every sleeper has the step before the next is published.
        taken.wait([&] {
            for (const auto& d : done_with)
                if (d.load() < s) return false;
            return true;
        });
    }
    for (std::thread& t : sleepers) t.join();
    EXPECT_EQ(seen_last.load(), kSleepers);
}

TEST(WakeSignal, BeforeSleepRunsOnlyWhenTheWaitSleeps) {
    ozu::WakeSignal signal;
    int sleeps = 0;
    signal.wait([] { return true; }, [&] { ++sleeps; });
    EXPECT_EQ(sleeps, 0);

    std::atomic<bool> ready{false};
    std::atomic<bool> going_to_sleep{false};
    std::thread waiter([&] { signal.wait([&] { return ready.load(); }, [&] { going_to_sleep.store(true); }); });
    // The waiter's condition comes true only after it chose to sleep.
    while (!going_to_sleep.load()) ozu::spin_until([&] { return going_to_sleep.load(); }, ozu::Spin{0, 1000});
    ready.store(true);
    signal.wake();
    waiter.join();
    EXPECT_TRUE(going_to_sleep.load());
}

}  // namespace
