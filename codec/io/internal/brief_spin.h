// A bounded poll before a sleep on a condition variable: where the other
// side usually catches up within some tens of microseconds, the waiting side
// sees it without sleeping, and the other side never pays a futex wake.
#ifndef OZU_BRIEF_SPIN_H
#define OZU_BRIEF_SPIN_H

#include "cpu_relax.h"

#include <chrono>

namespace ozu {

// Polls `ready` for about `micros`; whether it came true.
template <class Ready>
bool spin_until(Ready ready, long micros) {
    if (micros <= 0) return ready();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(micros);
    for (unsigned i = 1;; ++i) {
        if (ready()) return true;
        cpu_relax();
        // The clock is read now and then: a pause costs far less.
        if (i % 64 == 0 && std::chrono::steady_clock::now() >= deadline) return ready();
    }
}

}  // namespace ozu

#endif
