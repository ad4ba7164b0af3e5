// The matrix/TRC conversion's row kernel, compiled once per vector target by Highway; the
// caller picks one by VectorTarget, as the tone kernels are picked.
#include "graphics/HwyConfig.h"
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "graphics/color/MatrixShaperKernel.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "graphics/color/MatrixShaperKernel.h"
#include <algorithm>
#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace corvandel_colour {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Full vectors of 32-bit lanes, and bytes as many as those lanes.
using DF = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<DF>;
using DU = hn::RebindToUnsigned<DF>;
using D8 = hn::Rebind<std::uint8_t, DF>;

HWY_INLINE void Pixels(const MatrixShaper& m, std::uint8_t* HWY_RESTRICT p)
{
    const DF df;
    const DI di;
    const D8 d8;
    hn::Vec<D8> b8, g8, r8;
    hn::LoadInterleaved3(d8, p, b8, g8, r8);
    const auto r = hn::GatherIndex(df, m.linear[0], hn::BitCast(di, hn::PromoteTo(DU(), r8)));
    const auto g = hn::GatherIndex(df, m.linear[1], hn::BitCast(di, hn::PromoteTo(DU(), g8)));
    const auto b = hn::GatherIndex(df, m.linear[2], hn::BitCast(di, hn::PromoteTo(DU(), b8)));
    const auto* encode = reinterpret_cast<const std::int32_t*>(m.encode);
    const auto top = hn::Set(di, MatrixShaper::kEncodeSteps);
    const auto half = hn::Set(df, 0.5f);
    const auto mask = hn::Set(di, 0xFF);
    hn::Vec<D8> out[3];
    for (int c = 0; c < 3; ++c) {
        const auto v = hn::MulAdd(hn::Set(df, m.matrix[c][0]), r,
                                  hn::MulAdd(hn::Set(df, m.matrix[c][1]), g, hn::MulAdd(hn::Set(df, m.matrix[c][2]), b, half)));
        // Rounded half up, as lcms2's (sum + 0x2000) >> 14, then clipped to 0..1.
        const auto i = hn::Min(hn::Max(hn::ConvertTo(di, hn::Floor(v)), hn::Zero(di)), top);
        // One byte per step: each lane reads four bytes at its step and keeps the first.
        out[c] = hn::DemoteTo(d8, hn::And(hn::GatherOffset(di, encode, i), mask));
    }
    hn::StoreInterleaved3(out[2], out[1], out[0], d8, p);
}

void ConvertRow(const MatrixShaper& m, std::uint8_t* bgr, int width)
{
    const std::size_t n = hn::Lanes(DF());
    std::size_t x = 0;
    const std::size_t w = std::size_t(std::max(0, width));
    for (; x + n <= w; x += n)
        Pixels(m, bgr + 3 * x);
    if (x < w) {
        // The last pixels through the same code, so that every pixel gets the same bytes.
        std::uint8_t tail[3 * HWY_MAX_BYTES / sizeof(std::int32_t)] = {};
        std::memcpy(tail, bgr + 3 * x, 3 * (w - x));
        Pixels(m, tail);
        std::memcpy(bgr + 3 * x, tail, 3 * (w - x));
    }
}

} // namespace HWY_NAMESPACE
} // namespace corvandel_colour
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "graphics/HwyTargets.h"

MatrixShaperRowKernel MatrixShaperKernelFor(VectorTarget target)
{
#define CORVANDEL_COLOUR_CASE(T, NS) \
    case VectorTarget::T:            \
        return &corvandel_colour::NS::ConvertRow;
    switch (target) {
        CORVANDEL_TARGET_CASES(CORVANDEL_COLOUR_CASE)
    default:
        return nullptr;
    }
#undef CORVANDEL_COLOUR_CASE
}
#endif
