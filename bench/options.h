// The command line and the workloads it asks for.
#ifndef OZU_BENCH_OPTIONS_H
#define OZU_BENCH_OPTIONS_H

#include "workload.h"

#include <string>
#include <vector>

namespace bench {

// False (after saying why) on a bad command line; exits on --help.
bool parse_options(int argc, char** argv, Options* o);

// The workloads, with their files in `dir` (dir/KEY.bmp). Sizes and write
// inputs are filled in when `prepare` is set, for files that exist.
std::vector<Workload> make_workloads(const Options& o, const std::string& dir, bool prepare);

std::string dir_of(const std::string& path);

}  // namespace bench

#endif
