/*
 * Reads and sets thread affinity masks through the Linux scheduler calls; on other systems each
 * function is a stub that returns false or does nothing.
 */
#include "worker_placement.h"

namespace ozu {

#if defined(__linux__) && defined(CPU_SET)

bool ProcessorSet::read_this_thread() {
    m_read = sched_getaffinity(0, sizeof m_set, &m_set) == 0;
    return m_read;
}

void ProcessorSet::apply_to_this_thread() const {
    if (m_read) sched_setaffinity(0, sizeof m_set, &m_set);
}

bool keep_on_this_processor(pthread_t thread) {
    const int cpu = sched_getcpu();
    // sched_getcpu gives -1 on failure, and a cpu_set_t has room only for numbers below
    // CPU_SETSIZE.
    if (cpu < 0 || cpu >= CPU_SETSIZE) return false;
    cpu_set_t here;
    CPU_ZERO(&here);
    CPU_SET(cpu, &here);
    return pthread_setaffinity_np(thread, sizeof here, &here) == 0;
}

#else

bool ProcessorSet::read_this_thread() { return false; }
void ProcessorSet::apply_to_this_thread() const {}
bool keep_on_this_processor(pthread_t) { return false; }

#endif

}  // namespace ozu
