// Where the worker of a small write runs: on the processor of the thread
// that starts it. A small image is queued whole before the worker could have
// written much, so the two threads gain nothing from running side by side,
// while waking an idle processor for the worker (and the joining thread
// after it) costs more than the whole write of such an image.
#ifndef OZU_WORKER_PLACEMENT_H
#define OZU_WORKER_PLACEMENT_H

#include <boost/thread/thread.hpp>

#if defined(__linux__)
#include <sched.h>
#endif

namespace ozu {

class WorkerPlacement {
public:
    // Sets `attrs` so that a thread started with them runs on the processor
    // the calling thread runs on now, and keeps the processors the calling
    // thread may run on. False, with `attrs` as they were, where the system
    // cannot say either.
    bool place_here(boost::thread::attributes& attrs);
    // On the placed thread, before it runs anything of the host's: it may run
    // wherever its starter may again, so a thread or process the host's code
    // starts from there is not bound to one processor.
    void release() const;

private:
#if defined(__linux__) && defined(CPU_SET)
    cpu_set_t m_starter_set;
#endif
    bool m_placed = false;
};

}  // namespace ozu

#endif
