#include "worker_placement.h"

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

namespace ozu {

bool place_on_this_processor(boost::thread::attributes& attrs) {
#if defined(__linux__) && defined(CPU_SET)
    const int cpu = sched_getcpu();
    if (cpu < 0 || cpu >= CPU_SETSIZE) return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return pthread_attr_setaffinity_np(attrs.native_handle(), sizeof set, &set) == 0;
#else
    (void)attrs;
    return false;
#endif
}

}  // namespace ozu
