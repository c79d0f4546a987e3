// One step of a busy wait: tells the processor this thread is polling, so it
// leaves the core's resources to its sibling and saves power meanwhile.
#ifndef OZU_CPU_RELAX_H
#define OZU_CPU_RELAX_H

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#else
#include <thread>
#endif

namespace ozu {

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

}  // namespace ozu

#endif
