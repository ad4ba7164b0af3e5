#pragma once
#include "graphics/Bitmap.h"
#include <cstddef>
#include <cstdint>
#include <vector>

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

// The same for rows or pieces of rows that come a few at a time (copied out of a decoding
// child, on several threads at once), stored as they come: samples as RgbRows describes
// (channels, bits, premultiplied).
class RgbRunStore {
public:
    RgbRunStore(int channels, int bits, bool premultiplied);
    // count pixels from s (16-bit words need not be aligned) to d, blue, green, red.
    void Store(const std::uint8_t* s, std::uint8_t* d, int count) const;

private:
    int channels_;
    int bits_;
    std::uint32_t max_;
    bool premultiplied_;
    std::vector<std::uint8_t> table_; // deep opaque samples: their rounded 8-bit values
};
