// Heap use of one call, measured through the sanitizer allocator's hooks:
// the highest number of bytes held at once above what was held at the start.
// Without AddressSanitizer there are no hooks and nothing is measured.
#ifndef OZU_FUZZ_ALLOC_METER_H
#define OZU_FUZZ_ALLOC_METER_H

#include <cstddef>

namespace ozu_fuzz {

// True when this build can measure (ASan, with gcc or clang).
bool alloc_meter_available();
// Starts measuring from zero; hooks count only while a measurement runs.
void alloc_meter_start();
// Ends the measurement; returns the peak in bytes.
std::size_t alloc_meter_stop();

}  // namespace ozu_fuzz

#endif
