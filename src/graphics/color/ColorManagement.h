#pragma once
#include "graphics/Bitmap.h"
#include <QByteArray>
#include <cstdint>
#include <memory>

// One colour path for every reader, on Little CMS 2: the colours a file describes (an
// embedded ICC profile, a HEIF colour description, PNG's gAMA and cHRM) are turned into
// sRGB. Transforms are built once per description and kept; the pixels are converted in
// place, in bands of rows on several threads.
namespace color {

// A built transform to sRGB for one kind of source pixel. Shared and immutable.
class SrgbTransform;
using SharedTransform = std::shared_ptr<const SrgbTransform>;

// How the source pixels of a transform are laid out.
enum class Source {
    Bgr,          // 3 bytes blue, green, red (a working bitmap's rows, converted in place)
    Cmyk,         // 4 bytes, 0 = no ink
    CmykInverted, // 4 bytes, 255 = no ink, as Adobe writes CMYK JPEG
};

// The transform for an ICC profile, or nullptr when there is none, it cannot be used,
// its colour space does not fit the source (an RGB or grey profile for Bgr, where a grey
// profile reads the blue byte of grey pixels; a CMYK profile for Cmyk), or, for Bgr, it
// leaves every colour as it is (an sRGB profile).
SharedTransform IccToSrgb(const QByteArray& iccProfile, Source source = Source::Bgr);

// Colour descriptions coded as in ITU-T H.273 (HEIF and AVIF "nclx"): colour primaries
// and transfer characteristics. nullptr for sRGB itself, unspecified and unknown codes.
SharedTransform NclxToSrgb(int primaries, int transfer);

// PNG without an ICC profile: the file's gamma (gAMA, as stored divided by 100000) and,
// when valid, its chromaticities (cHRM: white x, y, red x, y, green x, y, blue x, y), the
// way web browsers take them. nullptr when the gamma is absent or that of sRGB and the
// chromaticities (if any) are sRGB's.
SharedTransform GammaChromaToSrgb(double gamma, const double* chromaticities);

// Converts a 24-bit bitmap in place; a null transform leaves it as it is. Returns whether
// the pixels went through a transform.
bool ConvertToSrgb(TBitmap& bitmap, const SharedTransform& transform);

// Converts rows y0 to y1 (excluded) of a 24-bit bitmap in place: a band decoded while
// others are still to come. Safe on several threads at once with one transform.
void ConvertRows(TBitmap& bitmap, const SrgbTransform& transform, int y0, int y1);

// Converts a 24-bit bitmap in place while its rows are still being decoded: the decoder
// tells how many rows are written (RowsReady), worker threads convert whole bands of them
// meanwhile, and Finish converts what is left and waits for the workers. The bytes are those
// of ConvertToSrgb. Destroyed without Finish (a decoder that threw), it stops the workers
// and waits for them, so none outlives it; the bitmap must outlive it.
class TOverlappedConversion {
public:
    // A null or non-Bgr transform converts nothing.
    TOverlappedConversion(TBitmap& bitmap, SharedTransform transform);
    ~TOverlappedConversion();
    TOverlappedConversion(const TOverlappedConversion&) = delete;
    TOverlappedConversion& operator=(const TOverlappedConversion&) = delete;

    // Rows 0 to rows (excluded) hold their final decoded bytes.
    void RowsReady(int rows);
    // Converts every band not yet converted (reported or not) and waits for the workers.
    // Returns whether the pixels went through a transform.
    bool Finish();

private:
    struct Shared;
    void Work();
    TBitmap& bitmap_;
    SharedTransform transform_;
    std::unique_ptr<Shared> shared_;
};

// Converts one row of pixels laid out as the transform's source (Bgr rows may be in place)
// into blue, green, red.
void ConvertRow(const SrgbTransform& transform, const std::uint8_t* source, std::uint8_t* bgr, int width);

// Whether the transform has the vector code for matrix/TRC profiles, which runs on every
// vector target but Scalar (there, and for other profiles, lcms2 itself converts).
bool IsVectorPath(const SrgbTransform& transform);

// What the readers call with an embedded profile: IccToSrgb then ConvertToSrgb.
bool ConvertIccToSrgb(TBitmap& bitmap, const QByteArray& iccProfile);
// Whether the profile would change any pixel of a 24-bit bitmap.
bool IccNeedsConversion(const QByteArray& iccProfile);

} // namespace color
