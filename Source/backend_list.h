// The backends of a build with several paths, widest first, each with the
// test for the processor feature it needs.  Each backend is its header,
// Source/vector_ops_NAME.h, compiled by CMake into namespace vector_ops::NAME
// with its own flags.  RGB2YCbCr takes the first whose test passes; each
// later one runs wherever an earlier one does.  The dispatch, the op tests,
// the benchmark and the fuzzers all take the paths from here.
//
// A build with one backend (the platform's own, or the portable one on
// another processor) has no list: its RGB2YCbCr is the routine itself.
#pragma once

#if defined(__x86_64__)
#define FOR_EACH_BACKEND(X)                                                                                            \
    X(avx512vbmi, __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi"))                          \
    X(avx512, __builtin_cpu_supports("avx512bw"))                                                                      \
    X(avx2, __builtin_cpu_supports("avx2"))                                                                            \
    X(ssse3, __builtin_cpu_supports("ssse3"))                                                                          \
    X(portable, true)
#elif defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#define FOR_EACH_BACKEND(X)                                                                                            \
    X(neon_rdm, getauxval(AT_HWCAP) & HWCAP_ASIMDRDM)                                                                  \
    X(neon, true)                                                                                                      \
    X(portable, true)
#endif
