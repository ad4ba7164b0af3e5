// The tone pass's row kernels, compiled once per vector target by Highway.
#include "graphics/HwyConfig.h"
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "effects/ToneKernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "effects/ToneKernels.h"
#include <cstddef>
#include <cstdint>
#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace corvandel_tone {
namespace HWY_NAMESPACE {
#if HWY_TARGET == HWY_SCALAR
// One lane gains nothing over the table loops, which the caller runs instead.
int ToneRow(const ToneRowPlan&, const std::uint8_t*, const std::uint8_t*, std::uint8_t*, int)
{
    return 0;
}
#else
namespace hn = hwy::HWY_NAMESPACE;

using D8 = hn::ScalableTag<std::uint8_t>;
using V8 = hn::Vec<D8>;
using D16 = hn::Repartition<std::int16_t, D8>;
using V16 = hn::Vec<D16>;

// table[idx] for every byte lane.
HWY_INLINE V8 Lookup(D8 d, const std::uint8_t* HWY_RESTRICT table, V8 idx)
{
#if HWY_TARGET == HWY_AVX3_DL
    (void)d;
    // Two 128-entry byte permutes, chosen by the index's top bit.
    const __m512i t0 = _mm512_loadu_si512(table), t1 = _mm512_loadu_si512(table + 64);
    const __m512i t2 = _mm512_loadu_si512(table + 128), t3 = _mm512_loadu_si512(table + 192);
    const __m512i lo = _mm512_permutex2var_epi8(t0, idx.raw, t1);
    const __m512i hi = _mm512_permutex2var_epi8(t2, idx.raw, t3);
    return V8{_mm512_mask_blend_epi8(_mm512_movepi8_mask(idx.raw), lo, hi)};
#elif HWY_TARGET == HWY_NEON && HWY_ARCH_ARM_A64
    (void)d;
    // Four 64-entry lookups; an index out of a lookup's range keeps the previous result.
    const uint8x16x4_t q0 = vld1q_u8_x4(table), q1 = vld1q_u8_x4(table + 64);
    const uint8x16x4_t q2 = vld1q_u8_x4(table + 128), q3 = vld1q_u8_x4(table + 192);
    const uint8x16_t step = vdupq_n_u8(64);
    uint8x16_t i = idx.raw;
    uint8x16_t r = vqtbl4q_u8(q0, i);
    i = vsubq_u8(i, step);
    r = vqtbx4q_u8(r, q1, i);
    i = vsubq_u8(i, step);
    r = vqtbx4q_u8(r, q2, i);
    i = vsubq_u8(i, step);
    r = vqtbx4q_u8(r, q3, i);
    return V8(r);
#else
    // Sixteen 16-entry byte shuffles. For part k the index's upper half is made 0 where it
    // is k (xor) and anything else pushed to the top bit (saturating add), which the
    // shuffle turns into 0; the low half is kept, so the parts combine by or.
    const V8 top = hn::Set(d, 0x70);
    V8 r = hn::TableLookupBytesOr0(hn::LoadDup128(d, table), hn::SaturatedAdd(idx, top));
#pragma GCC unroll 16
    for (int k = 1; k < 16; ++k) {
        const V8 part = hn::SaturatedAdd(hn::Xor(idx, hn::Set(d, std::uint8_t(16 * k))), top);
        r = hn::Or(r, hn::TableLookupBytesOr0(hn::LoadDup128(d, table + 16 * k), part));
    }
    return r;
#endif
}

#if HWY_TARGET == HWY_SSE4 || HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
#define CORVANDEL_X86_PACK 1
#endif

// Bytes to 16-bit lanes and back. On x86 the pair unpacks and packs within each 128-bit
// block, so the lanes come in another order than the bytes; every step between the two
// works lane by lane on all channels alike, and Narrow(Widen(v)) is v.
HWY_INLINE void Widen(V8 v, V16& lo, V16& hi)
{
    const D16 d16;
#ifdef CORVANDEL_X86_PACK
    const hn::Repartition<std::uint16_t, D8> du16;
    lo = hn::BitCast(d16, hn::ZipLower(du16, v, hn::Zero(D8())));
    hi = hn::BitCast(d16, hn::ZipUpper(du16, v, hn::Zero(D8())));
#else
    const hn::Half<D8> dh;
    lo = hn::PromoteTo(d16, hn::LowerHalf(dh, v));
    hi = hn::PromoteTo(d16, hn::UpperHalf(dh, v));
#endif
}

// Values 0 .. 255 (or lane masks) back to bytes, with unsigned saturation.
HWY_INLINE V8 Narrow(V16 lo, V16 hi)
{
#if HWY_TARGET == HWY_SSE4
    return V8{_mm_packus_epi16(lo.raw, hi.raw)};
#elif HWY_TARGET == HWY_AVX2
    return V8{_mm256_packus_epi16(lo.raw, hi.raw)};
#elif HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
    return V8{_mm512_packus_epi16(lo.raw, hi.raw)};
#else
    const D8 d8;
    const hn::Half<D8> dh;
    return hn::Combine(d8, hn::DemoteTo(dh, hi), hn::DemoteTo(dh, lo));
#endif
}

// mag with the sign of s (0 where s is 0, which the callers' mag also is there or s never is).
HWY_INLINE V16 WithSignOf(V16 mag, V16 s)
{
#if HWY_TARGET == HWY_SSE4
    return V16{_mm_sign_epi16(mag.raw, s.raw)};
#elif HWY_TARGET == HWY_AVX2
    return V16{_mm256_sign_epi16(mag.raw, s.raw)};
#else
    return hn::IfThenElse(s < hn::Zero(D16()), hn::Neg(mag), mag);
#endif
}

// z div 255 for 0 <= z < 65536.
HWY_INLINE V16 Div255(hn::Vec<hn::Repartition<std::uint16_t, D16>> z)
{
    const hn::Repartition<std::uint16_t, D16> du;
    return hn::BitCast(D16(), hn::ShiftRight<7>(hn::MulHigh(z, hn::Set(du, 32897))));
}

// (a * |k|) div 255 for 0 <= a <= 255, |k| <= 255.
HWY_INLINE V16 ScaledBy(V16 a, int k)
{
    const hn::Repartition<std::uint16_t, D16> du;
    return Div255(hn::Mul(hn::BitCast(du, a), hn::Set(du, std::uint16_t(k < 0 ? -k : k))));
}

// Steps 3 to 6 of one channel in 16-bit lanes: c (0 .. 255) and its noise n to the sum,
// not yet clamped (below 1024 in size). Each term is a product divided by 255 toward zero:
// its size is the quotient of the sizes, its sign the product's. The settings' vectors are
// made once per row, out of the loop.
struct Terms {
    V16 brightness, c127, c255;
    hn::Vec<hn::Repartition<std::uint16_t, D16>> contrast, lightness, darkness; // sizes
    bool hasContrast, contrastUp, hasLightness, lightnessUp, hasDarkness, darknessDown;
};

HWY_INLINE Terms MakeTerms(const ToneRowPlan& p)
{
    const D16 d16;
    const hn::Repartition<std::uint16_t, D16> du;
    auto size = [&](int k) { return hn::Set(du, std::uint16_t(k < 0 ? -k : k)); };
    return Terms{hn::Set(d16, std::int16_t(p.brightness)), hn::Set(d16, 127), hn::Set(d16, 255),
                 size(p.contrast), size(p.lightness), size(p.darkness),
                 p.contrast != 0, p.contrast > 0, p.lightness != 0, p.lightness > 0, p.darkness != 0, p.darkness > 0};
}

// (a * size) div 255 for 0 <= a <= 255.
HWY_INLINE V16 ScaledBy(V16 a, hn::Vec<hn::Repartition<std::uint16_t, D16>> size)
{
    const hn::Repartition<std::uint16_t, D16> du;
    return Div255(hn::Mul(hn::BitCast(du, a), size));
}

template <bool kNoise>
HWY_INLINE V16 Sum16(const Terms& t, V16 c, V16 n)
{
    V16 sum = hn::Add(kNoise ? hn::Add(c, n) : c, t.brightness);
    if (t.hasContrast) {
        const V16 from = hn::Sub(c, t.c127);
        const V16 term = WithSignOf(ScaledBy(hn::Abs(from), t.contrast), from);
        sum = t.contrastUp ? hn::Add(sum, term) : hn::Sub(sum, term);
    }
    if (t.hasLightness) {
        const V16 term = ScaledBy(hn::Sub(t.c255, c), t.lightness);
        sum = t.lightnessUp ? hn::Add(sum, term) : hn::Sub(sum, term);
    }
    if (t.hasDarkness) {
        const V16 term = ScaledBy(c, t.darkness);
        sum = t.darknessDown ? hn::Sub(sum, term) : hn::Add(sum, term);
    }
    return sum;
}

// The byte narrowing saturates, which is the clamp of the sum.
template <bool kNoise>
HWY_INLINE V8 Arithmetic(const Terms& t, V8 c, V8 n)
{
    V16 c0, c1, n0, n1;
    Widen(c, c0, c1);
    if (kNoise) {
        Widen(n, n0, n1);
    } else {
        n0 = n1 = hn::Zero(D16());
    }
    return Narrow(Sum16<kNoise>(t, c0, n0), Sum16<kNoise>(t, c1, n1));
}

// The per-channel steps of one channel: step 1's solarize choice is made by the caller.
template <bool kNoise>
HWY_INLINE V8 Channel(D8 d, const ToneRowPlan& p, const Terms& t, V8 c, V8 n)
{
#if HWY_TARGET != HWY_AVX3_DL
    // With the byte permutes the tables are cheaper than the arithmetic.
    if (p.arithmetic) {
        const V8 v = Arithmetic<kNoise>(t, c, n);
        return p.invertChannels ? hn::Not(v) : v;
    }
#else
    (void)t;
#endif
    if (!kNoise)
        return Lookup(d, p.direct, c);
    const V8 sum = hn::SaturatedSub(hn::SaturatedAdd(n, Lookup(d, p.pos, c)), Lookup(d, p.neg, c));
    return Lookup(d, p.split, sum);
}

// The same, ending in 16-bit lanes for the cross-channel step.
template <bool kNoise>
HWY_INLINE void ChannelWide(D8 d, const ToneRowPlan& p, const Terms& t, V8 c, V8 n, V16& lo, V16& hi)
{
    Widen(Channel<kNoise>(d, p, t, c, n), lo, hi);
}

// ((c - avg) * (T + 255)) div 255 + avg in 16-bit lanes, before the clamp that the byte
// narrowing does. With |d| = |c - avg| the quotient's size is |d| + (|d| T) div 255 for
// T >= 0 and |d| - (|d| |T| + 254) div 255 for T < 0 (a ceiling); both products stay below
// 65536, and z div 255 = (z 32897) >> 23 there. The sign is d's, as truncation toward zero
// gives.
template <bool kDown>
HWY_INLINE V16 Saturate16(V16 c, V16 avg, hn::Vec<hn::Repartition<std::uint16_t, D16>> t,
                          hn::Vec<hn::Repartition<std::uint16_t, D16>> c254)
{
    const hn::Repartition<std::uint16_t, D16> du;
    const V16 diff = hn::Sub(c, avg);
    const V16 size = hn::Abs(diff);
    const auto z = hn::Mul(hn::BitCast(du, size), t);
    const V16 mag = kDown ? hn::Sub(size, Div255(hn::Add(z, c254))) : hn::Add(size, Div255(z));
    return hn::Add(WithSignOf(mag, diff), avg);
}

// floor(sum / 3) for sums up to 765.
HWY_INLINE V16 Third(V16 sum)
{
    return hn::MulHigh(sum, hn::Set(D16(), 21846));
}

// The grey of 16-bit lanes in closed form; lanes whose decimal sum ends in one half are
// marked for the extended formula.
HWY_INLINE V16 Grey16(V16 r, V16 g, V16 b, hn::Mask<D16>& half)
{
    const D16 d16;
    const V16 n = hn::Add(hn::Add(hn::Mul(r, hn::Set(d16, 30)), hn::Mul(g, hn::Set(d16, 59))), hn::Mul(b, hn::Set(d16, 11)));
    const V16 q = hn::ShiftRight<5>(hn::MulHigh(n, hn::Set(d16, 20972))); // n div 100 for n <= 25500
    const V16 rem = hn::Sub(n, hn::Mul(q, hn::Set(d16, 100)));
    half = rem == hn::Set(d16, 50);
    return hn::Sub(q, hn::VecFromMask(d16, rem > hn::Set(d16, 50)));
}

// One instance per cross-channel step, noise and solarize, so that the loop carries no
// test of them; a copy of the settings the byte stores cannot alias keeps the rest in
// registers.
template <int kCross, bool kNoise, bool kSolar>
int ToneRowT(const ToneRowPlan& plan, const std::uint8_t* HWY_RESTRICT src, const std::uint8_t* HWY_RESTRICT noise,
             std::uint8_t* dst, int width)
{
    const ToneRowPlan p = plan;
    const Terms t = MakeTerms(p);
    const D8 d;
    const int N = int(hn::Lanes(d));
    const V8 zero = hn::Zero(d);
    int x = 0;
    if (!kSolar && kCross == ToneRowPlan::None) {
        // Every byte alone: no need to take the pixels apart.
        for (; x + N <= width; x += N) {
            for (int part = 0; part < 3; ++part) {
                const std::size_t o = std::size_t(3 * x + part * N);
                const V8 n = kNoise ? hn::LoadU(d, noise + o) : zero;
                hn::StoreU(Channel<kNoise>(d, p, t, hn::LoadU(d, src + o), n), d, dst + o);
            }
        }
        return x;
    }
    const D16 d16;
    const hn::Repartition<std::uint16_t, D16> du;
    const V16 limit = hn::Set(d16, std::int16_t(p.solarSum));
    const auto satSize = hn::Set(du, std::uint16_t(p.saturation < 0 ? -p.saturation : p.saturation));
    const auto c254 = hn::Set(du, 254);
    const bool satDown = p.saturation < 0;
    alignas(64) std::uint8_t rb[HWY_MAX_BYTES], gb[HWY_MAX_BYTES], bb[HWY_MAX_BYTES];
    alignas(64) std::uint8_t bits[HWY_MAX_BYTES / 8 + 8];
    for (; x + N <= width; x += N) {
        V8 b, g, r;
        hn::LoadInterleaved3(d, src + 3 * x, b, g, r);
        if (kSolar) {
            V16 b0, b1, g0, g1, r0, r1;
            Widen(b, b0, b1);
            Widen(g, g0, g1);
            Widen(r, r0, r1);
            const V16 m0 = hn::VecFromMask(d16, hn::Add(hn::Add(b0, g0), r0) > limit);
            const V16 m1 = hn::VecFromMask(d16, hn::Add(hn::Add(b1, g1), r1) > limit);
            // -1 lanes narrow to 0 with unsigned saturation: negate them to 1 first.
            const hn::Mask<D8> m = Narrow(hn::Neg(m0), hn::Neg(m1)) != zero;
            b = hn::IfThenElse(m, hn::Not(b), b);
            g = hn::IfThenElse(m, hn::Not(g), g);
            r = hn::IfThenElse(m, hn::Not(r), r);
        }
        V8 nb = zero, ng = zero, nr = zero;
        if (kNoise)
            hn::LoadInterleaved3(d, noise + 3 * x, nb, ng, nr);
        if (kCross == ToneRowPlan::None) {
            b = Channel<kNoise>(d, p, t, b, nb);
            g = Channel<kNoise>(d, p, t, g, ng);
            r = Channel<kNoise>(d, p, t, r, nr);
        } else {
            V16 b0, b1, g0, g1, r0, r1;
            ChannelWide<kNoise>(d, p, t, b, nb, b0, b1);
            ChannelWide<kNoise>(d, p, t, g, ng, g0, g1);
            ChannelWide<kNoise>(d, p, t, r, nr, r0, r1);
            if (kCross == ToneRowPlan::Grey) {
                hn::Mask<D16> h0, h1;
                V8 grey = Narrow(Grey16(r0, g0, b0, h0), Grey16(r1, g1, b1, h1));
                if (HWY_UNLIKELY(!hn::AllFalse(d16, hn::Or(h0, h1)))) {
                    // The few lanes whose sum ends in one half take the extended formula's
                    // decision.
                    hn::Store(Narrow(r0, r1), d, rb);
                    hn::Store(Narrow(g0, g1), d, gb);
                    hn::Store(Narrow(b0, b1), d, bb);
                    // The half lanes as bytes in pixel order (-1 lanes negated to 1 to pass the
                    // unsigned narrowing).
                    const V8 halves = Narrow(hn::Neg(hn::VecFromMask(d16, h0)), hn::Neg(hn::VecFromMask(d16, h1)));
                    std::uint64_t lanes = 0, up = 0;
                    hn::StoreMaskBits(d, halves != zero, bits);
                    std::memcpy(&lanes, bits, std::size_t((N + 7) / 8));
                    for (std::uint64_t m = lanes; m; m &= m - 1) {
                        const int i = __builtin_ctzll(m);
                        up |= std::uint64_t(GreyHalfUp(rb[i], gb[i], bb[i])) << i;
                    }
                    // The decisions go back as mask bits, stored and loaded whole: bytes put
                    // one by one into a vector would stall its load.
                    std::memcpy(bits, &up, sizeof up);
                    const hn::Mask<D8> raise = hn::LoadMaskBits(d, bits);
                    grey = hn::IfThenElse(raise, hn::Add(grey, hn::Set(d, 1)), grey);
                }
                b = g = r = grey;
            } else {
                const V16 avg0 = Third(hn::Add(hn::Add(b0, g0), r0));
                const V16 avg1 = Third(hn::Add(hn::Add(b1, g1), r1));
                if (satDown) {
                    b = Narrow(Saturate16<true>(b0, avg0, satSize, c254), Saturate16<true>(b1, avg1, satSize, c254));
                    g = Narrow(Saturate16<true>(g0, avg0, satSize, c254), Saturate16<true>(g1, avg1, satSize, c254));
                    r = Narrow(Saturate16<true>(r0, avg0, satSize, c254), Saturate16<true>(r1, avg1, satSize, c254));
                } else {
                    b = Narrow(Saturate16<false>(b0, avg0, satSize, c254), Saturate16<false>(b1, avg1, satSize, c254));
                    g = Narrow(Saturate16<false>(g0, avg0, satSize, c254), Saturate16<false>(g1, avg1, satSize, c254));
                    r = Narrow(Saturate16<false>(r0, avg0, satSize, c254), Saturate16<false>(r1, avg1, satSize, c254));
                }
            }
            if (p.invertAfter) {
                b = hn::Not(b);
                g = hn::Not(g);
                r = hn::Not(r);
            }
        }
        hn::StoreInterleaved3(b, g, r, d, dst + 3 * x);
    }
    return x;
}

template <int kCross>
int ToneRowCross(const ToneRowPlan& p, const std::uint8_t* src, const std::uint8_t* noise, std::uint8_t* dst, int width)
{
    if (noise)
        return p.solarize ? ToneRowT<kCross, true, true>(p, src, noise, dst, width)
                          : ToneRowT<kCross, true, false>(p, src, noise, dst, width);
    return p.solarize ? ToneRowT<kCross, false, true>(p, src, noise, dst, width)
                      : ToneRowT<kCross, false, false>(p, src, noise, dst, width);
}

int ToneRow(const ToneRowPlan& p, const std::uint8_t* src, const std::uint8_t* noise, std::uint8_t* dst, int width)
{
    switch (p.cross) {
    case ToneRowPlan::Grey:
        return ToneRowCross<ToneRowPlan::Grey>(p, src, noise, dst, width);
    case ToneRowPlan::Saturation:
        return ToneRowCross<ToneRowPlan::Saturation>(p, src, noise, dst, width);
    default:
        return ToneRowCross<ToneRowPlan::None>(p, src, noise, dst, width);
    }
}
#endif

} // namespace HWY_NAMESPACE
} // namespace corvandel_tone
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "graphics/HwyTargets.h"

ToneRowKernel ToneKernelFor(VectorTarget target)
{
#define CORVANDEL_TONE_CASE(T, NS) \
    case VectorTarget::T:          \
        return &corvandel_tone::NS::ToneRow;
    switch (target) {
        CORVANDEL_TARGET_CASES(CORVANDEL_TONE_CASE)
    default:
        return nullptr;
    }
#undef CORVANDEL_TONE_CASE
}
#endif
