// Test seams of the row pipeline: the one failure that cannot be provoked
// from outside without starving the whole process, and the count of its
// sleeps, which no output shows.
#ifndef OZU_WRITE_WORKER_SEAM_H
#define OZU_WRITE_WORKER_SEAM_H

namespace ozu {

// The next pipelined write finds that its worker thread cannot be started,
// as when the system has no thread left to give.
void fail_next_worker_start();

// Times, since the process started, that a producer waited for room in the
// queue and that a worker waited for rows.
struct PipelineWaits {
    unsigned long producer;
    unsigned long worker;
};
PipelineWaits pipeline_waits();

}  // namespace ozu

#endif
