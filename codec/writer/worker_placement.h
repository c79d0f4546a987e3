// Where the worker of a small write runs: on the processor of the thread
// that starts it. A small image is queued whole before the worker could have
// written much, so the two threads gain nothing from running side by side,
// while waking an idle processor for the worker (and the joining thread
// after it) costs more than the whole write of such an image.
#ifndef OZU_WORKER_PLACEMENT_H
#define OZU_WORKER_PLACEMENT_H

#include <boost/thread/thread.hpp>

namespace ozu {

// Sets `attrs` so that a thread started with them runs on the processor the
// calling thread runs on now. False, with `attrs` as they were, where the
// system cannot say which that is.
bool place_on_this_processor(boost::thread::attributes& attrs);

}  // namespace ozu

#endif
