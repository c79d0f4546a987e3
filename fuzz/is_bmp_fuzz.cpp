// is_BMP_file on the input as a file: for a "BM" file, true exactly when the
// information header has a size some format has (12, or 16 and more) and
// lies inside the file; for a "BA" bitmap array, true only when some "BM"
// bitmap of it passes that test; false for anything else. No descriptor
// left open.
#include "bmp_codec.h"
#include "fuzz_check.h"
#include "fuzz_env.h"

#include <cstdint>
#include <string>

namespace {

uint32_t field32(const uint8_t* data, std::size_t at) {
    return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
           uint32_t(data[at + 3]) << 24;
}

// A "BM" bitmap whose file header starts at `base`.
bool bitmap_at(const uint8_t* data, std::size_t size, uint64_t base) {
    if (base + 18 > size || data[base] != 'B' || data[base + 1] != 'M') return false;
    const uint64_t header = field32(data, base + 14);
    return (header == 12 || header >= 16) && base + 14 + header <= size;
}

// Some entry of the array holds a "BM" bitmap: entries are met in order of
// their offsets, each beyond the one before.
bool array_has_bitmap(const uint8_t* data, std::size_t size) {
    uint64_t entry = 0;
    for (int n = 0; n < 64; ++n) {
        if (entry + 16 > size || data[entry] != 'B' || data[entry + 1] != 'A') return false;
        if (data[entry + 14] == 'B' && data[entry + 15] == 'M') return bitmap_at(data, size, entry + 14);
        const uint64_t next = field32(data, entry + 6);
        if (next <= entry || next >= size) return false;
        entry = next;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = ozu_fuzz::write_scratch_file("input.bmp", data, size);
    int fd_before = ozu_fuzz::lowest_free_fd();
    bool answer = is_BMP_file(const_cast<char*>(path.c_str()));
    bool expected = size >= 2 && data[1] == 'A' ? array_has_bitmap(data, size) : bitmap_at(data, size, 0);
    OZU_FUZZ_CHECK(answer == expected, "answered %d for %zu bytes", answer, size);
    OZU_FUZZ_CHECK(ozu_fuzz::lowest_free_fd() == fd_before, "a descriptor was left open");
    return 0;
}
