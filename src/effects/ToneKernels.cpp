// The tone pass's row kernels, compiled once per vector target by Highway.
#include "graphics/HwyConfig.h"
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "effects/ToneKernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "effects/ToneKernels.h"
#include "graphics/ByteLookup-inl.h"
#include <cstddef>
#include <cstdint>
#include <algorithm>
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

using corvandel_simd::HWY_NAMESPACE::Lookup;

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

// mag with the sign of s (0 where s is 0, which the callers' mag also is there).
HWY_INLINE V16 WithSignOf(V16 mag, V16 s)
{
#if HWY_TARGET == HWY_SSE4
    return V16{_mm_sign_epi16(mag.raw, s.raw)};
#elif HWY_TARGET == HWY_AVX2
    return V16{_mm256_sign_epi16(mag.raw, s.raw)};
#elif HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
    return V16{_mm512_mask_sub_epi16(mag.raw, _mm512_movepi16_mask(s.raw), _mm512_setzero_si512(), mag.raw)};
#else
    return hn::IfThenElse(s < hn::Zero(D16()), hn::Neg(mag), mag);
#endif
}

using DU16 = hn::Repartition<std::uint16_t, D8>;
using VU16 = hn::Vec<DU16>;

// floor(a k / 255) for 0 <= a <= 255 and one k in 0 .. 255, in one high multiply: with
// m = ceil(65536 k / 255), a m / 65536 exceeds a k / 255 by less than 255 / 65536, below
// the 1 / 255 that separates a k / 255 from the next integer above it. m fits 16 bits for
// k < 255; k = 255 leaves a as it is.
struct Scale {
    VU16 m;
    bool whole;
};

HWY_INLINE Scale MakeScale(int k)
{
    k = k < 0 ? -k : k;
    return Scale{hn::Set(DU16(), std::uint16_t(k >= 255 ? 0 : (65536 * k + 254) / 255)), k >= 255};
}

HWY_INLINE V16 Scaled(V16 a, const Scale& s)
{
    return s.whole ? a : hn::BitCast(D16(), hn::MulHigh(hn::BitCast(DU16(), a), s.m));
}

// Steps 3 to 6 of one channel in 16-bit lanes: c (0 .. 255) and its noise n to the sum,
// not yet clamped (below 1024 in size). Each term is a product divided by 255 toward zero:
// its size is the quotient of the sizes, its sign the product's. The settings' vectors are
// made once per row, out of the loop.
struct Terms {
    V16 brightness, c127, c255;
    V8 invert; // all ones to invert the channels after these steps
    Scale contrast, lightness, darkness;
    bool hasContrast, contrastUp, hasLightness, lightnessUp, hasDarkness, darknessDown;
};

HWY_INLINE Terms MakeTerms(const ToneRowPlan& p)
{
    const D16 d16;
    return Terms{hn::Set(d16, std::int16_t(p.brightness)), hn::Set(d16, 127), hn::Set(d16, 255),
                 hn::Set(D8(), std::uint8_t(p.invertChannels ? 0xFF : 0)),
                 MakeScale(p.contrast), MakeScale(p.lightness), MakeScale(p.darkness),
                 p.contrast != 0, p.contrast > 0, p.lightness != 0, p.lightness > 0, p.darkness != 0, p.darkness > 0};
}

// How a row's channels are computed: the sliders' usual contrast and brightness in straight
// code, chosen once per group of pixels; every other case tests its terms.
enum Shape { kTables, kGeneral, kContrastUp, kContrastDown };

HWY_INLINE Shape ShapeOf(const ToneRowPlan& p)
{
#if HWY_TARGET == HWY_AVX3_DL
    // With the byte permutes the tables are cheaper than the arithmetic.
    (void)p;
    return kTables;
#else
    if (!p.arithmetic)
        return kTables;
    if (p.lightness != 0 || p.darkness != 0 || p.contrast <= -255 || p.contrast >= 255)
        return kGeneral;
    return p.contrast < 0 ? kContrastDown : kContrastUp;
#endif
}

template <bool kNoise, int kShape>
HWY_INLINE V16 Sum16(const Terms& t, V16 c, V16 n)
{
    V16 sum = hn::Add(kNoise ? hn::Add(c, n) : c, t.brightness);
    if (kShape != kGeneral) {
        const V16 from = hn::Sub(c, t.c127);
        const V16 term = WithSignOf(hn::BitCast(D16(), hn::MulHigh(hn::BitCast(DU16(), hn::Abs(from)), t.contrast.m)), from);
        return kShape == kContrastUp ? hn::Add(sum, term) : hn::Sub(sum, term);
    }
    if (t.hasContrast) {
        const V16 from = hn::Sub(c, t.c127);
        const V16 term = WithSignOf(Scaled(hn::Abs(from), t.contrast), from);
        sum = t.contrastUp ? hn::Add(sum, term) : hn::Sub(sum, term);
    }
    if (t.hasLightness) {
        const V16 term = Scaled(hn::Sub(t.c255, c), t.lightness);
        sum = t.lightnessUp ? hn::Add(sum, term) : hn::Sub(sum, term);
    }
    if (t.hasDarkness) {
        const V16 term = Scaled(c, t.darkness);
        sum = t.darknessDown ? hn::Sub(sum, term) : hn::Add(sum, term);
    }
    return sum;
}

// The per-channel steps of one channel, byte by byte whatever the layout: step 1's
// solarize choice is made by the caller. The byte narrowing saturates, which is the clamp
// of the sum.
template <bool kNoise, int kShape, bool kInvert>
HWY_INLINE V8 Channel(D8 d, const ToneRowPlan& p, const Terms& t, V8 c, V8 n)
{
    if (kShape != kTables) {
        V16 c0, c1, n0, n1;
        Widen(c, c0, c1);
        if (kNoise) {
            Widen(n, n0, n1);
        } else {
            n0 = n1 = hn::Zero(D16());
        }
        const V8 v = Narrow(Sum16<kNoise, kShape>(t, c0, n0), Sum16<kNoise, kShape>(t, c1, n1));
        return kInvert ? hn::Xor(v, t.invert) : v;
    }
    if (!kNoise)
        return Lookup(d, p.direct, c);
    const V8 sum = hn::SaturatedSub(hn::SaturatedAdd(n, Lookup(d, p.pos, c)), Lookup(d, p.neg, c));
    return Lookup(d, p.split, sum);
}

// kInvert: the channels may be inverted here, with no cross-channel step after them.
template <bool kNoise, int kShape, bool kInvert>
HWY_INLINE void Channels(D8 d, const ToneRowPlan& p, const Terms& t, V8 (&v)[3], const V8 (&n)[3])
{
    v[0] = Channel<kNoise, kShape, kInvert>(d, p, t, v[0], n[0]);
    v[1] = Channel<kNoise, kShape, kInvert>(d, p, t, v[1], n[1]);
    v[2] = Channel<kNoise, kShape, kInvert>(d, p, t, v[2], n[2]);
}

// Three vectors of consecutive bytes to 16-pixel blocks: block k of v[0], v[1], v[2] then
// holds bytes 48 k .. 48 k + 47 of the three (v[0] the first 16 of them), so that the
// 128-bit byte shuffles see whole pixels, and byte k of a vector made from the blocks
// belongs to pixel k. FromBlocks undoes it.
HWY_INLINE void ToBlocks(D8 d, V8 (&v)[3])
{
#if HWY_TARGET == HWY_AVX2
    const V8 v10 = v[0], v32 = v[1], v54 = v[2];
    v[0] = hn::ConcatUpperLower(d, v32, v10);
    v[1] = hn::ConcatLowerUpper(d, v54, v10);
    v[2] = hn::ConcatUpperLower(d, v54, v32);
#elif HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
    (void)d;
    const V8 v3210 = v[0], v7654 = v[1], vba98 = v[2];
    const V8 v5421 = hn::detail::Shuffle128<_MM_PERM_BACB>(v3210, v7654);
    const V8 va976 = hn::detail::Shuffle128<_MM_PERM_CBDC>(v7654, vba98);
    v[0] = hn::detail::Shuffle128<_MM_PERM_CADA>(v3210, va976);
    v[1] = hn::detail::Shuffle128<_MM_PERM_DBCA>(v5421, va976);
    v[2] = hn::detail::Shuffle128<_MM_PERM_DADB>(v5421, vba98);
#else
    static_assert(HWY_MAX_BYTES == 16, "one block per vector");
    (void)d;
    (void)v;
#endif
}

HWY_INLINE void FromBlocks(D8 d, V8 (&v)[3])
{
#if HWY_TARGET == HWY_AVX2
    const V8 i = v[0], j = v[1], k = v[2];
    v[0] = hn::ConcatLowerLower(d, j, i);
    v[1] = hn::ConcatUpperLower(d, i, k);
    v[2] = hn::ConcatUpperUpper(d, k, j);
#elif HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
    (void)d;
    const V8 i = v[0], j = v[1], k = v[2];
    const V8 j2_j0_i2_i0 = hn::detail::Shuffle128<_MM_PERM_CACA>(i, j);
    const V8 i3_i1_k2_k0 = hn::detail::Shuffle128<_MM_PERM_DBCA>(k, i);
    const V8 j3_j1_k3_k1 = hn::detail::Shuffle128<_MM_PERM_DBDB>(k, j);
    v[0] = hn::detail::Shuffle128<_MM_PERM_CACA>(j2_j0_i2_i0, i3_i1_k2_k0);
    v[1] = hn::detail::Shuffle128<_MM_PERM_DBAC>(j3_j1_k3_k1, j2_j0_i2_i0);
    v[2] = hn::detail::Shuffle128<_MM_PERM_BDDB>(i3_i1_k2_k0, j3_j1_k3_k1);
#else
    (void)d;
    (void)v;
#endif
}

// Byte shuffle controls over a 48-byte block of 16 pixels held in three 16-byte parts:
// Pick(want, part) takes, for each of 16 lanes, the block byte want(lane) where that byte
// lies in the part, and zero elsewhere (and for want < 0).
struct Control {
    alignas(16) std::uint8_t b[16];
};

template <class Want>
constexpr Control Pick(Want want, int part)
{
    Control c{};
    for (int i = 0; i < 16; ++i) {
        const int w = want(i) - 16 * part;
        c.b[i] = std::uint8_t(w >= 0 && w < 16 ? w : 0x80);
    }
    return c;
}

// Channel ch of pixels 8 h .. 8 h + 7 as 16-bit lanes, from parts h and h + 1.
template <int kCh, int kHalf>
constexpr Control kChannel[2] = {
    Pick([](int i) { return i & 1 ? -1 : 24 * kHalf + 3 * (i / 2) + kCh; }, kHalf),
    Pick([](int i) { return i & 1 ? -1 : 24 * kHalf + 3 * (i / 2) + kCh; }, kHalf + 1)};
// Blue and green of pixels 8 h .. 8 h + 7 as byte pairs.
template <int kHalf>
constexpr Control kBlueGreen[2] = {Pick([](int i) { return 24 * kHalf + 3 * (i / 2) + (i & 1); }, kHalf),
                                   Pick([](int i) { return 24 * kHalf + 3 * (i / 2) + (i & 1); }, kHalf + 1)};
// Part j of the block from one byte per pixel, for channel ch (kAll: for all three).
constexpr int kAll = 3;
template <int kPart, int kCh>
constexpr Control kPut = Pick(
    [](int i) {
        const int at = 16 * kPart + i;
        return kCh == kAll || at % 3 == kCh ? at / 3 : -1;
    },
    0);

HWY_INLINE V8 Shuffle(D8 d, V8 v, const Control& c)
{
    return hn::TableLookupBytesOr0(v, hn::LoadDup128(d, c.b));
}

template <int kCh, int kHalf>
HWY_INLINE V16 ChannelLanes(D8 d, const V8 (&v)[3])
{
    const auto& c = kChannel<kCh, kHalf>;
    return hn::BitCast(D16(), hn::Or(Shuffle(d, v[kHalf], c[0]), Shuffle(d, v[kHalf + 1], c[1])));
}

// One byte per pixel (pixel order) to the three parts of its blocks.
HWY_INLINE void Spread(D8 d, V8 one, V8 (&v)[3])
{
    v[0] = Shuffle(d, one, kPut<0, kAll>);
    v[1] = Shuffle(d, one, kPut<1, kAll>);
    v[2] = Shuffle(d, one, kPut<2, kAll>);
}

// Three channel vectors (pixel order) to the parts of their blocks.
HWY_INLINE void Interleave(D8 d, V8 b, V8 g, V8 r, V8 (&v)[3])
{
    v[0] = hn::Or(hn::Or(Shuffle(d, b, kPut<0, 0>), Shuffle(d, g, kPut<0, 1>)), Shuffle(d, r, kPut<0, 2>));
    v[1] = hn::Or(hn::Or(Shuffle(d, b, kPut<1, 0>), Shuffle(d, g, kPut<1, 1>)), Shuffle(d, r, kPut<1, 2>));
    v[2] = hn::Or(hn::Or(Shuffle(d, b, kPut<2, 0>), Shuffle(d, g, kPut<2, 1>)), Shuffle(d, r, kPut<2, 2>));
}

// Lane masks (0 or -1 in 16-bit lanes) to byte masks.
HWY_INLINE V8 NarrowMask(V16 lo, V16 hi)
{
#if HWY_TARGET == HWY_SSE4
    return V8{_mm_packs_epi16(lo.raw, hi.raw)};
#elif HWY_TARGET == HWY_AVX2
    return V8{_mm256_packs_epi16(lo.raw, hi.raw)};
#elif HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
    return V8{_mm512_packs_epi16(lo.raw, hi.raw)};
#else
    const D8 d;
    return hn::VecFromMask(d, Narrow(hn::Neg(lo), hn::Neg(hi)) != hn::Zero(d));
#endif
}

// Pairs of bytes (u, v) in 16-bit lanes to w0 u + w1 v, for sums within 16 bits.
HWY_INLINE V16 MulPairs(V8 pairs, std::int8_t w0, std::int8_t w1)
{
    const D8 d;
    const V8 w = hn::BitCast(d, hn::Set(D16(), std::int16_t(std::uint8_t(w0) | std::uint8_t(w1) << 8)));
#if HWY_TARGET == HWY_SSE4
    return V16{_mm_maddubs_epi16(pairs.raw, w.raw)};
#elif HWY_TARGET == HWY_AVX2
    return V16{_mm256_maddubs_epi16(pairs.raw, w.raw)};
#elif HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
    return V16{_mm512_maddubs_epi16(pairs.raw, w.raw)};
#else
    (void)w;
    const V16 p = hn::BitCast(D16(), pairs);
    const V16 lo = hn::And(p, hn::Set(D16(), 0xFF)), hi = hn::BitCast(D16(), hn::ShiftRight<8>(hn::BitCast(DU16(), p)));
    return hn::Add(hn::Mul(lo, hn::Set(D16(), w0)), hn::Mul(hi, hn::Set(D16(), w1)));
#endif
}

// Step 1's solarize choice on blocks: every byte of a pixel whose b + g + r exceeds the limit
// is inverted.
HWY_INLINE void SolarizeBlocks(D8 d, V16 limit, V8 (&v)[3])
{
    const V16 s0 = hn::Add(hn::Add(ChannelLanes<0, 0>(d, v), ChannelLanes<1, 0>(d, v)), ChannelLanes<2, 0>(d, v));
    const V16 s1 = hn::Add(hn::Add(ChannelLanes<0, 1>(d, v), ChannelLanes<1, 1>(d, v)), ChannelLanes<2, 1>(d, v));
    const V8 m = NarrowMask(hn::VecFromMask(D16(), s0 > limit), hn::VecFromMask(D16(), s1 > limit));
    V8 flip[3];
    Spread(d, m, flip);
    #pragma GCC unroll 3
    for (int j = 0; j < 3; ++j)
        v[j] = hn::Xor(v[j], flip[j]);
}

// Step 8's saturation on blocks: ((c - avg) (T + 255)) div 255 + avg, clamped. With d = c - avg
// that is c + sign(d) (|d| T) div 255 for T > 0 (d (T + 255) / 255 being d + d T / 255; for
// T = 255, c + d), and avg + sign(d) (|d| (255 - |T|)) div 255 for T < 0; the byte narrowing
// clamps.
enum SatKind { kSatUp, kSatDown, kSatDouble };

template <int kKind>
HWY_INLINE void SaturateBlocks(D8 d, const Scale& k, V8 (&v)[3])
{
    V16 c[3][2] = {{ChannelLanes<0, 0>(d, v), ChannelLanes<0, 1>(d, v)},
                   {ChannelLanes<1, 0>(d, v), ChannelLanes<1, 1>(d, v)},
                   {ChannelLanes<2, 0>(d, v), ChannelLanes<2, 1>(d, v)}};
    const V16 third = hn::Set(D16(), 21846); // floor(s / 3) = (s 21846) >> 16 for s <= 765
    const V16 avg[2] = {hn::MulHigh(hn::Add(hn::Add(c[0][0], c[1][0]), c[2][0]), third),
                        hn::MulHigh(hn::Add(hn::Add(c[0][1], c[1][1]), c[2][1]), third)};
    V8 out[3];
#pragma GCC unroll 3
    for (int ch = 0; ch < 3; ++ch) {
        V16 o[2];
#pragma GCC unroll 3
        for (int h = 0; h < 2; ++h) {
            const V16 diff = hn::Sub(c[ch][h], avg[h]);
            if (kKind == kSatDouble) {
                o[h] = hn::Add(c[ch][h], diff);
            } else {
                const V16 mag = hn::BitCast(D16(), hn::MulHigh(hn::BitCast(DU16(), hn::Abs(diff)), k.m));
                o[h] = hn::Add(kKind == kSatDown ? avg[h] : c[ch][h], WithSignOf(mag, diff));
            }
        }
        out[ch] = Narrow(o[0], o[1]);
    }
    Interleave(d, out[0], out[1], out[2], v);
}

// Step 8's grey on blocks: round(n / 100) with n = 30 R + 59 G + 11 B, half up, as
// floor((n + 50) / 100); where n ends in exactly 50 the extended formula's own rounding
// decides, one pixel at a time (about one pixel in a hundred). rgbOf(i, rgb) gives pixel i's
// channels after the per-channel steps, worked out again from the source: reading them back
// out of the vectors would stall on the stores.
template <class RgbOf>
HWY_INLINE V8 GreyBlocks(D8 d, const V8 (&v)[3], const std::uint8_t* table, const RgbOf& rgbOf)
{
    const D16 d16;
    V16 q[2];
    hn::Mask<D16> half[2];
#pragma GCC unroll 3
    for (int h = 0; h < 2; ++h) {
        const V8 bg = h ? hn::Or(Shuffle(d, v[1], kBlueGreen<1>[0]), Shuffle(d, v[2], kBlueGreen<1>[1]))
                        : hn::Or(Shuffle(d, v[0], kBlueGreen<0>[0]), Shuffle(d, v[1], kBlueGreen<0>[1]));
        const V16 r = h ? ChannelLanes<2, 1>(d, v) : ChannelLanes<2, 0>(d, v);
        const V16 n50 = hn::Add(hn::Add(MulPairs(bg, 11, 59), MulPairs(hn::BitCast(d, r), 30, 0)), hn::Set(d16, 50));
        // x div 100 = (x 20972) >> 21 for x below 43000.
        q[h] = hn::ShiftRight<5>(hn::MulHigh(n50, hn::Set(d16, 20972)));
        half[h] = hn::Mul(q[h], hn::Set(d16, 100)) == n50;
    }
    V8 grey = Narrow(q[0], q[1]);
    if (HWY_UNLIKELY(!hn::AllFalse(d16, hn::Or(half[0], half[1])))) {
        alignas(64) std::uint8_t bits[HWY_MAX_BYTES / 8 + 8] = {};
        const int n = int(hn::Lanes(d));
        std::uint64_t lanes = 0, down = 0;
        hn::StoreMaskBits(d, hn::MaskFromVec(NarrowMask(hn::VecFromMask(d16, half[0]), hn::VecFromMask(d16, half[1]))), bits);
        std::memcpy(&lanes, bits, std::size_t((n + 7) / 8));
        for (std::uint64_t m = lanes; m; m &= m - 1) {
            const int i = __builtin_ctzll(m);
            int rgb[3];
            rgbOf(i, rgb);
            if (!GreyHalfUp(table, rgb[0], rgb[1], rgb[2]))
                down |= std::uint64_t(1) << i;
        }
        // The decisions go back as mask bits, stored and loaded whole.
        std::memcpy(bits, &down, sizeof down);
        grey = hn::IfThenElse(hn::LoadMaskBits(d, bits), hn::Sub(grey, hn::Set(d, 1)), grey);
    }
    return grey;
}

// One instance per cross-channel step, noise, solarize and store kind, so that the loop
// carries no test of them; a copy of the settings the byte stores cannot alias keeps the
// rest in registers.
template <int kCross, bool kNoise, bool kSolar, bool kStream>
int ToneRowT(const ToneRowPlan& plan, const std::uint8_t* HWY_RESTRICT src, const std::uint8_t* HWY_RESTRICT noise,
             std::uint8_t* dst, int width)
{
    const ToneRowPlan p = plan;
    const Terms t = MakeTerms(p);
    const Shape shape = ShapeOf(p);
    const D8 d;
    const int N = int(hn::Lanes(d));
    const V8 zero = hn::Zero(d);
    const V16 limit = hn::Set(D16(), std::int16_t(p.solarSum));
    const Scale sat = MakeScale(p.saturation < 0 ? 255 + p.saturation : p.saturation);
    const SatKind satKind = p.saturation < 0 ? kSatDown : (sat.whole ? kSatDouble : kSatUp);
    // Without solarize or a cross-channel step every byte goes alone, in any layout.
    constexpr bool kBlocks = kSolar || kCross != ToneRowPlan::None;
    int x = 0;
    for (; x + N <= width; x += N) {
        const std::size_t o = std::size_t(3 * x);
        V8 v[3] = {hn::LoadU(d, src + o), hn::LoadU(d, src + o + N), hn::LoadU(d, src + o + 2 * N)};
        V8 n[3] = {zero, zero, zero};
        if (kNoise) {
            n[0] = hn::LoadU(d, noise + o);
            n[1] = hn::LoadU(d, noise + o + N);
            n[2] = hn::LoadU(d, noise + o + 2 * N);
        }
        if (kSolar) {
            ToBlocks(d, v);
            if (kNoise)
                ToBlocks(d, n);
            SolarizeBlocks(d, limit, v);
        }
        switch (shape) {
        case kContrastUp:
            Channels<kNoise, kContrastUp, kCross == ToneRowPlan::None>(d, p, t, v, n);
            break;
        case kContrastDown:
            Channels<kNoise, kContrastDown, kCross == ToneRowPlan::None>(d, p, t, v, n);
            break;
        case kGeneral:
            Channels<kNoise, kGeneral, kCross == ToneRowPlan::None>(d, p, t, v, n);
            break;
        default:
            Channels<kNoise, kTables, kCross == ToneRowPlan::None>(d, p, t, v, n);
            break;
        }
        if (kCross != ToneRowPlan::None) {
            if (!kSolar)
                ToBlocks(d, v);
            if (kCross == ToneRowPlan::Grey) {
                const auto rgbOf = [&](int i, int (&rgb)[3]) {
                    const std::size_t at = o + std::size_t(3 * i);
                    int c[3] = {src[at], src[at + 1], src[at + 2]};
                    if (kSolar && c[0] + c[1] + c[2] > p.solarSum)
                        for (int& e : c)
                            e = 255 - e;
                    for (int k = 0; k < 3; ++k) {
                        if (kNoise) {
                            const int sum = std::min(255, noise[at + std::size_t(k)] + p.pos[c[k]]);
                            c[k] = p.split[std::max(0, sum - p.neg[c[k]])];
                        } else {
                            c[k] = p.direct[c[k]];
                        }
                    }
                    rgb[0] = c[2];
                    rgb[1] = c[1];
                    rgb[2] = c[0];
                };
                V8 grey = GreyBlocks(d, v, p.greyHalfUp, rgbOf);
                if (p.invertAfter)
                    grey = hn::Not(grey);
                Spread(d, grey, v);
            } else {
                if (satKind == kSatUp)
                    SaturateBlocks<kSatUp>(d, sat, v);
                else if (satKind == kSatDown)
                    SaturateBlocks<kSatDown>(d, sat, v);
                else
                    SaturateBlocks<kSatDouble>(d, sat, v);
                if (p.invertAfter) {
                    v[0] = hn::Not(v[0]);
                    v[1] = hn::Not(v[1]);
                    v[2] = hn::Not(v[2]);
                }
            }
        }
        if (kBlocks)
            FromBlocks(d, v);
#pragma GCC unroll 3
        for (int j = 0; j < 3; ++j) {
            if (kStream)
                hn::Stream(v[j], d, dst + o + std::size_t(j * N));
            else
                hn::StoreU(v[j], d, dst + o + std::size_t(j * N));
        }
    }
    return x;
}

template <int kCross, bool kStream>
int ToneRowCross(const ToneRowPlan& p, const std::uint8_t* src, const std::uint8_t* noise, std::uint8_t* dst, int width)
{
    if (noise)
        return p.solarize ? ToneRowT<kCross, true, true, kStream>(p, src, noise, dst, width)
                          : ToneRowT<kCross, true, false, kStream>(p, src, noise, dst, width);
    return p.solarize ? ToneRowT<kCross, false, true, kStream>(p, src, noise, dst, width)
                      : ToneRowT<kCross, false, false, kStream>(p, src, noise, dst, width);
}

template <bool kStream>
int ToneRowStore(const ToneRowPlan& p, const std::uint8_t* src, const std::uint8_t* noise, std::uint8_t* dst, int width)
{
    switch (p.cross) {
    case ToneRowPlan::Grey:
        return ToneRowCross<ToneRowPlan::Grey, kStream>(p, src, noise, dst, width);
    case ToneRowPlan::Saturation:
        return ToneRowCross<ToneRowPlan::Saturation, kStream>(p, src, noise, dst, width);
    default:
        return ToneRowCross<ToneRowPlan::None, kStream>(p, src, noise, dst, width);
    }
}

int ToneRow(const ToneRowPlan& p, const std::uint8_t* src, const std::uint8_t* noise, std::uint8_t* dst, int width)
{
    return p.stream ? ToneRowStore<true>(p, src, noise, dst, width) : ToneRowStore<false>(p, src, noise, dst, width);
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
