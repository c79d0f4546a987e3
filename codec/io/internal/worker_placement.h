// Where the worker of a small write runs: on the processor of the thread
// that starts it. A small image is queued whole before the worker could have
// written much, so the two threads gain nothing from running side by side,
// while waking an idle processor for the worker (and the joining thread
// after it) costs more than the whole write of such an image. The starting
// thread is the host's interpreter thread: its own processors are never
// changed, only the worker's.
#ifndef OZU_WORKER_PLACEMENT_H
#define OZU_WORKER_PLACEMENT_H

#include <pthread.h>
#if defined(__linux__)
#include <sched.h>
#endif

namespace ozu {

// The processors a thread may run on, as read from one thread and given
// to another.
class ProcessorSet {
public:
    // False where the system cannot say.
    bool read_this_thread();
    // Nothing when never read.
    void apply_to_this_thread() const;

private:
#if defined(__linux__) && defined(CPU_SET)
    cpu_set_t m_set;
#endif
    bool m_read = false;
};

// Keeps `thread`, just started by the calling thread, to the processor the
// calling thread runs on, so that once the calling thread waits it runs
// there, and no idle processor has to be woken for it. The started thread
// takes the calling thread's set back (ProcessorSet, read by the calling
// thread before the start) once it may run anywhere again. False where the
// system cannot say which processor this is or would not keep the thread
// there: it then runs wherever the system puts it.
bool keep_on_this_processor(pthread_t thread);

}  // namespace ozu

#endif
