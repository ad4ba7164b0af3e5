#pragma once
#include "graphics/VectorTarget.h"
#include <cstddef>
#include <cstdint>

// Row steps of the neighbourhood effects, one vector source for every target.
struct NeighbourhoodKernels {
    // d[i] := (d[i] + 255 - s[i]) div 2 for i < n; d and s are different rows.
    void (*emboss)(std::uint8_t* d, const std::uint8_t* s, std::size_t n);
    // out[i] := (a[i] + b[i] + c[i] + e[i]) div 4 for i < n; out overlaps none of the inputs.
    void (*mean4)(std::uint8_t* out, const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* c,
                  const std::uint8_t* e, std::size_t n);
    // One anti-alias stretch of a row, bytes i0 .. i0 + n' - 1 for some n' <= n (returned, a
    // multiple of 3):
    // row[i] := (up[i] + down[i] + row[i - 3] + row[i + 3]) div 4, in order, row[i - 3]
    // being new and row[i + 3] old. Bytes i0 - 3 .. i0 + n + 2 must exist.
    std::size_t (*antiAlias)(std::uint8_t* row, const std::uint8_t* up, const std::uint8_t* down, std::size_t i0,
                             std::size_t n);
};

// The kernels of a target; Scalar has plain loops.
const NeighbourhoodKernels& NeighbourhoodKernelsFor(VectorTarget target);
