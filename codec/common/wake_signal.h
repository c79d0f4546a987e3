// The one way the codec's threads wait for each other: the waiting side
// polls its condition a while (the other side usually catches up within
// microseconds, and a side that never sleeps costs the other no wake-up),
// then sleeps until the other side, having changed what the condition
// reads, calls wake(). wake() costs one atomic add while nobody sleeps.
// The condition reads atomics only (or state the waker changed before it
// calls wake()); it is evaluated again after every wake-up.
#ifndef OZU_WAKE_SIGNAL_H
#define OZU_WAKE_SIGNAL_H

#include "cpu_relax.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ozu {

// How long a side polls before it sleeps: `polls` steps of cpu_relax(), or
// about `micros` microseconds when that is set (the clock is read every 64
// steps: a pause costs far less).
struct Spin {
    int polls;
    long micros;
};

// Polls `ready` as `spin` says; whether it came true.
template <class Ready>
bool spin_until(Ready&& ready, Spin spin) {
    if (spin.micros > 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(spin.micros);
        for (unsigned i = 1;; ++i) {
            if (ready()) return true;
            cpu_relax();
            if (i % 64 == 0 && std::chrono::steady_clock::now() >= deadline) return ready();
        }
    }
    for (int i = 0; i < spin.polls; ++i) {
        if (ready()) return true;
        cpu_relax();
    }
    return ready();
}

class WakeSignal {
public:
    explicit WakeSignal(Spin spin = Spin{0, 0}) : m_spin(spin) {}
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    // Before any thread waits.
    void set_spin(Spin spin) { m_spin = spin; }

    // Returns once `ready()` is true; `before_sleep()` runs each time the
    // wait goes to sleep (the other side may need a wake-up of its own).
    template <class Ready, class BeforeSleep>
    void wait(Ready&& ready, BeforeSleep&& before_sleep) {
        if (spin_until(ready, m_spin)) return;
        before_sleep();
        std::unique_lock<std::mutex> lock(m_mutex);
        // Both sides read-modify-write m_sleepers, so one comes first: a
        // waker that comes first has its change seen by ready() below, and
        // one that comes after sees this sleeper and wakes it under the mutex.
        m_sleepers.fetch_add(1, std::memory_order_acq_rel);
        while (!ready()) m_cv.wait(lock);
        m_sleepers.fetch_sub(1, std::memory_order_relaxed);
    }
    template <class Ready>
    void wait(Ready&& ready) {
        wait(ready, [] {});
    }

    // After a change that may make a waiting side's condition true.
    void wake() {
        if (m_sleepers.fetch_add(0, std::memory_order_acq_rel) == 0) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cv.notify_all();
    }

private:
    Spin m_spin;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::atomic<int> m_sleepers{0};
};

}  // namespace ozu

#endif
