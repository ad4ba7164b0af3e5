#pragma once
#include "graphics/ByteLookup.h"
#include "graphics/VectorTarget.h"
#include <cstdint>

// What one tone pass does to a row, in the form the vector kernels take it. Every table has
// 256 entries followed by 256 more, its differenced form (ByteLookupDiffTable).
struct ToneRowPlan {
    // Without noise: every per-channel step (posterize, sum, split light, and invert when no
    // cross-channel step follows).
    const std::uint8_t* direct = nullptr;
    // With noise, the step-6 sum before the noise split by sign, so that the clamped sum is
    // (noise +sat pos) -sat neg; then split light (and invert as above).
    const std::uint8_t* pos = nullptr;
    const std::uint8_t* neg = nullptr;
    const std::uint8_t* split = nullptr;
    // Steps 3 to 6 computed instead of looked up (no posterize, no split light, every term
    // within +-255, where the products fit 16 bits): the sliders' usual case.
    bool arithmetic = false;
    int contrast = 0, lightness = 0, darkness = 0, brightness = 0;
    bool invertChannels = false; // with arithmetic and no cross-channel step
    bool solarize = false; // a pixel is solarized when b + g + r > solarSum
    int solarSum = 0;
    enum Cross { None, Saturation, Grey } cross = None;
    int saturation = 0;    // within -255 .. 255 when cross is Saturation
    bool invertAfter = false;
    // Stores that bypass the caches, for output not read again soon; dst must then be
    // aligned to 64 bytes, and the caller fences the stores before the pixels are used.
    bool stream = false;
    const std::uint8_t* greyHalfUp = nullptr; // GreyHalfUpTable(), with cross Grey
};

// Pixels 0 .. n - 1 of the row for some n, a multiple of the vector width; returns n. The
// caller finishes the row. src and dst may be the same row.
using ToneRowKernel = int (*)(const ToneRowPlan& plan, const std::uint8_t* src, const std::uint8_t* noise,
                              std::uint8_t* dst, int width);

// The kernel of a target, or nullptr for Scalar.
ToneRowKernel ToneKernelFor(VectorTarget target);

// The grey of step 8 in closed form: the decimal sum n = 30 R + 59 G + 11 B, over 100,
// rounded. Only where n ends in exactly 50 does the extended formula's own rounding error
// decide; there are at most three such blues for each red and green (11 B = 50 - 30 R - 59 G
// modulo 100), so their decisions fit one byte per red and green (bit k for the k-th of
// them, B div 100 = k). The table is worked out whole the first time it is asked for, in
// about a millisecond, comparing the extended sum with the half itself.
const std::uint8_t* GreyHalfUpTable();
inline int GreyHalfUp(const std::uint8_t* table, int r, int g, int b)
{
    return table[r << 8 | g] >> (b / 100) & 1;
}

inline int GreyOf(int r, int g, int b)
{
    const int n = 30 * r + 59 * g + 11 * b;
    const int q = n / 100, rem = n - 100 * q;
    if (rem != 50)
        return q + (rem > 50);
    return q + GreyHalfUp(GreyHalfUpTable(), r, g, b);
}
