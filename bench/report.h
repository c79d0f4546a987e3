// The results: a Markdown table, the goals summary, and a gnuplot chart.
#ifndef OZU_BENCH_REPORT_H
#define OZU_BENCH_REPORT_H

#include "workload.h"

#include <string>
#include <vector>

namespace bench {

struct Result {
    const Workload* workload;
    std::vector<Figure> figures;
};

// The Markdown text: machine, method notes, one table of all figures, and
// the goals with their verdicts.
std::string markdown(const std::vector<Result>& results, const Options& options);

// Draws the ratios with gnuplot into `png`; false (with why) when gnuplot
// is missing or fails. Its data and script go to `tmp`.
bool draw_chart(const std::vector<Result>& results, const std::string& png, const std::string& tmp,
                std::string* error);

// Short machine description: CPUs, CPU model, memory, kernel, huge pages.
std::string machine_description();

}  // namespace bench

#endif
