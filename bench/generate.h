// The benchmark's own input files and in-memory images, made by a small
// BMP encoder of its own (so the figures do not depend on the writer under
// test).
#ifndef OZU_BENCH_GENERATE_H
#define OZU_BENCH_GENERATE_H

#include "workload.h"

#include <string>

namespace bench {

// Writes the file a read workload reads (or the BMP copy of a write
// workload's input) and fills `w.file_bytes` for reads. False on an I/O error.
bool generate_file(Workload& w, const std::string& path, std::string* error);

// The image a write workload writes.
Image make_input(Encoding encoding, unsigned width, unsigned height);

// Size of an uncompressed BMP file of that kind.
uint64_t bmp_file_bytes(unsigned width, unsigned height, int bpp, unsigned colors);

}  // namespace bench

#endif
