// The figures a measuring child hands back to the benchmark: one line a
// figure, tab-separated, in a file.
#ifndef OZU_BENCH_FIGURES_IO_H
#define OZU_BENCH_FIGURES_IO_H

#include "policy.h"
#include "workload.h"

#include <string>
#include <vector>

namespace bench {

struct KeyedFigure {
    std::string workload;  // Workload::key
    Figure figure;
};

struct ChildFigures {
    PolicyCheck check;
    std::vector<KeyedFigure> figures;
};

bool save_figures(const std::string& path, const ChildFigures& figures);
bool load_figures(const std::string& path, ChildFigures* figures);

}  // namespace bench

#endif
