#include "worker_placement.h"

namespace ozu {

#if defined(__linux__) && defined(CPU_SET)

StartOnThisProcessor::StartOnThisProcessor() {
    const int cpu = sched_getcpu();
    if (cpu < 0 || cpu >= CPU_SETSIZE || sched_getaffinity(0, sizeof m_saved, &m_saved) != 0) return;
    cpu_set_t here;
    CPU_ZERO(&here);
    CPU_SET(cpu, &here);
    m_pinned = sched_setaffinity(0, sizeof here, &here) == 0;
}

StartOnThisProcessor::~StartOnThisProcessor() {
    if (m_pinned) sched_setaffinity(0, sizeof m_saved, &m_saved);
}

#else

StartOnThisProcessor::StartOnThisProcessor() {}
StartOnThisProcessor::~StartOnThisProcessor() {}

#endif

}  // namespace ozu
