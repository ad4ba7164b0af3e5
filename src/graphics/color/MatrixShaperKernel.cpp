// The matrix/TRC conversion's row kernel, compiled once per vector target by Highway; the
// caller picks one by VectorTarget, as the tone kernels are picked.
#include "graphics/HwyConfig.h"
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "graphics/color/MatrixShaperKernel.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "graphics/ByteLookup-inl.h"
#include "graphics/color/MatrixShaperKernel.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#if HWY_ONCE
namespace corvandel_colour {
std::atomic<bool> gGathersOnly{false};
} // namespace corvandel_colour
#endif

HWY_BEFORE_NAMESPACE();
namespace corvandel_colour {
extern std::atomic<bool> gGathersOnly;
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Full vectors of 32-bit lanes, and bytes as many as those lanes.
using DF = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<DF>;
using DU = hn::RebindToUnsigned<DF>;
using D8 = hn::Rebind<std::uint8_t, DF>;

using VF = hn::Vec<DF>;
using VI = hn::Vec<DI>;

// Output channel c's encode step for linear red, green, blue.
HWY_INLINE VI StepOf(const MatrixShaper& m, int c, VF r, VF g, VF b)
{
    const DF df;
    const DI di;
    const auto v = hn::MulAdd(hn::Set(df, m.matrix[c][0]), r,
                              hn::MulAdd(hn::Set(df, m.matrix[c][1]), g, hn::MulAdd(hn::Set(df, m.matrix[c][2]), b, hn::Set(df, 0.5f))));
    // Rounded half up, as lcms2's (sum + 0x2000) >> 14, then clipped to 0..1.
    return hn::Min(hn::Max(hn::ConvertTo(di, hn::Floor(v)), hn::Zero(di)), hn::Set(di, MatrixShaper::kEncodeSteps));
}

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
    const auto mask = hn::Set(di, 0xFF);
    hn::Vec<D8> out[3];
    for (int c = 0; c < 3; ++c) {
        const VI i = StepOf(m, c, r, g, b);
        // One byte per step: each lane reads four bytes at its step and keeps the first.
        out[c] = hn::DemoteTo(d8, hn::And(hn::GatherOffset(di, encode, i), mask));
    }
    hn::StoreInterleaved3(out[2], out[1], out[0], d8, p);
}

#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
// Output channel c's step for 16 lanes of linear red, green, blue: the operations of Pixels.
HWY_INLINE __m512i Step(const MatrixShaper& m, int c, const __m512 (&lin)[3])
{
    const __m512 v = _mm512_fmadd_ps(_mm512_set1_ps(m.matrix[c][0]), lin[0],
                                     _mm512_fmadd_ps(_mm512_set1_ps(m.matrix[c][1]), lin[1],
                                                     _mm512_fmadd_ps(_mm512_set1_ps(m.matrix[c][2]), lin[2], _mm512_set1_ps(0.5f))));
    // The sums are far inside 32 bits: converting rounded down is Floor then the conversion.
    const __m512i i = _mm512_cvt_roundps_epi32(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    return _mm512_min_epi32(_mm512_max_epi32(i, _mm512_setzero_si512()), _mm512_set1_epi32(MatrixShaper::kEncodeSteps));
}

// The encode curve's byte for 16 steps, the table's or one below (see encodeCurve).
HWY_INLINE __m512i Estimate(const MatrixShaper& m, __m512i i)
{
    const __m512 x = _mm512_cvtepi32_ps(i);
    const __m512i slot = _mm512_srli_epi32(_mm512_castps_si512(x), 23);
    const __m512 c0 = _mm512_permutexvar_ps(slot, _mm512_load_ps(m.encodeCurve[0]));
    const __m512 c1 = _mm512_permutexvar_ps(slot, _mm512_load_ps(m.encodeCurve[1]));
    const __m512 c2 = _mm512_permutexvar_ps(slot, _mm512_load_ps(m.encodeCurve[2]));
    return _mm512_cvttps_epi32(_mm512_fmadd_ps(_mm512_fmadd_ps(c2, x, c1), x, c0));
}
#endif

#if HWY_TARGET == HWY_AVX3_DL
// table[idx] for 64 byte lanes of a 256-entry table: two 128-entry byte permutes, chosen by
// the index's top bit (high).
HWY_INLINE __m512i Lookup256(const std::uint8_t* HWY_RESTRICT table, __m512i idx, __mmask64 high)
{
    const __m512i lo = _mm512_permutex2var_epi8(_mm512_load_si512(table), idx, _mm512_load_si512(table + 64));
    const __m512i hi = _mm512_permutex2var_epi8(_mm512_load_si512(table + 128), idx, _mm512_load_si512(table + 192));
    return _mm512_mask_blend_epi8(high, lo, hi);
}

// Byte-permute indices: pick[q] takes bytes 16 q + j of two vectors lo, hi to 32-bit lane
// j as lo | hi << 8 (bytes 2 and 3 are cleared by a mask); first takes byte 0 of each
// 32-bit lane of two vectors, 32 bytes, twice over.
struct Picks {
    std::uint8_t pick[4][64], first[64];
};
constexpr Picks MakePicks()
{
    Picks t{};
    for (int q = 0; q < 4; ++q)
        for (int j = 0; j < 16; ++j) {
            t.pick[q][4 * j] = std::uint8_t(16 * q + j);
            t.pick[q][4 * j + 1] = std::uint8_t(64 + 16 * q + j);
        }
    for (int n = 0; n < 64; ++n)
        t.first[n] = std::uint8_t(4 * (n % 32));
    return t;
}
alignas(64) constexpr Picks kPicks = MakePicks();

// Bytes 16 q .. 16 q + 15 of lo and hi as 32-bit lanes lo | hi << 8.
HWY_INLINE __m512i Words(__m512i lo, __m512i hi, int q)
{
    return _mm512_maskz_permutex2var_epi8(0x3333333333333333ull, lo, _mm512_load_si512(kPicks.pick[q]), hi);
}

// Byte 0 of each 32-bit lane of a, b (positions 0 .. 31) and c, d (32 .. 63).
HWY_INLINE __m512i Bytes(__m512i a, __m512i b, __m512i c, __m512i d)
{
    const __m512i idx = _mm512_load_si512(kPicks.first);
    return _mm512_mask_blend_epi8(0xFFFFFFFF00000000ull, _mm512_permutex2var_epi8(a, idx, b), _mm512_permutex2var_epi8(c, idx, d));
}

// The sRGB bytes of 64 steps (four vectors of 16) of one channel, as the encode table gives them.
template <bool kCurve> HWY_INLINE __m512i Encode(const MatrixShaper& m, const __m512i (&i)[4])
{
    if (!kCurve) {
        __m512i e[4];
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q)
            e[q] = _mm512_i32gather_epi32(i[q], m.encode, 1);
        return Bytes(e[0], e[1], e[2], e[3]);
    }
    __m512i a[4];
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q)
        a[q] = Estimate(m, i[q]);
    const __m512i bytes = Bytes(a[0], a[1], a[2], a[3]);
    const __mmask64 high = _mm512_movepi8_mask(bytes);
    const __m512i lo = Lookup256(m.encodeNext[0], bytes, high), hi = Lookup256(m.encodeNext[1], bytes, high);
    __mmask16 up[4];
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q)
        up[q] = _mm512_cmpge_epi32_mask(i[q], Words(lo, hi, q));
    const __mmask64 raise = _mm512_kunpackd(_mm512_kunpackw(up[3], up[2]), _mm512_kunpackw(up[1], up[0]));
    return _mm512_mask_add_epi8(bytes, raise, bytes, _mm512_set1_epi8(1));
}

// Byte-permute indices to split 64 interleaved pixels (192 bytes in three vectors) into
// planes and back. Plane k, lane j is byte 3 j + k: lanes below 128 come from the first two
// vectors (split2), the others from the third (split3, where splitFrom3 is set).
struct Interleave {
    std::uint8_t split2[3][64], split3[3][64];
    // Output vector v, byte n is plane (64 v + n) % 3, lane (64 v + n) / 3: the lanes of
    // planes 0 and 1 first (merge2, index 64 + lane for plane 1), then plane 2's (merge3).
    std::uint8_t merge2[3][64], merge3[3][64];
    std::uint64_t splitFrom3[3], mergeFrom3[3]; // last, so that the tables stay aligned
};
constexpr Interleave MakeInterleave()
{
    Interleave t{};
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 64; ++j) {
            const int at = 3 * j + k;
            t.split2[k][j] = std::uint8_t(at & 127);
            t.split3[k][j] = std::uint8_t(at >= 128 ? at - 128 : 0);
            if (at >= 128)
                t.splitFrom3[k] |= std::uint64_t(1) << j;
        }
    for (int v = 0; v < 3; ++v)
        for (int n = 0; n < 64; ++n) {
            const int at = 64 * v + n, k = at % 3, j = at / 3;
            t.merge2[v][n] = std::uint8_t(k == 1 ? 64 + j : k == 0 ? j : 0);
            t.merge3[v][n] = std::uint8_t(k == 2 ? j : 0);
            if (k == 2)
                t.mergeFrom3[v] |= std::uint64_t(1) << n;
        }
    return t;
}
alignas(64) constexpr Interleave kInterleave = MakeInterleave();

HWY_INLINE void Load3(const std::uint8_t* HWY_RESTRICT p, __m512i (&plane)[3])
{
    const __m512i a = _mm512_loadu_si512(p), b = _mm512_loadu_si512(p + 64), c = _mm512_loadu_si512(p + 128);
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
        const __m512i ab = _mm512_permutex2var_epi8(a, _mm512_load_si512(kInterleave.split2[k]), b);
        plane[k] = _mm512_mask_permutexvar_epi8(ab, kInterleave.splitFrom3[k], _mm512_load_si512(kInterleave.split3[k]), c);
    }
}

HWY_INLINE void Store3(const __m512i (&plane)[3], std::uint8_t* HWY_RESTRICT p)
{
#pragma GCC unroll 3
    for (int v = 0; v < 3; ++v) {
        const __m512i two = _mm512_permutex2var_epi8(plane[0], _mm512_load_si512(kInterleave.merge2[v]), plane[1]);
        _mm512_storeu_si512(p + 64 * v, _mm512_mask_permutexvar_epi8(two, kInterleave.mergeFrom3[v], _mm512_load_si512(kInterleave.merge3[v]), plane[2]));
    }
}

// 64 pixels: the linear values looked up in registers, the sums as Pixels makes them, lane
// for lane the same operations, so the same bytes.
template <bool kCurve> HWY_INLINE void Pixels64(const MatrixShaper& m, std::uint8_t* HWY_RESTRICT p)
{
    __m512i bgr[3];
    Load3(p, bgr);
    const __m512i idx[3] = {bgr[2], bgr[1], bgr[0]};
    __m512 lin[4][3];
#pragma GCC unroll 4
    for (int c = 0; c < 3; ++c) {
        const __mmask64 high = _mm512_movepi8_mask(idx[c]);
        const __m512i lo = Lookup256(m.linearBytes[c][0], idx[c], high);
        const __m512i hi = Lookup256(m.linearBytes[c][1], idx[c], high);
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q)
            lin[q][c] = _mm512_cvtepi32_ps(Words(lo, hi, q));
    }
    __m512i out[3]; // blue, green, red
#pragma GCC unroll 4
    for (int c = 0; c < 3; ++c) {
        __m512i i[4];
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q)
            i[q] = Step(m, c, lin[q]);
        out[2 - c] = Encode<kCurve>(m, i);
    }
    Store3(out, p);
}

#elif HWY_TARGET == HWY_AVX3
// table[idx] for 16 lanes of 32 bits holding 0 .. 255: four 64-entry word permutes (on the
// lanes' low halves; the high halves are cleared), chosen by the index's bits 6 and 7.
HWY_INLINE __m512i Lookup256(const std::uint16_t* HWY_RESTRICT table, __m512i idx)
{
    constexpr __mmask32 kLow = 0x55555555u;
    const __m512i r0 = _mm512_maskz_permutex2var_epi16(kLow, _mm512_load_si512(table), idx, _mm512_load_si512(table + 32));
    const __m512i r1 = _mm512_maskz_permutex2var_epi16(kLow, _mm512_load_si512(table + 64), idx, _mm512_load_si512(table + 96));
    const __m512i r2 = _mm512_maskz_permutex2var_epi16(kLow, _mm512_load_si512(table + 128), idx, _mm512_load_si512(table + 160));
    const __m512i r3 = _mm512_maskz_permutex2var_epi16(kLow, _mm512_load_si512(table + 192), idx, _mm512_load_si512(table + 224));
    const __mmask16 bit6 = _mm512_test_epi32_mask(idx, _mm512_set1_epi32(64));
    const __mmask16 bit7 = _mm512_test_epi32_mask(idx, _mm512_set1_epi32(128));
    return _mm512_mask_blend_epi32(bit7, _mm512_mask_blend_epi32(bit6, r0, r1), _mm512_mask_blend_epi32(bit6, r2, r3));
}

// Quarter q of a vector. The instruction takes q as an immediate, which some compilers
// want constant before the loop is unrolled.
HWY_INLINE __m128i Quarter(__m512i v, int q)
{
    switch (q) {
    case 0:
        return _mm512_castsi512_si128(v);
    case 1:
        return _mm512_extracti32x4_epi32(v, 1);
    case 2:
        return _mm512_extracti32x4_epi32(v, 2);
    default:
        return _mm512_extracti32x4_epi32(v, 3);
    }
}

// 64 pixels, 16 at a time: the linear values and the encode correction looked up in
// registers, the sums as Pixels makes them, so the same bytes.
template <bool kCurve> HWY_INLINE void Pixels64(const MatrixShaper& m, std::uint8_t* HWY_RESTRICT p)
{
    const hn::ScalableTag<std::uint8_t> d8;
    using V8 = hn::Vec<decltype(d8)>;
    V8 b8, g8, r8;
    hn::LoadInterleaved3(d8, p, b8, g8, r8);
    const __m512i planes[3] = {r8.raw, g8.raw, b8.raw};
    __m128i bytes[3][4];
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
        __m512 lin[3];
#pragma GCC unroll 4
        for (int c = 0; c < 3; ++c)
            lin[c] = _mm512_cvtepi32_ps(Lookup256(m.linearWords[c], _mm512_cvtepu8_epi32(Quarter(planes[c], q))));
#pragma GCC unroll 4
        for (int c = 0; c < 3; ++c) {
            const __m512i i = Step(m, c, lin);
            __m512i e;
            if (kCurve) {
                e = Estimate(m, i);
                e = _mm512_mask_add_epi32(e, _mm512_cmpge_epi32_mask(i, Lookup256(m.encodeNextWords, e)), e, _mm512_set1_epi32(1));
            } else {
                e = _mm512_i32gather_epi32(i, m.encode, 1);
            }
            bytes[c][q] = _mm512_cvtepi32_epi8(e);
        }
    }
    V8 out[3];
#pragma GCC unroll 4
    for (int c = 0; c < 3; ++c)
        out[c] = V8{_mm512_inserti32x4(_mm512_inserti32x4(_mm512_inserti32x4(_mm512_castsi128_si512(bytes[c][0]), bytes[c][1], 1), bytes[c][2], 2), bytes[c][3], 3)};
    hn::StoreInterleaved3(out[2], out[1], out[0], d8, p);
}
#endif

#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_SSE4
// Whole vectors of bytes, one pixel's channel each, and the words and 32-bit lanes they
// widen to. Widening zips within each 128-bit block and the packs undo it, so the lanes
// between come in another order than the pixels; every step there works lane by lane.
using DB = hn::ScalableTag<std::uint8_t>;
using VB = hn::Vec<DB>;
using DW = hn::Repartition<std::uint16_t, DB>;
using VW = hn::Vec<DW>;

// Words lo | hi << 8 to four vectors of 32-bit lanes: bytes 0-3, 4-7, 8-11, 12-15 of each block.
HWY_INLINE void Widen(VB lo, VB hi, VI (&q)[4])
{
    const DW dw;
    const DU du;
    const VW w0 = hn::ZipLower(dw, lo, hi), w1 = hn::ZipUpper(dw, lo, hi);
    q[0] = hn::BitCast(DI(), hn::ZipLower(du, w0, hn::Zero(dw)));
    q[1] = hn::BitCast(DI(), hn::ZipUpper(du, w0, hn::Zero(dw)));
    q[2] = hn::BitCast(DI(), hn::ZipLower(du, w1, hn::Zero(dw)));
    q[3] = hn::BitCast(DI(), hn::ZipUpper(du, w1, hn::Zero(dw)));
}

// Values 0 .. 255 in four vectors of 32-bit lanes back to bytes: Widen undone by packs.
HWY_INLINE VB Narrow(const VI (&q)[4])
{
#if HWY_TARGET == HWY_AVX2
    return VB{_mm256_packus_epi16(_mm256_packus_epi32(q[0].raw, q[1].raw), _mm256_packus_epi32(q[2].raw, q[3].raw))};
#else
    return VB{_mm_packus_epi16(_mm_packus_epi32(q[0].raw, q[1].raw), _mm_packus_epi32(q[2].raw, q[3].raw))};
#endif
}

// The sRGB bytes of four vectors of steps of one channel, gathered from the encode table: on
// these targets a curve with a looked-up correction, as AVX-512 has it, is slower.
HWY_INLINE VB Encode(const MatrixShaper& m, const VI (&i)[4])
{
    const DI di;
    const auto* encode = reinterpret_cast<const std::int32_t*>(m.encode);
    VI a[4];
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q)
        a[q] = hn::And(hn::GatherOffset(di, encode, i[q]), hn::Set(di, 0xFF));
    return Narrow(a);
}

// One vector of pixels: the linear values looked up by byte shuffles, the sums as Pixels
// makes them, lane for lane the same operations, so the same bytes.
HWY_INLINE void PixelsShuffled(const MatrixShaper& m, std::uint8_t* HWY_RESTRICT p)
{
    const DB db;
    const DF df;
    VB b8, g8, r8;
    hn::LoadInterleaved3(db, p, b8, g8, r8);
    const VB idx[3] = {r8, g8, b8};
    VF lin[4][3];
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
        const VB lo = corvandel_simd::HWY_NAMESPACE::Lookup(db, m.linearShuffle[c][0], idx[c]);
        const VB hi = corvandel_simd::HWY_NAMESPACE::Lookup(db, m.linearShuffle[c][1], idx[c]);
        VI q[4];
        Widen(lo, hi, q);
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k)
            lin[k][c] = hn::ConvertTo(df, q[k]);
    }
    VB out[3];
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
        VI i[4];
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k)
            i[k] = StepOf(m, c, lin[k][0], lin[k][1], lin[k][2]);
        out[c] = Encode(m, i);
    }
    hn::StoreInterleaved3(out[2], out[1], out[0], db, p);
}
#endif

void ConvertRow(const MatrixShaper& m, std::uint8_t* bgr, int width)
{
    const std::size_t n = hn::Lanes(DF());
    std::size_t x = 0;
    const std::size_t w = std::size_t(std::max(0, width));
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
    if (m.linearInBytes && !gGathersOnly.load(std::memory_order_relaxed)) {
        if (m.encodeByCurve)
            for (; x + 64 <= w; x += 64)
                Pixels64<true>(m, bgr + 3 * x);
        else
            for (; x + 64 <= w; x += 64)
                Pixels64<false>(m, bgr + 3 * x);
    }
#elif HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_SSE4
    if (m.linearInBytes && !gGathersOnly.load(std::memory_order_relaxed)) {
        const std::size_t nb = hn::Lanes(DB());
        for (; x + nb <= w; x += nb)
            PixelsShuffled(m, bgr + 3 * x);
    }
#endif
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

namespace {

std::uint32_t Slot(float x)
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits >> 23) & 15;
}

// The encode table as curve and correction (see encodeCurve), when the table rises by at
// most one at each step from 0 to 255 and every step then gives its byte.
bool EncodeByCurve(MatrixShaper& m)
{
    constexpr int kSteps = MatrixShaper::kEncodeSteps;
    const std::uint8_t* e = m.encode;
    if (e[0] != 0 || e[kSteps] != 255)
        return false;
    for (int i = 1; i <= kSteps; ++i)
        if (e[i] < e[i - 1] || e[i] > e[i - 1] + 1)
            return false;
    int first[257];
    std::fill(std::begin(first), std::end(first), kSteps + 1);
    for (int i = kSteps; i >= 0; --i)
        first[e[i]] = i;
    for (int a = 0; a < 256; ++a) {
        // Byte 255 is never raised.
        const int next = a < 255 ? first[a + 1] : kSteps + 1;
        m.encodeNextWords[a] = std::uint16_t(next);
        m.encodeNext[0][a] = std::uint8_t(next & 0xFF);
        m.encodeNext[1][a] = std::uint8_t(next >> 8);
    }
    // Least squares over each slot's steps, then moved to centre its error band.
    double sx[16][5] = {}, sy[16][3] = {};
    for (int i = 0; i <= kSteps; ++i) {
        const std::uint32_t s = Slot(float(i));
        double p = 1;
        for (double& v : sx[s]) {
            v += p;
            p *= i;
        }
        p = 1;
        for (double& v : sy[s]) {
            v += p * e[i];
            p *= i;
        }
    }
    double c[16][3] = {};
    for (std::uint32_t s = 0; s < 16; ++s) {
        if (sx[s][0] >= 3) {
            const double* x = sx[s];
            const double* y = sy[s];
            double a[3][4] = {{x[0], x[1], x[2], y[0]}, {x[1], x[2], x[3], y[1]}, {x[2], x[3], x[4], y[2]}};
            for (int k = 0; k < 3; ++k) {
                int pivot = k;
                for (int r = k + 1; r < 3; ++r)
                    if (std::abs(a[r][k]) > std::abs(a[pivot][k]))
                        pivot = r;
                std::swap(a[k], a[pivot]);
                for (int r = 0; r < 3; ++r)
                    if (r != k) {
                        const double f = a[r][k] / a[k][k];
                        for (int q = 0; q < 4; ++q)
                            a[r][q] -= f * a[k][q];
                    }
            }
            for (int k = 0; k < 3; ++k)
                c[s][k] = a[k][3] / a[k][k];
        } else if (sx[s][0] > 0) {
            c[s][0] = sy[s][0] / sx[s][0];
        }
    }
    double lo[16], hi[16];
    std::fill(std::begin(lo), std::end(lo), 1e9);
    std::fill(std::begin(hi), std::end(hi), -1e9);
    for (int i = 0; i <= kSteps; ++i) {
        const std::uint32_t s = Slot(float(i));
        const double d = c[s][0] + c[s][1] * i + c[s][2] * double(i) * i - e[i];
        lo[s] = std::min(lo[s], d);
        hi[s] = std::max(hi[s], d);
    }
    for (std::uint32_t s = 0; s < 16; ++s) {
        if (lo[s] <= hi[s])
            c[s][0] -= (lo[s] + hi[s]) / 2;
        for (int k = 0; k < 3; ++k)
            m.encodeCurve[k][s] = float(c[s][k]);
    }
    // Every step as the kernel computes it.
    for (int i = 0; i <= kSteps; ++i) {
        const float x = float(i);
        const std::uint32_t s = Slot(x);
        const float v = std::fmaf(std::fmaf(m.encodeCurve[2][s], x, m.encodeCurve[1][s]), x, m.encodeCurve[0][s]);
        // Truncated, as the kernels do, to a byte.
        if (!(v > -1 && v < 256))
            return false;
        const int a = int(v);
        const int next = m.encodeNext[0][a] | m.encodeNext[1][a] << 8;
        if (a + (i >= next) != e[i])
            return false;
    }
    return true;
}

} // namespace

void PrepareMatrixShaper(MatrixShaper& m)
{
    m.linearInBytes = true;
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) {
            const float lin = m.linear[c][v];
            const bool fits = lin >= 0 && lin <= 65535 && lin == float(int(lin));
            const std::uint16_t word = fits ? std::uint16_t(lin) : 0;
            m.linearInBytes = m.linearInBytes && fits;
            m.linearWords[c][v] = word;
            m.linearBytes[c][0][v] = std::uint8_t(word & 0xFF);
            m.linearBytes[c][1][v] = std::uint8_t(word >> 8);
            m.linearShuffle[c][0][v] = std::uint8_t(word & 0xFF);
            m.linearShuffle[c][1][v] = std::uint8_t(word >> 8);
        }
    for (auto& channel : m.linearShuffle)
        for (auto& table : channel)
            ByteLookupDiffTable(table);
    m.encodeByCurve = EncodeByCurve(m);
}

void MatrixShaperGathersOnly(bool on)
{
    corvandel_colour::gGathersOnly.store(on);
}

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
