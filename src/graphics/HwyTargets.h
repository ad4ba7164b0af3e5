#pragma once
// After <hwy/highway.h>, in a kernel file's HWY_ONCE part: CORVANDEL_TARGET_CASES(F) expands
// F(target, namespace) for every vector target compiled in, to map each VectorTarget to its
// kernels.
#include "graphics/VectorTarget.h"

#if HWY_TARGETS & HWY_AVX3_DL
#define CORVANDEL_CASE_AVX3_DL(F) F(Avx512Vbmi, N_AVX3_DL)
#else
#define CORVANDEL_CASE_AVX3_DL(F)
#endif
#if HWY_TARGETS & HWY_AVX3
#define CORVANDEL_CASE_AVX3(F) F(Avx512, N_AVX3)
#else
#define CORVANDEL_CASE_AVX3(F)
#endif
#if HWY_TARGETS & HWY_AVX2
#define CORVANDEL_CASE_AVX2(F) F(Avx2, N_AVX2)
#else
#define CORVANDEL_CASE_AVX2(F)
#endif
#if HWY_TARGETS & HWY_SSE4
#define CORVANDEL_CASE_SSE4(F) F(Sse4, N_SSE4)
#else
#define CORVANDEL_CASE_SSE4(F)
#endif
#if HWY_TARGETS & HWY_NEON
#define CORVANDEL_CASE_NEON(F) F(Neon, N_NEON)
#else
#define CORVANDEL_CASE_NEON(F)
#endif
#if HWY_TARGETS & HWY_EMU128
#define CORVANDEL_CASE_EMU128(F) F(Emu128, N_EMU128)
#else
#define CORVANDEL_CASE_EMU128(F)
#endif

#define CORVANDEL_TARGET_CASES(F)                                                                          \
    CORVANDEL_CASE_AVX3_DL(F) CORVANDEL_CASE_AVX3(F) CORVANDEL_CASE_AVX2(F) CORVANDEL_CASE_SSE4(F)         \
        CORVANDEL_CASE_NEON(F) CORVANDEL_CASE_EMU128(F)
