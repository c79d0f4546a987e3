// A lock for very short critical sections taken from two threads at once
// (a writer's producer locking row copies while its worker releases them).
// Taking it is one atomic exchange and releasing it one plain store: a
// row's lock and unlock each pass through it, and a mutex's release costs a
// second atomic operation. A contended lock polls a while (far longer than
// a hold), then gives its processor away between polls, so a holder that
// was preempted gets to run; nobody sleeps on it, so no release has to wake
// anyone.
#ifndef OZU_IMAGE_SPINNING_MUTEX_H
#define OZU_IMAGE_SPINNING_MUTEX_H

#include <atomic>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace ozu_image {

class SpinningMutex {
public:
    void lock() {
        if (!m_held.exchange(true, std::memory_order_acquire)) return;
        // The count stops at kSpins: a wait of any length only yields.
        for (int i = 0;;) {
            // Poll without writing until it looks free, then try.
            while (m_held.load(std::memory_order_relaxed)) {
                if (i < kSpins) {
                    relax();
                    ++i;
                } else {
                    std::this_thread::yield();
                }
            }
            if (!m_held.exchange(true, std::memory_order_acquire)) return;
        }
    }
    bool try_lock() {
        return !m_held.load(std::memory_order_relaxed) && !m_held.exchange(true, std::memory_order_acquire);
    }
    void unlock() { m_held.store(false, std::memory_order_release); }

private:
    // About a few microseconds: far longer than a hold.
    static const int kSpins = 400;

    static void relax() {
#if defined(__x86_64__) || defined(__i386__)
        _mm_pause();
#else
        std::this_thread::yield();
#endif
    }

    std::atomic<bool> m_held{false};
};

}  // namespace ozu_image

#endif
