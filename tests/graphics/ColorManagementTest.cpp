// The colour module: which profiles lead to a conversion, that the conversion agrees with
// Qt's own for a matrix profile, that grey profiles read grey pixels, that hostile headers
// are refused without harm, that the threaded pass gives the one-thread bytes, that pictures
// with embedded profiles (Display P3, a LUT-based RGB, CMYK, grey) in JPEG, TIFF, PSD and PNG
// agree with lcms2's transicc, that the vector path agrees with lcms2 everywhere, and that
// converting while decoding gives the bytes of converting afterwards.
#include "graphics/color/ColorManagement.h"
#include "graphics/PartialPicture.h"
#include "graphics/formats/Readers.h"
#include "graphics/formats/RowSource.h"
#include "support/IccFixtures.h"
#include "support/ReaderTestSupport.h"
#include <QColorSpace>
#include <QColorTransform>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <array>
#include <map>
#include <tuple>
#include <cstdio>
#include <lcms2.h>
#include <jpeglib.h>
#include <tiffio.h>
#include <webp/encode.h>
#include "graphics/VectorTarget.h"
#include "graphics/color/MatrixShaperKernel.h"

using namespace fixtures;

namespace {

TBitmap Swatch(int w, int h)
{
    return MakeBitmap(w, h, [](int x, int y) { return std::uint32_t((x * 37) & 0xFF) << 16 | std::uint32_t((y * 11 + x) & 0xFF) << 8 | std::uint32_t((x * y) & 0xFF); });
}

TEST(ColorManagement, WhichProfilesConvert)
{
    const QByteArray grey = GreyProfile(1.8);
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
        if (!c.converts) {
            EXPECT_EQ(WorstByteDifference(bmp, before), 0);
        }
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
    const QByteArray grey = GreyProfile(1.0);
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


// ---- Pictures with embedded profiles, against lcms2's own transicc ----

// Colours for a fixture: a grid over every channel, with the neutral axis of RGB in full.
std::vector<std::array<std::uint8_t, 4>> Samples(int channels)
{
    std::vector<std::array<std::uint8_t, 4>> out;
    const int steps = channels == 4 ? 8 : channels == 3 ? 16 : 256;
    auto level = [&](int i) { return std::uint8_t(std::min(255, i * 256 / steps + (i == steps ? 0 : 7))); };
    for (int a = 0; a <= steps; ++a)
        for (int b = 0; b <= (channels >= 3 ? steps : 0); ++b)
            for (int c = 0; c <= (channels >= 3 ? steps : 0); ++c)
                for (int d = 0; d <= (channels == 4 ? steps : 0); ++d)
                    out.push_back({level(a), level(b), level(c), level(d)});
    if (channels == 3)
        for (int v = 0; v < 256; ++v)
            out.push_back({std::uint8_t(v), std::uint8_t(v), std::uint8_t(v), 0});
    if (channels == 1)
        out.resize(256);
    return out;
}

constexpr int kFixtureWidth = 64;

int FixtureHeight(std::size_t n) { return int((n + kFixtureWidth - 1) / kFixtureWidth); }

// The sample at a pixel (the last one repeats past the end).
const std::array<std::uint8_t, 4>& SampleAt(const std::vector<std::array<std::uint8_t, 4>>& s, int x, int y)
{
    return s[std::min(s.size() - 1, std::size_t(y) * kFixtureWidth + std::size_t(x))];
}

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// TIFF, uncompressed, 8 bits: RGB, grey or CMYK (0 = no ink), the profile embedded.
QByteArray TiffWith(const std::vector<std::array<std::uint8_t, 4>>& s, int channels, const QByteArray& icc)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.tif"));
    TIFF* t = TIFFOpen(path.toLocal8Bit().constData(), "w");
    if (!t)
        return {};
    const int h = FixtureHeight(s.size());
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(kFixtureWidth));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(h));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, std::uint16_t(8));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(channels));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, std::uint16_t(channels == 4 ? PHOTOMETRIC_SEPARATED : channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, std::uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::uint32_t(16));
    TIFFSetField(t, TIFFTAG_ICCPROFILE, std::uint32_t(icc.size()), icc.constData());
    std::vector<std::uint8_t> row(std::size_t(kFixtureWidth) * std::size_t(channels));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < kFixtureWidth; ++x)
            std::memcpy(&row[std::size_t(x * channels)], SampleAt(s, x, y).data(), std::size_t(channels));
        TIFFWriteScanline(t, row.data(), std::uint32_t(y), 0);
    }
    TIFFClose(t);
    return ReadFile(path);
}

// A w x h JPEG of `channels` samples a pixel (grey, RGB or CMYK) with the profile and,
// unless 1, an EXIF orientation; fill writes row y. Quality 100 has every component at
// full resolution, else libjpeg's default 4:2:0.
QByteArray EncodeJpeg(int w, int h, int channels, int quality, const QByteArray& icc, int orientation,
                      const std::function<void(int, JSAMPLE*)>& fill)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = channels;
    c.in_color_space = channels == 4 ? JCS_CMYK : channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    if (quality == 100)
        for (int i = 0; i < c.num_components; ++i)
            c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    jpeg_start_compress(&c, TRUE);
    if (orientation != 1) {
        // Exif, little-endian TIFF header, one IFD entry: orientation (short).
        QByteArray exif("Exif\0\0II\x2A\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 24);
        exif += char(orientation);
        exif += QByteArray(7, '\0');
        jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.constData()), unsigned(exif.size()));
    }
    if (!icc.isEmpty())
        jpeg_write_icc_profile(&c, reinterpret_cast<const JOCTET*>(icc.constData()), unsigned(icc.size()));
    std::vector<JSAMPLE> row(std::size_t(w) * std::size_t(channels));
    for (int y = 0; y < h; ++y) {
        fill(y, row.data());
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    const QByteArray file(reinterpret_cast<const char*>(out), qsizetype(size));
    std::free(out);
    return file;
}

// JPEG at quality 100 with the profile; CMYK is given inverted, as Adobe writes it (libjpeg
// adds the Adobe marker itself).
QByteArray JpegWith(const std::vector<std::array<std::uint8_t, 4>>& s, int channels, const QByteArray& icc)
{
    return EncodeJpeg(kFixtureWidth, FixtureHeight(s.size()), channels, 100, icc, 1, [&](int y, JSAMPLE* row) {
        for (int x = 0; x < kFixtureWidth; ++x)
            for (int k = 0; k < channels; ++k)
                row[std::size_t(x * channels + k)] = JSAMPLE(channels == 4 ? 255 - SampleAt(s, x, y)[std::size_t(k)] : SampleAt(s, x, y)[std::size_t(k)]);
    });
}

// What libjpeg decodes from the file, as samples (inks not inverted): JPEG is lossy, so the
// reference is computed from these.
std::vector<std::array<std::uint8_t, 4>> JpegSamples(const QByteArray& file, int channels)
{
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(file.constData()), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&d, TRUE);
    d.out_color_space = channels == 4 ? JCS_CMYK : channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_start_decompress(&d);
    std::vector<std::array<std::uint8_t, 4>> out;
    std::vector<JSAMPLE> row(std::size_t(d.output_width) * std::size_t(channels));
    while (d.output_scanline < d.output_height) {
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&d, &r, 1);
        for (JDIMENSION x = 0; x < d.output_width; ++x) {
            std::array<std::uint8_t, 4> v{};
            for (int k = 0; k < channels; ++k)
                v[std::size_t(k)] = std::uint8_t(channels == 4 ? 255 - row[x * JDIMENSION(channels) + JDIMENSION(k)] : row[x * JDIMENSION(channels) + JDIMENSION(k)]);
            out.push_back(v);
        }
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return out;
}

// PSD, raw data, 8 bits, the profile in resource 1039; CMYK stored inverted as Photoshop does.
QByteArray PsdWith(const std::vector<std::array<std::uint8_t, 4>>& s, int channels, const QByteArray& icc)
{
    const int h = FixtureHeight(s.size());
    QByteArray f("8BPS");
    PutU16BE(f, 1);
    f.append(6, '\0');
    PutU16BE(f, std::uint32_t(channels));
    PutU32BE(f, std::uint32_t(h));
    PutU32BE(f, kFixtureWidth);
    PutU16BE(f, 8);
    PutU16BE(f, channels == 4 ? 4 : channels == 3 ? 3 : 1); // CMYK, RGB, grey
    PutU32BE(f, 0); // colour mode data
    QByteArray res("8BIM");
    PutU16BE(res, 1039);
    res.append(2, '\0'); // empty name, padded
    PutU32BE(res, std::uint32_t(icc.size()));
    res += icc;
    if (icc.size() % 2)
        res += '\0';
    PutU32BE(f, std::uint32_t(res.size()));
    f += res;
    PutU32BE(f, 0); // no layers
    PutU16BE(f, 0); // raw
    for (int k = 0; k < channels; ++k)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < kFixtureWidth; ++x) {
                const std::uint8_t v = SampleAt(s, x, y)[std::size_t(k)];
                f += char(channels == 4 ? 255 - v : v);
            }
    return f;
}

// PNG, 8 bits, RGB or grey, with an iCCP chunk.
QByteArray PngWith(const std::vector<std::array<std::uint8_t, 4>>& s, int channels, const QByteArray& icc)
{
    return PngWithProfile(kFixtureWidth, FixtureHeight(s.size()), channels, [&](int y, std::uint8_t* row) {
        for (int x = 0; x < kFixtureWidth; ++x)
            std::memcpy(&row[std::size_t(x * channels)], SampleAt(s, x, y).data(), std::size_t(channels));
    }, icc);
}

enum class Container { Jpeg, Tiff, Psd, Png };

// Every fixture: profile kind by container, read by the program's reader and compared with
// transicc on the very samples the file holds. The tolerance is in levels per channel
// against transicc's floating-point result rounded: lcms2's 8-bit paths interpolate and
// round in 16 bits over a precalculated CLUT (for CMYK, four-dimensional, worst in the
// shadows, where sRGB's curve is steep; JPEG's decoded inks fall between the grid's nodes
// more often than the lossless fixtures' do), the matrix/TRC vector path looks the encoding
// up at 1/16384 steps.
TEST(ColorManagement, EmbeddedProfilesAgreeWithTransicc)
{
    if (!HaveTransicc())
        GTEST_SKIP() << "transicc (liblcms2-utils) absent";
    const QByteArray grey = GreyProfile(1.8);
    const QByteArray p3 = P3Profile(), rgbLut = LutProfile(3), cmyk = LutProfile(4);
    const struct {
        const char* name;
        Container container;
        int channels;
        const QByteArray& icc;
        int tolerance;
    } cases[] = {
        {"Display P3 in JPEG", Container::Jpeg, 3, p3, 1},
        {"Display P3 in TIFF", Container::Tiff, 3, p3, 1},
        {"Display P3 in PNG", Container::Png, 3, p3, 1},
        {"Display P3 in PSD", Container::Psd, 3, p3, 1},
        {"RGB LUT profile in TIFF", Container::Tiff, 3, rgbLut, 2},
        {"RGB LUT profile in PNG", Container::Png, 3, rgbLut, 2},
        {"CMYK in JPEG (Adobe inverted)", Container::Jpeg, 4, cmyk, 4},
        {"CMYK in TIFF", Container::Tiff, 4, cmyk, 2},
        {"CMYK in PSD (stored inverted)", Container::Psd, 4, cmyk, 2},
        {"grey gamma 1.8 in JPEG", Container::Jpeg, 1, grey, 1},
        {"grey gamma 1.8 in TIFF", Container::Tiff, 1, grey, 1},
        {"grey gamma 1.8 in PNG", Container::Png, 1, grey, 1},
        {"grey gamma 1.8 in PSD", Container::Psd, 1, grey, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::array<std::uint8_t, 4>> samples = Samples(c.channels);
        samples.resize(std::size_t(kFixtureWidth) * std::size_t(FixtureHeight(samples.size())), samples.back());
        QByteArray file;
        TBitmap bmp;
        switch (c.container) {
        case Container::Jpeg:
            file = JpegWith(samples, c.channels, c.icc);
            samples = JpegSamples(file, c.channels);
            bmp = ReadBitmap(ReadJpeg, file);
            break;
        case Container::Tiff: bmp = ReadBitmap(ReadTiff, file = TiffWith(samples, c.channels, c.icc)); break;
        case Container::Psd: bmp = ReadBitmap(ReadPsd, file = PsdWith(samples, c.channels, c.icc)); break;
        case Container::Png: bmp = ReadBitmap(ReadPng, file = PngWith(samples, c.channels, c.icc)); break;
        }
        ASSERT_EQ(bmp.Width(), kFixtureWidth);
        ASSERT_EQ(std::size_t(bmp.Width()) * std::size_t(bmp.Height()), samples.size());
        std::vector<std::vector<double>> inputs;
        for (const auto& v : samples) {
            std::vector<double> in;
            for (int k = 0; k < c.channels; ++k)
                in.push_back(c.channels == 4 ? v[std::size_t(k)] * 100.0 / 255.0 : double(v[std::size_t(k)]));
            inputs.push_back(in);
        }
        const auto expected = Transicc(c.icc, inputs);
        ASSERT_EQ(expected.size(), samples.size());
        int worst = 0, moved = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const std::uint32_t got = PixelAt(bmp, int(i % kFixtureWidth), int(i / kFixtureWidth));
            const int rgb[3] = {int(got >> 16), int((got >> 8) & 0xFF), int(got & 0xFF)};
            for (int k = 0; k < 3; ++k) {
                const int want = int(std::lround(std::clamp(expected[i][std::size_t(k)], 0.0, 255.0)));
                worst = std::max(worst, std::abs(rgb[k] - want));
                // Without the profile: the bytes as stored, or CMYK's plain inversion.
                const auto& v = samples[i];
                const int plain = c.channels == 3 ? v[std::size_t(k)]
                                  : c.channels == 1 ? v[0]
                                                    : ((255 - v[std::size_t(k)]) * (255 - v[3]) + 127) / 255;
                moved += rgb[k] != plain;
            }
        }
        EXPECT_LE(worst, c.tolerance);
        // The converter's rows, read as the file goes (where the layout allows), and then
        // through their transform, are the reader's bytes.
        {
            QTemporaryDir dir;
            static const char* const kSuffix[] = {"f.jpg", "f.tif", "f.psd", "f.png"};
            const QString path = dir.filePath(QLatin1String(kSuffix[int(c.container)]));
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(file);
            out.close();
            if (const auto rows = OpenRowSource(path)) {
                TBitmap streamed(rows->Width(), rows->Height());
                TBitmap band(rows->Width(), 1);
                for (int y = 0; y < streamed.Height(); ++y) {
                    rows->ReadRows(band, 1);
                    std::memcpy(streamed.ScanLine(y), band.ScanLine(0), std::size_t(band.Width()) * 3);
                }
                if (const auto t = rows->Transform())
                    color::ConvertToSrgb(streamed, t);
                EXPECT_EQ(WorstByteDifference(streamed, bmp), 0) << "streamed rows";
            }
        }
        // The profile was applied: many pixels differ from what its absence gives.
        EXPECT_GT(moved, int(samples.size()) / 4);
        std::printf("[ %s: worst difference from transicc %d ]\n", c.name, worst);
    }
}


// Every 24-bit colour once, as blue, green, red.
std::vector<std::uint8_t> EveryColour()
{
    std::vector<std::uint8_t> all(std::size_t(3) << 24);
    for (std::size_t i = 0; i < all.size() / 3; ++i) {
        all[3 * i] = std::uint8_t(i);
        all[3 * i + 1] = std::uint8_t(i >> 8);
        all[3 * i + 2] = std::uint8_t(i >> 16);
    }
    return all;
}

// The pixels through the module's row conversion, in rows of 4096 (or width) as a bitmap's
// would be.
std::vector<std::uint8_t> ConvertedRows(const color::SrgbTransform& t, std::vector<std::uint8_t> pixels, std::size_t width = 4096)
{
    for (std::size_t row = 0; row < pixels.size(); row += 3 * width)
        color::ConvertRow(t, pixels.data() + row, pixels.data() + row, int(std::min(width, (pixels.size() - row) / 3)));
    return pixels;
}

// The pixels through lcms2's own 8-bit transform of the profile to sRGB; empty when lcms2
// cannot build it.
std::vector<std::uint8_t> Lcms2Rows(const QByteArray& icc, const std::vector<std::uint8_t>& pixels)
{
    cmsHPROFILE source = cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM ref = source ? cmsCreateTransform(source, TYPE_BGR_8, srgb, TYPE_BGR_8, INTENT_PERCEPTUAL, 0) : nullptr;
    if (source)
        cmsCloseProfile(source);
    cmsCloseProfile(srgb);
    if (!ref)
        return {};
    std::vector<std::uint8_t> out(pixels.size());
    cmsDoTransform(ref, pixels.data(), out.data(), cmsUInt32Number(pixels.size() / 3));
    cmsDeleteTransform(ref);
    return out;
}

struct NamedProfile {
    const char* name;
    QByteArray icc;
};

// Matrix/TRC profiles of several gamuts and curves.
std::vector<NamedProfile> MatrixProfiles()
{
    cmsToneCurve* gamma18 = cmsBuildGamma(nullptr, 1.8);
    cmsToneCurve* curves[3] = {gamma18, gamma18, gamma18};
    const cmsCIExyYTRIPLE proPhoto = {{0.7347, 0.2653, 1}, {0.1596, 0.8404, 1}, {0.0366, 0.0001, 1}};
    const QByteArray proPhotoIcc = SavedProfile(cmsCreateRGBProfile(cmsD50_xyY(), &proPhoto, curves));
    cmsFreeToneCurve(gamma18);
    // BT.2020 with the BT.709 curve written as a parametric one.
    const cmsFloat64Number bt709[5] = {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};
    cmsToneCurve* c709 = cmsBuildParametricToneCurve(nullptr, 4, bt709);
    cmsToneCurve* c709s[3] = {c709, c709, c709};
    const cmsCIExyY d65 = {0.3127, 0.3290, 1};
    const cmsCIExyYTRIPLE bt2020 = {{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}};
    const QByteArray bt2020Icc = SavedProfile(cmsCreateRGBProfile(&d65, &bt2020, c709s));
    cmsFreeToneCurve(c709);
    // A curve of its own per channel, one of them tabulated.
    std::vector<cmsUInt16Number> table(1024);
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = cmsUInt16Number(std::lround(65535.0 * std::pow(double(i) / double(table.size() - 1), 2.6)));
    cmsToneCurve* own[3] = {cmsBuildGamma(nullptr, 2.2), cmsBuildGamma(nullptr, 1.0),
                            cmsBuildTabulatedToneCurve16(nullptr, cmsUInt32Number(table.size()), table.data())};
    const cmsCIExyYTRIPLE wide = {{0.72, 0.27, 1}, {0.15, 0.80, 1}, {0.14, 0.05, 1}};
    const QByteArray ownIcc = SavedProfile(cmsCreateRGBProfile(&d65, &wide, own));
    for (cmsToneCurve* c : own)
        cmsFreeToneCurve(c);
    return {
        {"Display P3", P3Profile()},
        {"Adobe RGB (Qt's)", QColorSpace(QColorSpace::AdobeRgb).iccProfile()},
        {"ProPhoto, gamma 1.8", proPhotoIcc},
        {"BT.2020", bt2020Icc},
        {"per-channel curves", ownIcc},
    };
}

// The vector path for matrix/TRC profiles against lcms2's own 8-bit transform of the same
// profile, over every one of the 2^24 colours, on every vector target this machine runs: at
// most one level apart (the vector path sums lcms2's fixed-point values in floating point)
// and equal on the neutral axis. Scalar is lcms2's transform itself: equal everywhere. The
// kernels' lookups in registers give the bytes of their plain gathers from the tables.
TEST(ColorManagement, MatrixShaperPathMatchesLcms2EverywhereOnEveryTarget)
{
    const std::vector<NamedProfile> profiles = MatrixProfiles();
    const std::vector<std::uint8_t> all = EveryColour();
    for (const auto& p : profiles) {
        SCOPED_TRACE(p.name);
        const auto t = color::IccToSrgb(p.icc);
        ASSERT_TRUE(t);
        ASSERT_TRUE(color::IsVectorPath(*t));
        const std::vector<std::uint8_t> expected = Lcms2Rows(p.icc, all);
        ASSERT_EQ(expected.size(), all.size());
        for (const VectorTarget target : RunnableVectorTargets()) {
            const std::string name(VectorTargetName(target));
            SCOPED_TRACE(name);
            ASSERT_TRUE(UseVectorTarget(target));
            // Rows whose width leaves a remainder after every vector step.
            const std::vector<std::uint8_t> got = ConvertedRows(*t, all, 4093);
            // The lookups in registers give the bytes of the plain gathers from the tables.
            MatrixShaperGathersOnly(true);
            EXPECT_TRUE(ConvertedRows(*t, all, 4093) == got);
            MatrixShaperGathersOnly(false);
            int worst = 0, worstGrey = 0;
            for (std::size_t i = 0; i < got.size(); ++i) {
                const int d = std::abs(int(got[i]) - int(expected[i]));
                worst = std::max(worst, d);
                const std::size_t px = i / 3;
                if ((px & 0xFF) == ((px >> 8) & 0xFF) && (px & 0xFF) == (px >> 16))
                    worstGrey = std::max(worstGrey, d);
            }
            EXPECT_LE(worst, target == VectorTarget::Scalar ? 0 : 1);
            EXPECT_EQ(worstGrey, 0);
            std::printf("[ %s, %s: worst %d, neutral axis %d ]\n", p.name, name.c_str(), worst, worstGrey);
        }
        ResetVectorTarget();
    }
}

// The kernel on tables made here: one whose encode table its curve can stand for, one with a
// jump of two in it (the encode then gathered), one whose linear values reach 4.0, beyond
// 16 bits (gathered too). Each target's bytes over every colour are those of its gathers.
TEST(ColorManagement, MatrixShaperKernelOnItsOwnTables)
{
    enum class Change { None, EncodeJump, LinearBeyond16Bits };
    const struct {
        const char* name;
        Change change;
        bool linearInBytes, encodeByCurve;
    } cases[] = {
        {"sRGB encode", Change::None, true, true},
        {"encode jumping by two", Change::EncodeJump, true, false},
        {"linear up to 4.0", Change::LinearBeyond16Bits, false, true},
    };
    const std::vector<std::uint8_t> all = EveryColour();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = std::make_unique<MatrixShaper>();
        const double gamma[3] = {2.2, 1.8, 2.6};
        for (int ch = 0; ch < 3; ++ch)
            for (int v = 0; v < 256; ++v)
                m->linear[ch][v] = float(std::floor(16384 * std::pow(v / 255.0, gamma[ch]) + 0.5));
        if (c.change == Change::LinearBeyond16Bits)
            m->linear[1][255] = 65536;
        const int matrix[3][3] = {{20195, -3776, -35}, {-676, 17061, 0}, {-294, -1029, 17708}};
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                m->matrix[r][k] = float(matrix[r][k]) / 16384.0f;
        for (int i = 0; i <= MatrixShaper::kEncodeSteps; ++i) {
            const double l = i / 16384.0;
            const double e = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
            m->encode[i] = std::uint8_t(std::lround(255 * e));
        }
        if (c.change == Change::EncodeJump)
            m->encode[9000] = std::uint8_t(m->encode[9000] + 2);
        PrepareMatrixShaper(*m);
        EXPECT_EQ(m->linearInBytes, c.linearInBytes);
        EXPECT_EQ(m->encodeByCurve, c.encodeByCurve);
        for (const VectorTarget target : RunnableVectorTargets()) {
            const MatrixShaperRowKernel kernel = MatrixShaperKernelFor(target);
            if (!kernel)
                continue;
            SCOPED_TRACE(std::string(VectorTargetName(target)));
            auto run = [&](bool gathersOnly) {
                MatrixShaperGathersOnly(gathersOnly);
                std::vector<std::uint8_t> px = all;
                for (std::size_t row = 0; row < px.size(); row += 3 * 4093)
                    kernel(*m, px.data() + row, int(std::min<std::size_t>(4093, (px.size() - row) / 3)));
                MatrixShaperGathersOnly(false);
                return px;
            };
            EXPECT_TRUE(run(false) == run(true));
        }
    }
}

// Run by CTest again with CORVANDEL_SIMD set (tests/CMakeLists.txt): the colour kernel
// follows the target the tone passes use, and under the scalar cap gives lcms2's bytes.
TEST(ColorVectorTarget, DefaultKernelIsTheCappedTarget)
{
    ResetVectorTarget();
    const VectorTarget chosen = CurrentVectorTarget();
    const auto t = color::IccToSrgb(P3Profile());
    ASSERT_TRUE(t);
    const std::vector<std::uint8_t> all = EveryColour();
    const std::vector<std::uint8_t> byDefault = ConvertedRows(*t, all);
    ASSERT_TRUE(UseVectorTarget(chosen));
    EXPECT_TRUE(ConvertedRows(*t, all) == byDefault);
    ResetVectorTarget();
    // The vector bytes and lcms2's differ somewhere for this profile, so the comparison
    // tells which path ran.
    const std::vector<std::uint8_t> lcms2 = Lcms2Rows(P3Profile(), all);
    ASSERT_EQ(lcms2.size(), all.size());
    EXPECT_EQ(byDefault == lcms2, chosen == VectorTarget::Scalar);
    std::printf("[ default target %s ]\n", std::string(VectorTargetName(chosen)).c_str());
}

// Gradients and noise, the rows of a w x h picture in order as red, green, blue (and an
// alpha that varies across the picture).
struct PhotoRows {
    int w, h;
    std::uint32_t noise = 7;
    void Fill(int y, std::uint8_t* row, int channels = 3)
    {
        for (int x = 0; x < w; ++x, row += channels) {
            noise = noise * 1103515245u + 12345u;
            const int n = int((noise >> 16) & 15) - 8;
            row[0] = std::uint8_t(std::clamp(x * 255 / w + n, 0, 255));
            row[1] = std::uint8_t(std::clamp(y * 255 / h + n, 0, 255));
            row[2] = std::uint8_t(std::clamp(((x ^ y) & 255) + n, 0, 255));
            if (channels == 4)
                row[3] = std::uint8_t(std::clamp(255 - (x + y) % 300, 0, 255));
        }
    }
};

// A w x h JPEG (quality 90, 4:2:0) of gradients and noise.
QByteArray PhotoJpeg(int w, int h, const QByteArray& icc, int orientation)
{
    PhotoRows rows{w, h};
    return EncodeJpeg(w, h, 3, 90, icc, orientation, [&](int y, JSAMPLE* row) { rows.Fill(y, row); });
}

// A w x h PNG of gradients and noise, quickly compressed, the profile (if any) in iCCP.
QByteArray PhotoPng(int w, int h, const QByteArray& icc, bool interlaced, bool alpha)
{
    PhotoRows photo{w, h};
    const int channels = alpha ? 4 : 3;
    return PngWithProfile(w, h, channels, [&](int y, std::uint8_t* row) { photo.Fill(y, row, channels); }, icc, interlaced, true);
}

// How a TIFF fixture is laid out.
enum class TiffLayout {
    Strips,          // strips of 16 rows, through libtiff's RGBA interface
    Tiles,           // 256 x 64 tiles, through libtiff's RGBA interface
    UnspecifiedAlpha // strips, RGB and an extra sample read as straight alpha, unpacked by us
};

// A w x h deflate-compressed TIFF of gradients and noise with the profile (if any) and the
// orientation; `damaged` spoils the start of the last strip or row of tiles (libtiff then
// fails there), `damagedFirst` that of the first.
QByteArray PhotoTiff(int w, int h, const QByteArray& icc, int orientation, TiffLayout layout, bool damaged, bool damagedFirst = false)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.tif"));
    TIFF* t = TIFFOpen(path.toLocal8Bit().constData(), "w");
    if (!t)
        return {};
    const int channels = layout == TiffLayout::UnspecifiedAlpha ? 4 : 3;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(h));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, std::uint16_t(8));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(channels));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, std::uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, std::uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(t, TIFFTAG_COMPRESSION, std::uint16_t(COMPRESSION_ADOBE_DEFLATE));
    TIFFSetField(t, TIFFTAG_ZIPQUALITY, 1);
    TIFFSetField(t, TIFFTAG_ORIENTATION, std::uint16_t(orientation));
    if (channels == 4) {
        const std::uint16_t extra[] = {EXTRASAMPLE_UNSPECIFIED};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, std::uint16_t(1), extra);
    }
    if (!icc.isEmpty())
        TIFFSetField(t, TIFFTAG_ICCPROFILE, std::uint32_t(icc.size()), icc.constData());
    std::vector<std::uint8_t> pixels(std::size_t(w) * std::size_t(h) * std::size_t(channels));
    PhotoRows photo{w, h};
    const std::size_t rowBytes = std::size_t(w) * std::size_t(channels);
    for (int y = 0; y < h; ++y)
        photo.Fill(y, pixels.data() + std::size_t(y) * rowBytes, channels);
    if (layout == TiffLayout::Tiles) {
        constexpr int kTileW = 256, kTileH = 64;
        TIFFSetField(t, TIFFTAG_TILEWIDTH, std::uint32_t(kTileW));
        TIFFSetField(t, TIFFTAG_TILELENGTH, std::uint32_t(kTileH));
        std::vector<std::uint8_t> tile(std::size_t(kTileW) * kTileH * std::size_t(channels));
        for (int ty = 0; ty < h; ty += kTileH)
            for (int tx = 0; tx < w; tx += kTileW) {
                std::fill(tile.begin(), tile.end(), 0);
                for (int r = 0; r < kTileH && ty + r < h; ++r)
                    std::memcpy(tile.data() + std::size_t(r) * kTileW * std::size_t(channels),
                                pixels.data() + std::size_t(ty + r) * rowBytes + std::size_t(tx) * std::size_t(channels),
                                std::size_t(std::min(kTileW, w - tx)) * std::size_t(channels));
                TIFFWriteTile(t, tile.data(), std::uint32_t(tx), std::uint32_t(ty), 0, 0);
            }
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::uint32_t(16));
        for (int y = 0; y < h; ++y)
            TIFFWriteScanline(t, pixels.data() + std::size_t(y) * rowBytes, std::uint32_t(y), 0);
    }
    TIFFClose(t);
    QByteArray file = ReadFile(path);
    if (damaged || damagedFirst) {
        t = TIFFOpen(path.toLocal8Bit().constData(), "r");
        if (!t)
            return {};
        const std::uint32_t count = TIFFIsTiled(t) ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
        const std::uint32_t across = TIFFIsTiled(t) ? TIFFNumberOfTiles(t) / ((std::uint32_t(h) + 63) / 64) : 1;
        const std::uint64_t offset = TIFFGetStrileOffset(t, damagedFirst ? 0 : count - across);
        TIFFClose(t);
        // Not a zlib header: inflating the strip or tile fails at once.
        for (int i = 0; i < 8; ++i)
            file[qsizetype(offset) + i] = char(0xFF);
    }
    return file;
}

// A chunk of a RIFF file, padded to an even length.
QByteArray RiffChunk(const char* fourcc, const QByteArray& payload)
{
    QByteArray out(fourcc, 4);
    PutU32LE(out, std::uint32_t(payload.size()));
    out += payload;
    if (payload.size() % 2)
        out += '\0';
    return out;
}

// A w x h WebP of gradients and noise (lossy at quality 90, or lossless), in the extended
// format with the profile (if any) and an EXIF orientation (unless 1).
QByteArray PhotoWebp(int w, int h, const QByteArray& icc, int orientation, bool lossless)
{
    // The bitstream is the same whatever the profile and orientation: encoded once.
    static std::map<std::tuple<int, int, bool>, QByteArray> encodings;
    QByteArray& simple = encodings[{w, h, lossless}];
    if (simple.isEmpty()) {
        std::vector<std::uint8_t> rgb(std::size_t(w) * std::size_t(h) * 3);
        PhotoRows photo{w, h};
        for (int y = 0; y < h; ++y)
            photo.Fill(y, rgb.data() + std::size_t(y) * std::size_t(w) * 3);
        std::uint8_t* encoded = nullptr;
        const std::size_t size = lossless ? WebPEncodeLosslessRGB(rgb.data(), w, h, w * 3, &encoded)
                                          : WebPEncodeRGB(rgb.data(), w, h, w * 3, 90, &encoded);
        // The simple file is RIFF, WEBP and the one bitstream chunk.
        simple = QByteArray(reinterpret_cast<const char*>(encoded), qsizetype(size));
        WebPFree(encoded);
    }
    if (simple.size() < 20)
        return {};
    QByteArray vp8x(10, '\0');
    vp8x[0] = char((icc.isEmpty() ? 0 : 0x20) | (orientation != 1 ? 0x08 : 0));
    for (int i = 0; i < 3; ++i) {
        vp8x[4 + i] = char(((w - 1) >> (8 * i)) & 0xFF);
        vp8x[7 + i] = char(((h - 1) >> (8 * i)) & 0xFF);
    }
    QByteArray body("WEBP");
    body += RiffChunk("VP8X", vp8x);
    if (!icc.isEmpty())
        body += RiffChunk("ICCP", icc);
    body += simple.mid(12);
    if (orientation != 1) {
        // Little-endian TIFF header, one IFD entry: orientation (short).
        QByteArray exif("II\x2A\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 18);
        exif += char(orientation);
        exif += QByteArray(7, '\0');
        body += RiffChunk("EXIF", exif);
    }
    QByteArray file("RIFF");
    PutU32LE(file, std::uint32_t(body.size()));
    return file + body;
}

// A reader given a picture made with or without a profile; the converted picture must be the
// one without, converted afterwards.
struct OverlapCase {
    const char* name;
    std::function<QByteArray(int w, int h, const QByteArray& icc, int orientation, bool cut)> make;
    std::function<std::unique_ptr<TGraphic>(const QByteArray&)> read;
    bool turns;      // the file can say it is to be turned
    bool cutPartial; // the cut file opens as a partial picture (else it opens whole)
    bool cuts = true; // the fixture has a cut variant
};

std::vector<OverlapCase> OverlapCases()
{
    const auto tiff = [](TiffLayout layout) {
        return [layout](int w, int h, const QByteArray& icc, int orientation, bool cut) { return PhotoTiff(w, h, icc, orientation, layout, cut); };
    };
    const auto png = [](bool interlaced, bool alpha) {
        return [interlaced, alpha](int w, int h, const QByteArray& icc, int, bool cut) {
            QByteArray data = PhotoPng(w, h, icc, interlaced, alpha);
            // Cut after the last row's pixels: the end chunk and the last checksum go.
            if (cut)
                data.chop(16);
            return data;
        };
    };
    return {
        {"JPEG",
         [](int w, int h, const QByteArray& icc, int orientation, bool cut) {
             QByteArray data = PhotoJpeg(w, h, icc, orientation);
             // In the middle of the pixel data, not in the profile.
             const qsizetype scan = data.indexOf("\xFF\xDA");
             if (cut && scan > 0)
                 data.truncate(scan + (data.size() - scan) * 3 / 5);
             return data;
         },
         ReadJpeg, true, true},
        {"PNG", png(false, false), ReadPng, false, false},
        {"PNG avec alpha", png(false, true), ReadPng, false, false},
        {"PNG Adam7", png(true, false), ReadPng, false, false},
        {"PNG Adam7 avec alpha", png(true, true), ReadPng, false, false},
        {"TIFF en bandes", tiff(TiffLayout::Strips), ReadTiff, true, true},
        {"TIFF en tuiles", tiff(TiffLayout::Tiles), ReadTiff, true, true},
        {"TIFF alpha non précisé", tiff(TiffLayout::UnspecifiedAlpha), ReadTiff, true, true},
        {"WebP avec perte", [](int w, int h, const QByteArray& icc, int orientation, bool) { return PhotoWebp(w, h, icc, orientation, false); },
         ReadWebp, true, false, false},
        {"WebP sans perte", [](int w, int h, const QByteArray& icc, int orientation, bool) { return PhotoWebp(w, h, icc, orientation, true); },
         ReadWebp, true, false, false},
    };
}

// Opening converts bands on other threads while the decoding goes on: the bytes, the turn
// and the cut warning are those of decoding the picture without its profile, then converting it.
TEST(ColorManagement, ConvertedWhileDecodingGivesTheDecodeThenConvertBytes)
{
    const std::pair<const char*, QByteArray> profiles[] = {{"Display P3", P3Profile()}, {"LUT", LutProfile(3)}};
    // Large enough for worker threads, and small (converted on the decoding thread); the
    // heights are no multiple of a band.
    const std::pair<int, int> sizes[] = {{1100, 1001}, {203, 77}};
    for (const OverlapCase& c : OverlapCases())
        for (const auto& [w, h] : sizes)
            for (const int orientation : {1, 6}) {
                if (orientation != 1 && !c.turns)
                    continue;
                for (const bool cut : {false, true}) {
                    if (cut && !c.cuts)
                        continue;
                    TPartialReadScope wanted;
                    const TBitmap unconverted = Pixels(*c.read(c.make(w, h, QByteArray(), orientation, cut)));
                    for (const auto& [name, icc] : profiles) {
                        SCOPED_TRACE(testing::Message() << c.name << ", " << name << ", " << w << " x " << h << ", orientation "
                                                        << orientation << (cut ? ", cut" : ""));
                        const QByteArray data = c.make(w, h, icc, orientation, cut);
                        TBitmap reference = unconverted;
                        ASSERT_TRUE(color::ConvertToSrgb(reference, color::IccToSrgb(icc)));
                        TPartialReadScope got;
                        const auto g = c.read(data);
                        ASSERT_EQ(g->Width(), orientation == 6 ? h : w);
                        EXPECT_EQ(WorstByteDifference(Pixels(*g), reference), 0);
                        EXPECT_EQ(got.Partial(), cut && c.cutPartial);
                        EXPECT_EQ(got.RowsDecoded(), wanted.RowsDecoded());
                    }
                }
            }
    // Proof that the fixtures need converting at all.
    for (const auto& [name, icc] : profiles)
        EXPECT_TRUE(color::IccNeedsConversion(icc)) << name;
}

// A file refused while the workers run (they had bands to convert, or were waiting for the
// first): they are stopped before the bitmap goes. Run under the sanitizers, a worker left
// behind writes into freed memory.
TEST(ColorManagement, RefusedWhileConvertingLeavesNoWorker)
{
    const QByteArray p3 = P3Profile();
    // JPEG, 25 rows of blocks: half the data of the first one; it is refused at the end.
    const QByteArray jpeg = PhotoJpeg(3000, 400, p3, 1);
    const qsizetype scan = jpeg.indexOf("\xFF\xDA");
    ASSERT_GT(scan, 0);
    // PNG cut after three fifths of its pixel data, or in the last pass of Adam7.
    const QByteArray png = PhotoPng(3000, 400, p3, false, false);
    const QByteArray adam7 = PhotoPng(3000, 400, p3, true, false);
    const qsizetype idat = png.indexOf("IDAT"), adam7Idat = adam7.indexOf("IDAT");
    ASSERT_GT(idat, 0);
    ASSERT_GT(adam7Idat, 0);
    const struct {
        const char* name;
        std::function<std::unique_ptr<TGraphic>(const QByteArray&)> read;
        QByteArray data;
        QString text;
    } cases[] = {
        {"JPEG", ReadJpeg, jpeg.left(scan + (jpeg.size() - scan) / 50), QStringLiteral("aucune ligne")},
        {"PNG", ReadPng, png.left(idat + (png.size() - idat) * 3 / 5), QStringLiteral("tronqué")},
        {"PNG Adam7", ReadPng, adam7.left(adam7Idat + (adam7.size() - adam7Idat) * 9 / 10), QStringLiteral("tronqué")},
        {"TIFF", ReadTiff, PhotoTiff(3000, 400, p3, 1, TiffLayout::Strips, false, true), QStringLiteral("endommagées")},
        {"TIFF alpha non précisé", ReadTiff, PhotoTiff(3000, 400, p3, 1, TiffLayout::UnspecifiedAlpha, false, true),
         QStringLiteral("endommagées")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 20; ++i)
            ExpectRefused(c.read, c.data, TextContaining(c.text));
    }
}

} // namespace
