// What the processor offers beyond the baseline the code is compiled for,
// asked once per process: the wide row paths use it when it is there.
#ifndef OZU_CPU_FEATURES_H
#define OZU_CPU_FEATURES_H

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define OZU_X86_SIMD 1

namespace ozu {

// SSSE3 byte shuffles (pshufb).
inline bool have_ssse3() {
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}

}  // namespace ozu

#endif

#endif
