// Where the worker of a small write runs: on the processor of the thread
// that starts it. A small image is queued whole before the worker could have
// written much, so the two threads gain nothing from running side by side,
// while waking an idle processor for the worker (and the joining thread
// after it) costs more than the whole write of such an image.
#ifndef OZU_WORKER_PLACEMENT_H
#define OZU_WORKER_PLACEMENT_H

#if defined(__linux__)
#include <sched.h>
#endif

namespace ozu {

// While it lives, the calling thread runs only on the processor it runs on
// now, so a thread it starts meanwhile is made there (a new thread takes its
// starter's processors): the system neither wakes another processor for it
// nor has to move it after its start, as a thread started with its own
// processors set is. The calling thread gets its own set back at the end.
class StartOnThisProcessor {
public:
    StartOnThisProcessor();
    ~StartOnThisProcessor();
    StartOnThisProcessor(const StartOnThisProcessor&) = delete;
    StartOnThisProcessor& operator=(const StartOnThisProcessor&) = delete;

    // False where the system cannot say which processor this is or would
    // not keep the thread on it: threads then start anywhere.
    bool pinned() const { return m_pinned; }

private:
#if defined(__linux__) && defined(CPU_SET)
    cpu_set_t m_saved;
#endif
    bool m_pinned = false;
};

}  // namespace ozu

#endif
