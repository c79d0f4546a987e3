// Pieces shared by the report and the chart: picking figures, ratios,
// number formatting, and the method notes.
#ifndef OZU_BENCH_REPORT_TEXT_H
#define OZU_BENCH_REPORT_TEXT_H

#include "policy.h"
#include "workload.h"

#include <sstream>
#include <string>
#include <vector>

namespace bench {

const Figure* named(const std::vector<Figure>& figs, const std::string& impl);
const Figure* fastest_peer(const std::vector<Figure>& figs);
const Figure* ours(const std::vector<Figure>& figs);
const Figure* host(const std::vector<Figure>& figs);
// Reads: one read() into pre-faulted memory up to 640 x 480, else the read
// over 4 threads into fresh memory; writes: fallocate + write().
const Figure* relevant_limit(const Workload& w, const std::vector<Figure>& figs);

// How many times faster `a` is than `b` (throughput ratio); NaN if either is missing.
double ratio(const Figure* a, const Figure* b);

// `v` with `decimals` decimals, "–" for NaN.
std::string num(double v, int decimals);

// How the figures were taken, with both policies as checked in their runs.
void method_text(std::ostringstream& s, const Options& options, const PolicyCheck checks[2]);

}  // namespace bench

#endif
