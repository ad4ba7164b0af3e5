#pragma once
#include <cstdint>

// A conversion between two matrix/TRC RGB profiles, as tables and a matrix: each stored
// byte is made linear through its channel's curve, the 3 x 3 matrix takes linear source
// red, green, blue to linear sRGB, and the encode table gives the sRGB byte of each of
// kEncodeSteps + 1 evenly spaced linear values (as lcms2's own 8-bit path does).
struct MatrixShaper {
    static constexpr int kEncodeSteps = 16384;
    float linear[3][256]; // red, green, blue
    float matrix[3][3];   // rows red, green, blue of sRGB; scaled by kEncodeSteps
    std::uint8_t encode[kEncodeSteps + 1 + 3]; // three bytes of slack for four-byte reads
};

// Converts one row of blue, green, red pixels in place, with the best vector unit the
// processor has.
void ConvertMatrixShaperRow(const MatrixShaper& m, std::uint8_t* bgr, int width);
