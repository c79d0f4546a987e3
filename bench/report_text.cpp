/*
 * Picks single figures out of a policy's list, turns two medians into a ratio, formats numbers and
 * writes the notes on method. The lookups return pointers into the caller's vector, or null when
 * nothing matches. A null or failed figure becomes NaN in the ratio and a dash once formatted, so
 * a gap in the measurements passes through the chain without a check at each step.
 */
#include "report_text.h"

#include "machine_limits.h"
#include "ours.h"

#include <cmath>
#include <cstdio>

namespace bench {

// Compares the whole name and returns the first match, whether or not that figure succeeded. The
// pointer lasts only as long as the vector is neither changed nor destroyed.
const Figure* named(const std::vector<Figure>& figs, const std::string& impl) {
    for (const Figure& f : figs)
        if (f.impl == impl) return &f;
    return nullptr;
}

const Figure* fastest_peer(const std::vector<Figure>& figs) {
    const Figure* best = nullptr;
    // Failed figures are skipped before their medians are compared, and the strict comparison
    // keeps the earlier of two equal peers.
    for (const Figure& f : figs)
        if (f.ok && f.is_peer && (best == nullptr || f.median_s < best->median_s)) best = &f;
    return best;
}

const Figure* ours(const std::vector<Figure>& figs) { return named(figs, kOursCounting); }
const Figure* host(const std::vector<Figure>& figs) { return named(figs, "ours via ozu-host"); }

const Figure* relevant_limit(const Workload& w, const std::vector<Figure>& figs) {
    // The limit for reads depends on the pixel count, not on the sides: 1000 x 300 is 300000
    // pixels, under 307200, and so counts as small.
    if (w.direction == Direction::kWrite) return named(figs, kFallocWrite);
    // A small read's ceiling is one read(): four threads cost more to start
    // than the whole read takes.
    return named(figs, w.pixels() <= 640u * 480u ? kReadPrefaulted : kReadThreads4Fresh);
}

// Medians are times, so the division is turned round to give throughput: 0.02 s for `a` and 0.05 s
// for `b` give 2.5, above 1 when `a` is faster.
double ratio(const Figure* a, const Figure* b) {
    if (a == nullptr || b == nullptr || !a->ok || !b->ok) return NAN;
    return b->median_s / a->median_s;
}

std::string num(double v, int decimals) {
    if (std::isnan(v)) return "–";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// The order of `checks` is fixed: [0] is the run with huge pages on, [1] the run with them off.
void method_text(std::ostringstream& s, const Options& options, const PolicyCheck checks[2]) {
    s << "Two runs, one for each memory policy, every implementation under the same one: **huge pages on "
         "for all** (every process measuring is started with `GLIBC_TUNABLES=glibc.malloc.hugetlb=1`, so "
         "malloc advises transparent huge pages for the in-process peers, ozu-host and Pillow as our image "
         "buffer's `MADV_HUGEPAGE` does for us; a 32 MiB malloc'd block, touched, got "
      << num(checks[0].malloc_huge_mib, 0)
      << " MiB of huge pages in that run) and **huge pages off for all** (`prctl(PR_SET_THP_DISABLE)` set "
         "before the measuring process is executed, inherited by everything it starts and overriding every "
         "`MADV_HUGEPAGE`, ours included; THP disabled: "
      << (checks[1].thp_disabled ? "yes" : "NO") << ", the same block got " << num(checks[1].malloc_huge_mib, 0)
      << " MiB).\n\n";
    s << "Median of " << options.runs << " runs after one warm-up, ours and the in-process peers taking turns "
      << "call by call, and with them the two limits the goals use (the host, Pillow and the other limits one after "
         "the other); files in the page cache. "
      << "MB/s counts BMP file "
      << "bytes (10^6 bytes); Mpix/s counts image pixels. A read's time includes freeing the image it made, for "
         "ours and for every in-process peer (a script's loop pays both); other freeing is untimed. "
      << "\"× peer\" is throughput over the fastest peer, \"× limit\" over the read() split over 4 threads "
      << "into fresh memory (reads: every reader's new image is fresh memory the kernel zeroes as it is "
      << "first touched) or fallocate + write() to a new file, its open and close timed with it (writes), "
      << "both from the same run and policy (above 1 is "
      << "faster); the goals table shows reads over the same split into pre-faulted memory beside it. "
      << "Limits use page-aligned memory: fresh 4 KiB pages, fresh memory advised for huge pages (which the "
      << "\"off\" policy refuses), pre-faulted memory; the threaded reads pread one slice each, "
      << "the threads released together. Peak is the high-water RSS of one call above "
      << "the RSS just before it, each in a process of its own under the run's policy (VmHWM after "
      << "clear_refs); for writes it is what the call adds to a process already holding the image.\n\n";
}

}  // namespace bench
