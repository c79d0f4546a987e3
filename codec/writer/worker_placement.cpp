#include "worker_placement.h"

#if defined(__linux__)
#include <pthread.h>
#endif

namespace ozu {

bool WorkerPlacement::place_here(boost::thread::attributes& attrs) {
#if defined(__linux__) && defined(CPU_SET)
    const int cpu = sched_getcpu();
    if (cpu < 0 || cpu >= CPU_SETSIZE) return false;
    if (pthread_getaffinity_np(pthread_self(), sizeof m_starter_set, &m_starter_set) != 0) return false;
    cpu_set_t here;
    CPU_ZERO(&here);
    CPU_SET(cpu, &here);
    m_placed = pthread_attr_setaffinity_np(attrs.native_handle(), sizeof here, &here) == 0;
    return m_placed;
#else
    (void)attrs;
    return false;
#endif
}

void WorkerPlacement::release() const {
#if defined(__linux__) && defined(CPU_SET)
    if (m_placed) pthread_setaffinity_np(pthread_self(), sizeof m_starter_set, &m_starter_set);
#endif
}

}  // namespace ozu
