// The colour module: which profiles lead to a conversion, that the conversion agrees with
// Qt's own for a matrix profile, that grey profiles read grey pixels, that hostile headers
// are refused without harm, and that the threaded pass gives the one-thread bytes.
#include "graphics/color/ColorManagement.h"
#include "support/ReaderTestSupport.h"
#include <QColorSpace>
#include <QColorTransform>
#include <lcms2.h>

using namespace fixtures;

namespace {

QByteArray SavedProfile(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    QByteArray out(qsizetype(size), '\0');
    cmsSaveProfileToMem(profile, out.data(), &size);
    cmsCloseProfile(profile);
    return out;
}

TBitmap Swatch(int w, int h)
{
    return MakeBitmap(w, h, [](int x, int y) { return std::uint32_t((x * 37) & 0xFF) << 16 | std::uint32_t((y * 11 + x) & 0xFF) << 8 | std::uint32_t((x * y) & 0xFF); });
}

TEST(ColorManagement, WhichProfilesConvert)
{
    cmsToneCurve* gamma18 = cmsBuildGamma(nullptr, 1.8);
    const QByteArray grey = SavedProfile(cmsCreateGrayProfile(cmsD50_xyY(), gamma18));
    cmsFreeToneCurve(gamma18);
    QByteArray badSpace = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    badSpace[16] = char(0xFF); // colour space signature no profile has
    const struct {
        const char* name;
        QByteArray profile;
        bool converts;
    } cases[] = {
        {"sRGB", QColorSpace(QColorSpace::SRgb).iccProfile(), false},
        {"lcms2's sRGB", SavedProfile(cmsCreate_sRGBProfile()), false},
        {"Adobe RGB", QColorSpace(QColorSpace::AdobeRgb).iccProfile(), true},
        {"Display P3", QColorSpace(QColorSpace::DisplayP3).iccProfile(), true},
        {"grey, gamma 1.8", grey, true},
        {"empty", QByteArray(), false},
        {"cut short", QColorSpace(QColorSpace::AdobeRgb).iccProfile().left(100), false},
        {"unknown colour space", badSpace, false},
        {"noise", QByteArray(4096, char(0x5A)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(color::IccNeedsConversion(c.profile), c.converts);
        TBitmap bmp = Swatch(16, 4);
        const TBitmap before = bmp;
        EXPECT_EQ(color::ConvertIccToSrgb(bmp, c.profile), c.converts);
        if (!c.converts)
            EXPECT_EQ(WorstByteDifference(bmp, before), 0);
    }
}

TEST(ColorManagement, MatrixProfileAgreesWithQt)
{
    const QColorSpace adobe(QColorSpace::AdobeRgb);
    const QColorTransform toSrgb = adobe.transformationToColorSpace(QColorSpace(QColorSpace::SRgb));
    TBitmap bmp = Swatch(64, 8);
    const TBitmap stored = bmp;
    ASSERT_TRUE(color::ConvertIccToSrgb(bmp, adobe.iccProfile()));
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = 0; x < bmp.Width(); ++x)
            EXPECT_COLOUR_NEAR(PixelAt(bmp, x, y), toSrgb.map(QRgb(PixelAt(stored, x, y))) & 0xFFFFFF, 2);
}

// A grey profile reads the grey level (every channel alike) and writes grey.
TEST(ColorManagement, GreyProfileTurnsGreyIntoGrey)
{
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    const QByteArray grey = SavedProfile(cmsCreateGrayProfile(cmsD50_xyY(), linear));
    cmsFreeToneCurve(linear);
    TBitmap bmp = MakeBitmap(256, 1, [](int x, int) { return std::uint32_t(x) * 0x010101u; });
    ASSERT_TRUE(color::ConvertIccToSrgb(bmp, grey));
    for (int x = 0; x < 256; ++x) {
        const std::uint32_t p = PixelAt(bmp, x, 0);
        const double lin = x / 255.0;
        const int expected = int(std::lround(255 * (lin <= 0.0031308 ? 12.92 * lin : 1.055 * std::pow(lin, 1 / 2.4) - 0.055)));
        EXPECT_COLOUR_NEAR(p, std::uint32_t(expected) * 0x010101u, 2) << x;
    }
}

// Pictures large enough for several threads come out as the rows converted one by one.
TEST(ColorManagement, ThreadedPassGivesTheOneThreadBytes)
{
    const auto t = color::NclxToSrgb(12, 13);
    ASSERT_TRUE(t);
    TBitmap big = Swatch(1500, 1000);
    TBitmap rows = big;
    color::ConvertToSrgb(big, t);
    for (int y = 0; y < rows.Height(); ++y) {
        std::vector<std::uint8_t> line(rows.ScanLine(y), rows.ScanLine(y) + 3 * rows.Width());
        color::ConvertRow(*t, line.data(), rows.ScanLine(y), rows.Width());
    }
    EXPECT_EQ(WorstByteDifference(big, rows), 0);
}

TEST(ColorManagement, NclxCodesThatNeedNoConversion)
{
    EXPECT_FALSE(color::NclxToSrgb(1, 13));  // sRGB
    EXPECT_FALSE(color::NclxToSrgb(2, 2));   // unspecified
    EXPECT_FALSE(color::NclxToSrgb(1, 1));   // BT.709, shown as sRGB
    EXPECT_FALSE(color::NclxToSrgb(99, 13)); // unknown primaries
    EXPECT_TRUE(color::NclxToSrgb(9, 16));   // BT.2020 with PQ
    EXPECT_TRUE(color::NclxToSrgb(1, 8));    // linear light
}

} // namespace
