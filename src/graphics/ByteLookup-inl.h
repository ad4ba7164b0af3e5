// The 256-entry byte lookup of the vector kernels, for every target but Scalar; included by
// each kernel file after Highway's foreach_target, so compiled once per target.
#if defined(CORVANDEL_BYTE_LOOKUP_INL_H) == defined(HWY_TARGET_TOGGLE)
#ifdef CORVANDEL_BYTE_LOOKUP_INL_H
#undef CORVANDEL_BYTE_LOOKUP_INL_H
#else
#define CORVANDEL_BYTE_LOOKUP_INL_H
#endif

#include "graphics/ByteLookup.h"
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace corvandel_simd {
namespace HWY_NAMESPACE {
#if HWY_TARGET != HWY_SCALAR
namespace hn = hwy::HWY_NAMESPACE;

// table[idx] for every byte lane; table is followed by its differenced form.
template <class D8, class V8 = hn::Vec<D8>>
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
#elif HWY_TARGET == HWY_SSE4 || HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3
    // Sixteen 16-entry byte shuffles over the table's differenced form (ByteLookupDiffTable), for
    // each half of the range: with i = (idx & 127) - 16 k, the shuffle gives part k's
    // difference while i >= 0 (low four bits: idx's) and zero once i is negative, so the
    // differences up to idx's part add up, by xor, to its entry. The index's top bit picks
    // the half.
    const V8 step = hn::Set(d, 16);
    const std::uint8_t* diff = table + 256;
    V8 i = hn::And(idx, hn::Set(d, 0x7F));
    V8 lo = hn::TableLookupBytes(hn::LoadDup128(d, diff), i);
    V8 hi = hn::TableLookupBytes(hn::LoadDup128(d, diff + 128), i);
#pragma GCC unroll 8
    for (int k = 1; k < 8; ++k) {
        i = hn::Sub(i, step);
        lo = hn::Xor(lo, hn::TableLookupBytes(hn::LoadDup128(d, diff + 16 * k), i));
        hi = hn::Xor(hi, hn::TableLookupBytes(hn::LoadDup128(d, diff + 128 + 16 * k), i));
    }
    const hn::RebindToSigned<D8> di;
    return hn::BitCast(d, hn::IfNegativeThenElse(hn::BitCast(di, idx), hn::BitCast(di, hi), hn::BitCast(di, lo)));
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

#endif
} // namespace HWY_NAMESPACE
} // namespace corvandel_simd
HWY_AFTER_NAMESPACE();
#endif
