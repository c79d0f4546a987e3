// A thread joined by its owner when the owner goes, however its scope is
// left: a thread of ours never outlives the frame whose objects it uses, and
// joining never throws out of a destructor.
#ifndef OZU_SCOPED_THREAD_H
#define OZU_SCOPED_THREAD_H

#include <utility>

namespace ozu {

// Held while a join waits; boost::this_thread::disable_interruption keeps a
// Boost join from being an interruption point (which would throw).
struct NothingHeld {};

template <class Thread, class WhileJoining = NothingHeld>
class ScopedThread {
public:
    ScopedThread() = default;
    explicit ScopedThread(Thread&& thread) : m_thread(std::move(thread)) {}
    ScopedThread(ScopedThread&&) noexcept = default;
    ScopedThread& operator=(ScopedThread&&) = delete;
    ScopedThread(const ScopedThread&) = delete;
    ScopedThread& operator=(const ScopedThread&) = delete;
    ~ScopedThread() { join(); }  // NOLINT(bugprone-exception-escape): see join

    // Takes over `thread`; only while none is held.
    void start(Thread&& thread) { m_thread = std::move(thread); }
    bool running() const { return m_thread.joinable(); }
    // Waits for the thread to end; nothing to do when none runs. Joining a
    // thread of ours from its owner cannot fail, so noexcept says it never
    // throws; were it to fail, ending the process beats going on while the
    // thread still uses its owner's frame.
    void join() noexcept {  // NOLINT(bugprone-exception-escape)
        if (!m_thread.joinable()) return;
        WhileJoining held;
        (void)held;
        m_thread.join();
    }

private:
    Thread m_thread;
};

}  // namespace ozu

#endif
