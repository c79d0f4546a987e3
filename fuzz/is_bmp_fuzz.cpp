// is_BMP_file on the input as a file: true exactly when the file holds the
// 54 header bytes and starts with "BM"; no descriptor left open.
#include "bmp_codec.h"
#include "fuzz_check.h"
#include "fuzz_env.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = ozu_fuzz::write_scratch_file("input.bmp", data, size);
    int fd_before = ozu_fuzz::lowest_free_fd();
    bool answer = is_BMP_file(const_cast<char*>(path.c_str()));
    bool expected = size >= kHeadersSize && data[0] == 'B' && data[1] == 'M';
    OZU_FUZZ_CHECK(answer == expected, "answered %d for %zu bytes", answer, size);
    OZU_FUZZ_CHECK(ozu_fuzz::lowest_free_fd() == fd_before, "a descriptor was left open");
    return 0;
}
