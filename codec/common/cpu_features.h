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

// AVX-512 byte permutes across a whole 64-byte register (vpermb) and byte
// masks; the run-time check includes the system's support for the state.
inline bool have_avx512vbmi() {
    static const bool have =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
    return have;
}

}  // namespace ozu

#endif

#endif
