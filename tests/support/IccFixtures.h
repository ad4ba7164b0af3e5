#pragma once
// ICC profiles built with lcms2 for the colour tests, and lcms2's transicc as their
// reference conversion.
#include <QByteArray>
#include <array>
#include <cstdint>
#include <functional>
#include <lcms2.h>
#include <vector>

namespace fixtures {

// The profile as stored bytes; the handle is closed.
QByteArray SavedProfile(cmsHPROFILE profile);

// A matrix/TRC RGB profile of the given primaries, D65 white and the sRGB curve.
QByteArray SrgbCurveProfile(const cmsCIExyYTRIPLE& primaries);
// Display P3 so.
QByteArray P3Profile();

// A grey profile of the given gamma on D50.
QByteArray GreyProfile(double gamma);

// A profile whose only conversion is an AToB0 CLUT from device values to Lab: for 3 inputs
// an RGB no matrix describes, for 4 a CMYK whose inks do not add up simply.
QByteArray LutProfile(int inputs);

// Whether lcms2's transicc (liblcms2-utils) can be run.
bool HaveTransicc();

// What transicc (floating point, perceptual intent as the readers use) gives for each input
// in its own units: 0-255 for RGB and grey, percentages of ink for CMYK. Empty when transicc
// cannot be run.
std::vector<std::array<double, 3>> Transicc(const QByteArray& icc, const std::vector<std::vector<double>>& inputs);

// An 8-bit PNG, RGBA (4 channels), RGB (3) or grey (1), with the profile in an iCCP chunk
// unless it is empty, Adam7-interlaced or not; fill writes row y, the rows in order. Fast
// compresses at zlib's level 1.
QByteArray PngWithProfile(int w, int h, int channels, const std::function<void(int, std::uint8_t*)>& fill, const QByteArray& icc,
                          bool interlaced = false, bool fast = false);

} // namespace fixtures
