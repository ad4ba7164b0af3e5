#pragma once
#include "graphics/VectorTarget.h"
#include <cstdint>

// A conversion between two matrix/TRC RGB profiles, as tables and a matrix in the 1.14
// fixed point of lcms2's own 8-bit matrix/TRC path, which it reproduces byte for byte: each
// stored byte is made linear through its channel's curve, the 3 x 3 matrix takes linear
// source red, green, blue to linear sRGB, and the encode table gives the sRGB byte of each
// of kEncodeSteps + 1 evenly spaced linear values.
struct MatrixShaper {
    static constexpr int kEncodeSteps = 16384; // 1.0 in 1.14 fixed point
    // Fixed-point values held as floats: the sums stay within a hair of lcms2's integer ones,
    // and the processor's float units outrun its 32-bit integer multiplies.
    float linear[3][256]; // red, green, blue, in 1.14
    float matrix[3][3];   // rows red, green, blue of sRGB, in 1.14 divided by 2^14
    std::uint8_t encode[kEncodeSteps + 1 + 3]; // three bytes of slack for four-byte reads

    // Derived from the above by PrepareMatrixShaper, for the kernels that look values up in
    // registers instead of memory.
    // The linear values, when every one fits in 16 bits, as such and as low and high bytes.
    alignas(64) std::uint16_t linearWords[3][256];
    alignas(64) std::uint8_t linearBytes[3][2][256];
    // The same bytes, each table followed by its differenced form (ByteLookupDiffTable).
    alignas(64) std::uint8_t linearShuffle[3][2][512];
    bool linearInBytes = false;
    // The encode table as a curve and a correction: per octave of the step i (slot
    // (bits of float(i) >> 23) & 15), c2 i^2 + c1 i + c0 falls within one of the byte, whose
    // truncation a (0 .. 255) is then raised by one where i reaches the first step of byte
    // a + 1, kept as such and as low and high bytes. Checked on every step when built.
    alignas(64) float encodeCurve[3][16]; // c0, c1, c2
    alignas(64) std::uint16_t encodeNextWords[256];
    alignas(64) std::uint8_t encodeNext[2][256];
    bool encodeByCurve = false;
};

// Fills the derived tables once linear, matrix and encode are set.
void PrepareMatrixShaper(MatrixShaper& m);

// Converts one row of blue, green, red pixels in place.
using MatrixShaperRowKernel = void (*)(const MatrixShaper& m, std::uint8_t* bgr, int width);

// The kernel of a target, or nullptr for Scalar (lcms2's own transform then does the row).
MatrixShaperRowKernel MatrixShaperKernelFor(VectorTarget target);

// Tests: true makes every kernel use its plain gathers from the tables in memory, the
// reference the register lookups are compared with.
void MatrixShaperGathersOnly(bool on);
