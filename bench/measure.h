// Timing and memory measurement.
#ifndef OZU_BENCH_MEASURE_H
#define OZU_BENCH_MEASURE_H

#include "workload.h"

#include <functional>
#include <string>
#include <vector>

namespace bench {

// Monotonic wall-clock time in seconds.
double now();

double median(std::vector<double> values);

// Sets the figure's median and minimum from the run times.
void take_times(const std::vector<double>& seconds, Figure* figure);

// One untimed warm-up call, then `runs` timed calls of `body`; `after`
// runs untimed after each call (to free what the call made). A false from
// `body` stops and leaves the figure without numbers.
bool time_runs(int runs, const std::function<bool()>& body, const std::function<void()>& after, Figure* figure);

// Peak memory of one call of `body`, in MiB: resets the process's
// high-water mark (writing 5 to /proc/self/clear_refs), then gives VmHWM
// minus the VmRSS it had just before the call. Negative when it cannot be
// measured. Meant for a process started for that one call.
double call_peak_mib(const std::function<bool()>& body);

// Reads a child's output from `fd` (set non-blocking by the caller) until
// it closes, polling without blocking or yielding, so a line is timestamped
// within microseconds of being written rather than after a wake-up. Calls
// `line` with each line, the time the read that brought it returned, and
// that read's number (two lines of one read had no time between them that
// could be seen).
void read_timed_lines(int fd, const std::function<void(const std::string& text, double t, long read)>& line);

// A "Name:  N kB" line of a /proc file such as /proc/self/status, in kB;
// -1 when the field is absent.
long proc_field_kb(const char* path, const char* field);

}  // namespace bench

#endif
