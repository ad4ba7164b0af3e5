#include "graphics/VectorTarget.h"
#include "graphics/HwyConfig.h"
#include <hwy/highway.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
struct TargetInfo {
    VectorTarget target;
    const char* name;
    std::int64_t hwyBit; // 0: needs no vector unit
};

constexpr TargetInfo kTargets[] = {
    {VectorTarget::Avx512Vbmi, "avx512-vbmi", HWY_AVX3_DL},
    {VectorTarget::Avx512, "avx512", HWY_AVX3},
    {VectorTarget::Avx2, "avx2", HWY_AVX2},
    {VectorTarget::Sse4, "sse4", HWY_SSE4},
    {VectorTarget::Neon, "neon", HWY_NEON},
    {VectorTarget::Emu128, "emu128", HWY_EMU128},
    {VectorTarget::Scalar, "scalar", 0},
};

// The kernels' files include the same configuration, so they are compiled for these.
constexpr std::int64_t kCompiled = HWY_TARGETS;

bool Runs(const TargetInfo& t)
{
    if (t.hwyBit == 0)
        return true;
    return (hwy::SupportedTargets() & t.hwyBit & kCompiled) != 0;
}

// A cap names the weakest target allowed at the top: "avx512" allows both AVX-512 kinds.
VectorTarget DefaultTarget()
{
    int first = 0;
    if (const char* cap = std::getenv("CORVANDEL_SIMD"); cap && *cap) {
        int found = -1;
        for (int i = 0; i < int(std::size(kTargets)); ++i)
            if (std::strcmp(cap, kTargets[i].name) == 0)
                found = i;
        if (std::strcmp(cap, "avx512") == 0)
            found = 0;
        if (found < 0)
            std::fprintf(stderr, "CORVANDEL_SIMD : cible inconnue « %s » (avx512, avx2, sse4, neon ou scalar), ignorée\n", cap);
        else
            first = found;
    }
    for (int i = first; i < int(std::size(kTargets)); ++i)
        if (Runs(kTargets[i]))
            return kTargets[i].target;
    return VectorTarget::Scalar;
}

std::atomic<int> gForced{-1};
} // namespace

VectorTarget CurrentVectorTarget()
{
    const int forced = gForced.load(std::memory_order_relaxed);
    if (forced >= 0)
        return VectorTarget(forced);
    static const VectorTarget chosen = DefaultTarget();
    return chosen;
}

std::vector<VectorTarget> RunnableVectorTargets()
{
    std::vector<VectorTarget> out;
    for (const auto& t : kTargets)
        if (Runs(t))
            out.push_back(t.target);
    return out;
}

bool UseVectorTarget(VectorTarget target)
{
    const auto runnable = RunnableVectorTargets();
    if (std::find(runnable.begin(), runnable.end(), target) == runnable.end())
        return false;
    gForced.store(int(target), std::memory_order_relaxed);
    return true;
}

void ResetVectorTarget()
{
    gForced.store(-1, std::memory_order_relaxed);
}

std::string_view VectorTargetName(VectorTarget target)
{
    for (const auto& t : kTargets)
        if (t.target == target)
            return t.name;
    return "?";
}
