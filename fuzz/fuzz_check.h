// Checks inside fuzz targets: a broken property aborts, which libFuzzer and
// the replay program both report as a crash with the message first.
#ifndef OZU_FUZZ_CHECK_H
#define OZU_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

#define OZU_FUZZ_CHECK(cond, ...)                                                   \
    do {                                                                           \
        if (!(cond)) {                                                             \
            std::fprintf(stderr, "%s:%d: check failed: %s: ", __FILE__, __LINE__, #cond); \
            std::fprintf(stderr, __VA_ARGS__);                                     \
            std::fprintf(stderr, "\n");                                            \
            std::abort();                                                          \
        }                                                                          \
    } while (0)

#endif
