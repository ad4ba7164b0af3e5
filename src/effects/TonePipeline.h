#pragma once
#include "graphics/Bitmap.h"
#include <cstdint>
#include <memory>

constexpr int ClampByte(int v) { return v > 255 ? 255 : (v < 0 ? 0 : v); }

// The ten tone settings, as stored by the adjustable picture's setters.
struct ToneSettings {
    int posterize = 0;  // >= 0
    int solarize = 0;   // 0 .. 255
    int contrast = 0;   // >= -255
    int lightness = 0;  // <= 255
    int darkness = 0;   // <= 255
    int brightness = 0; // -255 .. 255
    int splitlight = 0; // 0 .. 10
    bool grayscale = false;
    int saturation = 0; // >= -255
    bool invert = false;
    bool IsIdentity() const;
};

struct Bgr {
    std::uint8_t b, g, r;
};

// The per-pixel formula, written out step by step: the reference the fast pass must equal.
Bgr TonePixel(const ToneSettings& s, Bgr source, Bgr noise = {0, 0, 0});

// Computes every pixel of dst (same size as src, 24-bit) from src and, when given, the noise
// layer. Uses tables, vector kernels and threads; the result equals TonePixel pixel for pixel.
void ApplyTonePass(const ToneSettings& s, const TBitmap& src, const TBitmap* noise, TBitmap& dst);
struct ToneTables;

// A pass prepared once and run over bands of rows on the calling thread, for consumers that
// get the rows as they arrive. src and dst may be the same bitmap: every pixel is read
// before it is written.
class TTonePass {
public:
    explicit TTonePass(const ToneSettings& s);
    ~TTonePass();
    TTonePass(const TTonePass&) = delete;
    TTonePass& operator=(const TTonePass&) = delete;
    void Run(const TBitmap& src, const TBitmap* noise, TBitmap& dst, int firstRow, int lastRow) const;

private:
    ToneSettings settings_;
    std::unique_ptr<ToneTables> tables_;
};

// The vector kernels follow CurrentVectorTarget() (graphics/VectorTarget.h).
// The same pass on one thread, pixel by pixel with TonePixel (tests and benchmarks).
void ApplyTonePassReference(const ToneSettings& s, const TBitmap& src, const TBitmap* noise, TBitmap& dst);
