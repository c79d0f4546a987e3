// What users do, measured as they do it, in processes of their own: a
// script's loop of reads (natural, with no collectgarbage, beside the loop
// that collects after every read as the call benchmarks do) and the bundled
// converter over a folder against a Pillow loop and mogrify. Each process is
// started with posix_spawn through ozu-bench-peak (bench/peak_run.cpp), which
// reports the ru_maxrss wait4 gives for it.
#ifndef OZU_BENCH_SCENARIOS_H
#define OZU_BENCH_SCENARIOS_H

#include "workload.h"

#include <string>
#include <vector>

namespace bench {

// Figure names.
extern const char* const kNaturalLoop;
extern const char* const kCollectedLoop;
extern const char* const kPlainNaturalLoop;
extern const char* const kLoopLimit;
extern const char* const kConverterOurs;
extern const char* const kConverterPillow;
extern const char* const kConverterMogrify;
extern const char* const kConverterLimit;

// The figures of a kLoop or kConvert workload; its file is w.file.
std::vector<Figure> measure_scenario(const Workload& w, const Options& o);

}  // namespace bench

#endif
