// The plug-in's cancellation semaphore set is made on first use and never
// removed; tests remove the sets their processes leave behind.
#ifndef OZU_ROBUSTNESS_SEMAPHORE_CLEANUP_H
#define OZU_ROBUSTNESS_SEMAPHORE_CLEANUP_H

#include <sys/types.h>

namespace ozu_robustness {

// Removes the set of process `pid` in the current working directory, if any.
void remove_semaphore_set(pid_t pid);

}  // namespace ozu_robustness

#endif
