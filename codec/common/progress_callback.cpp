// The one definition of progress_callback::progress, so that every report of
// the process goes through one outProgress and shares its memory of the last
// percentage and time.
#include "OutputStuff.h"

bool progress_callback::progress(int percentage) {
#ifdef OZU_BENCH_NO_PROTOCOL
    // The benchmark's own build, to time what lines and polls cost: neither.
    last_seen = percentage;
    last_reported = percentage;
    return keep_going;
#endif
    if (percentage - last_reported > 9) {
        last_seen = percentage;
        last_reported = percentage;
        int value = range_start + static_cast<int>(percentage / 100.0 * static_cast<double>(range_end - range_start));
        keep_going = outProgress(L, name, value);
        return keep_going;
    }
    if (percentage - last_seen <= 0) return true;
    last_seen = percentage;
    keep_going = !Canceled();
    return keep_going;
}
