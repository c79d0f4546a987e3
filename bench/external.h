// Measurements taken in another process: ours through the reference host,
// and Pillow.
#ifndef OZU_BENCH_EXTERNAL_H
#define OZU_BENCH_EXTERNAL_H

#include "workload.h"

#include <string>

namespace bench {

// FromBMP / ToBMP in ozu-host (next to this program, with its plug-in).
Figure measure_host(const Workload& w, const Options& options, const std::string& out, const std::string& tmp);

// Pillow under /usr/bin/python3, which reports its own in-process times.
Figure measure_pillow(const Workload& w, const Options& options, const std::string& out, const std::string& tmp);

}  // namespace bench

#endif
