#pragma once
#include "graphics/Bitmap.h"
#include <cstddef>
#include <cstdint>

// Interleaved red, green, blue (and alpha) rows as the image libraries hand them out,
// turned into a working bitmap: samples of more than 8 bits rounded to 8, alpha composited
// on white.
struct RgbRows {
    const std::uint8_t* data = nullptr;
    std::size_t stride = 0;     // bytes from one row to the next
    int width = 0;
    int height = 0;
    int channels = 3;           // 3 (RGB) or 4 (RGBA)
    int bits = 8;               // significant bits; above 8, samples are 16-bit words
    bool premultiplied = false; // colour already multiplied by alpha
};

// Fills a bitmap of the rows' size (already allocated) from the rows.
void StoreRgbRows(const RgbRows& rows, TBitmap& bitmap);
