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

// While it lives, the calling thread runs only on the processor it runs on
// now, so a thread it starts meanwhile is made there (a new thread takes its
// starter's processors): the system neither wakes another processor for it
// nor has to move it after its start, as a thread started with its own
// processors set is. The calling thread gets its own set, kept in `own`,
// back at the end; the started thread takes it from `own` too, once it may
// run anywhere again.
class StartOnThisProcessor {
public:
    explicit StartOnThisProcessor(ProcessorSet* own);
    ~StartOnThisProcessor();
    StartOnThisProcessor(const StartOnThisProcessor&) = delete;
    StartOnThisProcessor& operator=(const StartOnThisProcessor&) = delete;

    // False where the system cannot say which processor this is or would
    // not keep the thread on it: threads then start anywhere.
    bool pinned() const { return m_pinned; }

private:
    ProcessorSet* m_own;
    bool m_pinned = false;
};

}  // namespace ozu

#endif
