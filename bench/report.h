// The results: a Markdown table, the goals summary, and a gnuplot chart.
#ifndef OZU_BENCH_REPORT_H
#define OZU_BENCH_REPORT_H

#include "policy.h"
#include "workload.h"

#include <string>
#include <vector>

namespace bench {

// One workload's figures under each policy: [0] huge pages on for all,
// [1] off for all. Ratios are only taken within one of them.
struct Result {
    const Workload* workload;
    std::vector<Figure> figures[2];
};

// The Markdown text: machine, policies as checked, method notes, the goals
// with their verdicts, and one table of all figures for each policy.
std::string markdown(const std::vector<Result>& results, const Options& options, const PolicyCheck checks[2]);

// Draws the ratios with gnuplot into `png`; false (with why) when gnuplot
// is missing or fails. Its data and script go to `tmp`.
bool draw_chart(const std::vector<Result>& results, const std::string& png, const std::string& tmp, std::string* error);

// Short machine description: CPUs, CPU model, memory, kernel, huge pages.
std::string machine_description();

}  // namespace bench

#endif
