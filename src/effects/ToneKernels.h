#pragma once
#include "effects/VectorTarget.h"
#include <cstdint>

// What one tone pass does to a row, in the form the vector kernels take it. Every table has
// 256 entries.
struct ToneRowPlan {
    // Without noise: every per-channel step (posterize, sum, split light, and invert when no
    // cross-channel step follows).
    const std::uint8_t* direct = nullptr;
    // With noise, the step-6 sum before the noise split by sign, so that the clamped sum is
    // (noise +sat pos) -sat neg; then split light (and invert as above).
    const std::uint8_t* pos = nullptr;
    const std::uint8_t* neg = nullptr;
    const std::uint8_t* split = nullptr;
    bool solarize = false; // a pixel is solarized when b + g + r > solarSum
    int solarSum = 0;
    enum Cross { None, Saturation, Grey } cross = None;
    int saturation = 0;    // within -255 .. 255 when cross is Saturation
    bool invertAfter = false;
};

// Pixels 0 .. n - 1 of the row for some n, a multiple of the vector width; returns n. The
// caller finishes the row. src and dst may be the same row.
using ToneRowKernel = int (*)(const ToneRowPlan& plan, const std::uint8_t* src, const std::uint8_t* noise,
                              std::uint8_t* dst, int width);

// The kernel of a target, or nullptr for Scalar.
ToneRowKernel ToneKernelFor(VectorTarget target);

// The grey of step 8 in closed form: the decimal sum (30 R + 59 G + 11 B) / 100 rounded, the
// extended-precision formula being evaluated only when that sum ends in exactly one half,
// where its own rounding error decides.
int GreyExtended(int r, int g, int b);
inline int GreyOf(int r, int g, int b)
{
    const int n = 30 * r + 59 * g + 11 * b;
    const int q = n / 100, rem = n - 100 * q;
    if (rem != 50)
        return q + (rem > 50);
    return GreyExtended(r, g, b);
}
