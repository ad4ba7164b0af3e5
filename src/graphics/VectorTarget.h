#pragma once
#include <string>
#include <string_view>
#include <vector>

// The instruction sets the vector passes are compiled for, best first. Every pass gives the
// same bytes on each of them; they differ only in speed.
enum class VectorTarget {
    Avx512Vbmi, // AVX-512 with the byte permutes (Ice Lake, Zen 4 and later)
    Avx512,
    Avx2,
    Sse4,
    Neon,
    Emu128, // portable code over plain registers
    Scalar, // no vector code: the table-driven loops alone
};

// The target the vector kernels (pixel passes, colour conversion) use now: the best one this
// processor runs, no better than the cap named by CORVANDEL_SIMD (avx512, avx2, sse4, neon
// or scalar) when it is set.
VectorTarget CurrentVectorTarget();
// The targets this build and this processor can run, best first; Scalar is always last.
std::vector<VectorTarget> RunnableVectorTargets();
// Makes the passes use exactly this target (tests and benchmarks); false when it cannot run here.
bool UseVectorTarget(VectorTarget target);
// Back to the default choice (processor and CORVANDEL_SIMD).
void ResetVectorTarget();
std::string_view VectorTargetName(VectorTarget target);
