// Checks inside fuzz targets: a broken property aborts, which libFuzzer and
// the replay program both report as a crash with the message first.
#ifndef OZU_FUZZ_CHECK_H
#define OZU_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

namespace ozu_fuzz {
// The standard error stream as it was at load: libFuzzer's -close_fd_mask=2
// silences the codec's own reports later, not these.
FILE* report_stream();
}  // namespace ozu_fuzz

#define OZU_FUZZ_CHECK(cond, ...)                                                      \
    do {                                                                               \
        if (!(cond)) {                                                                 \
            FILE* out = ozu_fuzz::report_stream();                                     \
            std::fprintf(out, "%s:%d: check failed: %s: ", __FILE__, __LINE__, #cond); \
            std::fprintf(out, __VA_ARGS__);                                            \
            std::fprintf(out, "\n");                                                   \
            std::fflush(out);                                                          \
            std::abort();                                                              \
        }                                                                              \
    } while (0)

#endif
