// A mutex for very short critical sections taken from two threads at once
// (a writer's producer locking row copies while its worker releases them):
// a contended lock polls a while before it sleeps, so the holder, done in
// well under a microsecond, rarely has to wake a sleeper with a system call.
#ifndef OZU_IMAGE_SPINNING_MUTEX_H
#define OZU_IMAGE_SPINNING_MUTEX_H

#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#else
#include <thread>
#endif

namespace ozu_image {

class SpinningMutex {
public:
    void lock() {
        for (int i = 0; i < kSpins; ++i) {
            if (m_mutex.try_lock()) return;
            relax();
        }
        m_mutex.lock();
    }
    bool try_lock() { return m_mutex.try_lock(); }
    void unlock() { m_mutex.unlock(); }

private:
    // About a few microseconds: far longer than a hold, far shorter than
    // a sleep and a wake-up.
    static const int kSpins = 400;

    static void relax() {
#if defined(__x86_64__) || defined(__i386__)
        _mm_pause();
#else
        std::this_thread::yield();
#endif
    }

    std::mutex m_mutex;
};

}  // namespace ozu_image

#endif
