// The neighbourhood effects' row steps, compiled once per vector target by Highway.
#include "graphics/HwyConfig.h"
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "effects/NeighbourhoodKernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "effects/NeighbourhoodKernels.h"
#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace corvandel_neighbourhood {
namespace HWY_NAMESPACE {
#if HWY_TARGET != HWY_SCALAR // no table uses the one-lane target
namespace hn = hwy::HWY_NAMESPACE;

void Emboss(std::uint8_t* HWY_RESTRICT d, const std::uint8_t* HWY_RESTRICT s, std::size_t n)
{
    const hn::ScalableTag<std::uint8_t> du8;
    const std::size_t N = hn::Lanes(du8);
    const auto one = hn::Set(du8, 1);
    std::size_t i = 0;
    for (; i + N <= n; i += N) {
        const auto a = hn::LoadU(du8, d + i);
        const auto c = hn::Not(hn::LoadU(du8, s + i));
        // The byte average rounds up; taking the odd bit off makes it truncate.
        hn::StoreU(hn::Sub(hn::AverageRound(a, c), hn::And(hn::Xor(a, c), one)), du8, d + i);
    }
    for (; i < n; ++i)
        d[i] = std::uint8_t((d[i] + 255 - s[i]) >> 1);
}

void Mean4(std::uint8_t* HWY_RESTRICT out, const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* c,
           const std::uint8_t* e, std::size_t n)
{
    const hn::ScalableTag<std::uint16_t> d16;
    const hn::Rebind<std::uint8_t, decltype(d16)> d8;
    const std::size_t N = hn::Lanes(d16);
    std::size_t i = 0;
    for (; i + N <= n; i += N) {
        const auto sum = hn::Add(hn::Add(hn::PromoteTo(d16, hn::LoadU(d8, a + i)), hn::PromoteTo(d16, hn::LoadU(d8, b + i))),
                                 hn::Add(hn::PromoteTo(d16, hn::LoadU(d8, c + i)), hn::PromoteTo(d16, hn::LoadU(d8, e + i))));
        hn::StoreU(hn::DemoteTo(d8, hn::BitCast(hn::Rebind<std::int16_t, decltype(d16)>(), hn::ShiftRight<2>(sum))), d8,
                   out + i);
    }
    for (; i < n; ++i)
        out[i] = std::uint8_t((a[i] + b[i] + c[i] + e[i]) >> 2);
}

// Each byte is new_i = (s_i + new_{i-3}) div 4 with s_i = up_i + down_i + old_{i+3}. Since
// floor((p + floor(q / 4)) / 4) = floor((4p + q) / 16), lane j of a vector starting at i0 is
// new_j = (P_j + new_{i0 - 3 + j mod 3}) >> 2k with k = j div 3 + 1 and
// P_j = sum over t < k of 4^(k-1-t) s_{j-3t}: a prefix sum with stride 3 of s_j << 2(k-1),
// done in log steps, so only the three bytes before the vector carry from one to the next.
// With at most 16 lanes, P stays below 765 * 4^6 / 3.
std::size_t AntiAlias(std::uint8_t* row, const std::uint8_t* HWY_RESTRICT up, const std::uint8_t* HWY_RESTRICT down,
                      std::size_t i0, std::size_t n)
{
    const hn::ScalableTag<std::int32_t> d32;
    const hn::Rebind<std::uint8_t, decltype(d32)> d8;
    const std::size_t L = hn::Lanes(d32);
    if (L < 4 || L > 16 || n < L)
        return 0;
    alignas(64) std::int32_t lanes[16], shifts[16], from3[16], from6[16], from12[16], carry[16];
    for (std::size_t j = 0; j < L; ++j) {
        lanes[j] = std::int32_t(j);
        shifts[j] = std::int32_t(2 * (j / 3));
        from3[j] = std::int32_t(j >= 3 ? j - 3 : j);
        from6[j] = std::int32_t(j >= 6 ? j - 6 : j);
        from12[j] = std::int32_t(j >= 12 ? j - 12 : j);
        carry[j] = std::int32_t(L - 3 + j % 3);
    }
    const auto lane = hn::Load(d32, lanes);
    const auto up2 = hn::Load(d32, shifts);
    const auto down2 = hn::Add(up2, hn::Set(d32, 2));
    const auto i3 = hn::IndicesFromVec(d32, hn::Load(d32, from3));
    const auto i6 = hn::IndicesFromVec(d32, hn::Load(d32, from6));
    const auto i12 = hn::IndicesFromVec(d32, hn::Load(d32, from12));
    const auto ic = hn::IndicesFromVec(d32, hn::Load(d32, carry));
    const auto m3 = lane > hn::Set(d32, 2);
    const auto m6 = lane > hn::Set(d32, 5);
    const auto m12 = lane > hn::Set(d32, 11);
    // The previous vector's result, of which only the last three lanes are read.
    alignas(64) std::int32_t start[16] = {};
    for (int m = 0; m < 3; ++m)
        start[L - 3 + std::size_t(m)] = row[i0 - 3 + std::size_t(m)];
    auto prev = hn::Load(d32, start);
    std::size_t i = i0;
    // Whole groups of three vectors, so that the caller goes on at a pixel's first byte.
    const std::size_t end = i0 + n / (3 * L) * (3 * L);
    for (; i < end; i += L) {
        const auto s = hn::Add(hn::Add(hn::PromoteTo(d32, hn::LoadU(d8, up + i)), hn::PromoteTo(d32, hn::LoadU(d8, down + i))),
                               hn::PromoteTo(d32, hn::LoadU(d8, row + i + 3)));
        auto p = s << up2;
        p = hn::Add(p, hn::IfThenElseZero(m3, hn::TableLookupLanes(p, i3)));
        if (L > 6)
            p = hn::Add(p, hn::IfThenElseZero(m6, hn::TableLookupLanes(p, i6)));
        if (L > 12)
            p = hn::Add(p, hn::IfThenElseZero(m12, hn::TableLookupLanes(p, i12)));
        const auto v = hn::Add(p, hn::TableLookupLanes(prev, ic)) >> down2;
        hn::StoreU(hn::DemoteTo(d8, v), d8, row + i);
        prev = v;
    }
    return i - i0;
}
#endif

} // namespace HWY_NAMESPACE
} // namespace corvandel_neighbourhood
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "graphics/HwyTargets.h"

namespace {
void EmbossScalar(std::uint8_t* d, const std::uint8_t* s, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        d[i] = std::uint8_t((d[i] + 255 - s[i]) >> 1);
}

void Mean4Scalar(std::uint8_t* out, const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* c,
                 const std::uint8_t* e, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        out[i] = std::uint8_t((a[i] + b[i] + c[i] + e[i]) >> 2);
}

std::size_t AntiAliasScalar(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, std::size_t, std::size_t)
{
    return 0;
}

} // namespace

const NeighbourhoodKernels& NeighbourhoodKernelsFor(VectorTarget target)
{
    static const NeighbourhoodKernels scalar{&EmbossScalar, &Mean4Scalar, &AntiAliasScalar};
#define CORVANDEL_NEIGHBOURHOOD_CASE(T, NS)                                                                       \
    case VectorTarget::T: {                                                                                       \
        static const NeighbourhoodKernels k{&corvandel_neighbourhood::NS::Emboss, &corvandel_neighbourhood::NS::Mean4, \
                                            &corvandel_neighbourhood::NS::AntiAlias};                            \
        return k;                                                                                                 \
    }
    switch (target) {
        CORVANDEL_TARGET_CASES(CORVANDEL_NEIGHBOURHOOD_CASE)
    default:
        return scalar;
    }
#undef CORVANDEL_NEIGHBOURHOOD_CASE
}
#endif
