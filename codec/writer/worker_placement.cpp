/*
 * Narrows the calling thread to its current processor through the Linux affinity calls, then
 * restores the saved set; elsewhere nothing is pinned.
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

StartOnThisProcessor::StartOnThisProcessor(ProcessorSet* own) : m_own(own) {
    const int cpu = sched_getcpu();
    // The thread's own set must be read before narrowing, or the destructor would have nothing to
    // give back.
    if (cpu < 0 || cpu >= CPU_SETSIZE || !m_own->read_this_thread()) return;
    cpu_set_t here;
    CPU_ZERO(&here);
    CPU_SET(cpu, &here);
    m_pinned = sched_setaffinity(0, sizeof here, &here) == 0;
}

StartOnThisProcessor::~StartOnThisProcessor() {
    if (m_pinned) m_own->apply_to_this_thread();
}

#else

bool ProcessorSet::read_this_thread() { return false; }
void ProcessorSet::apply_to_this_thread() const {}
// m_pinned keeps its false, so pinned() reports an ordinary start.
StartOnThisProcessor::StartOnThisProcessor(ProcessorSet* own) : m_own(own) {}
StartOnThisProcessor::~StartOnThisProcessor() {}

#endif

}  // namespace ozu
