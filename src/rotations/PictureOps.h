#pragma once
#include <cstdint>

class QObject;
class TBitmap;
class TPicture;

// A colour as the platform stores it: red in the low byte, then green, then blue.
// A value with a non-zero high byte names a system colour (low byte = its index).
using TColor = std::uint32_t;

constexpr TColor RGBColor(int r, int g, int b)
{
    return TColor(r & 0xFF) | (TColor(g & 0xFF) << 8) | (TColor(b & 0xFF) << 16);
}

// Resolves a system colour to its current red, green and blue through the application
// palette; a plain colour is returned as it is.
TColor ColorToRGB(TColor color);

enum TFlipMode : std::uint8_t {
    fmMirror = 0,     // left-right: the columns are reversed
    fmTopBottom = 1,  // the rows are reversed
};

// Mirrors or flips the picture's graphic in place (the graphic becomes a 24-bit bitmap of
// the same size) and lets pending paint requests run so the view shows the result at once.
// Does nothing when the picture holds no graphic.
void FlipPicture(TPicture& picture, std::uint8_t mode);

// Replaces destination's graphic by a 24-bit bitmap holding source turned a quarter turn
// clockwise (H x W for a W x H source). Source and destination may be the same picture;
// a source without a graphic gives an empty bitmap.
void RotatePicture(const TPicture& source, TPicture& destination);

// destination := source with each channel scaled by the matching byte of color
// (c * gain div 255). Both bitmaps are converted to 24 bits first; they may be the same
// bitmap. Writing pixels raises no picture change, so the view to refresh is passed in (any
// widget; called by name so the converter links without the widget library).
void ApplyChannelGains(TBitmap& source, TBitmap& destination, TColor color, QObject* repaint = nullptr);
