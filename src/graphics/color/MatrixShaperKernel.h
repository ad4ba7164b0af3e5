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
};

// Converts one row of blue, green, red pixels in place.
using MatrixShaperRowKernel = void (*)(const MatrixShaper& m, std::uint8_t* bgr, int width);

// The kernel of a target, or nullptr for Scalar (lcms2's own transform then does the row).
MatrixShaperRowKernel MatrixShaperKernelFor(VectorTarget target);
