// Test seam of the row pipeline: the one failure that cannot be provoked
// from outside without starving the whole process.
#ifndef OZU_WRITE_WORKER_SEAM_H
#define OZU_WRITE_WORKER_SEAM_H

namespace ozu {

// The next pipelined write finds that its worker thread cannot be started,
// as when the system has no thread left to give.
void fail_next_worker_start();

}  // namespace ozu

#endif
