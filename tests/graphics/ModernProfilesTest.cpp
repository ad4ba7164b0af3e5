// Colours of WebP, JPEG XL, HEIC and AVIF files that describe them: an embedded ICC profile
// (Display P3, grey) or an nclx colour description without a profile (Display P3,
// BT.2020). The files are made here by the Debian encoders from PNG pictures the test
// writes; the reference is the samples the format's own decoder (dwebp, djxl, heif-convert,
// for grey AVIF avifdec) gives, left as coded, turned into sRGB by lcms2's transicc with the same profile (for
// nclx, a profile built here from the primaries and the sRGB curve). So the comparison
// holds for lossy encodings too; the lossless ones must also give back the written samples.
#include "graphics/formats/FormatRegistry.h"
#include "support/IccFixtures.h"
#include "support/ReaderTestSupport.h"
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <iostream>

using namespace fixtures;

namespace {

constexpr int kWidth = 64;

// The samples written: for RGB a 12-level grid over the three channels and the whole
// neutral axis, for grey every level; row by row, kWidth a row.
std::vector<std::uint8_t> Samples(int channels)
{
    std::vector<std::uint8_t> s;
    if (channels == 3) {
        for (int r = 0; r < 12; ++r)
            for (int g = 0; g < 12; ++g)
                for (int b = 0; b < 12; ++b)
                    s.insert(s.end(), {std::uint8_t(r * 255 / 11), std::uint8_t(g * 255 / 11), std::uint8_t(b * 255 / 11)});
    }
    for (int v = 0; v < 256; ++v)
        for (int k = 0; k < channels; ++k)
            s.push_back(std::uint8_t(v));
    const std::size_t row = std::size_t(kWidth) * std::size_t(channels);
    s.resize((s.size() + row - 1) / row * row, 128);
    return s;
}

struct Encoded {
    QByteArray file;
    std::vector<std::uint8_t> decoded; // the family decoder's samples, as coded
};

class Workshop {
public:
    static bool Have(const char* program) { return QFileInfo(QStringLiteral("/usr/bin/") + QLatin1String(program)).isExecutable(); }

    // Writes the PNG, runs the encoder ({in}, {out} in its arguments) and the decoder on its
    // file; nothing when either is absent or fails.
    std::optional<Encoded> Make(const QByteArray& png, const char* encoder, QStringList args, const char* suffix, int channels)
    {
        const QString in = dir_.filePath(QStringLiteral("in.png")), out = dir_.filePath(QStringLiteral("out.") + QLatin1String(suffix));
        QFile::remove(out);
        WriteFixtureFile(in, png);
        for (QString& a : args)
            a.replace(QStringLiteral("{in}"), in).replace(QStringLiteral("{out}"), out);
        if (!Run(QLatin1String(encoder), args))
            return std::nullopt;
        Encoded e{ReadFileBytes(out), {}};
        const QString decoded = dir_.filePath(QStringLiteral("decoded.png"));
        QFile::remove(decoded);
        const QString s = QLatin1String(suffix);
        // heif-convert makes grey pictures RGB and then cannot write their grey profile into
        // the PNG: avifdec (libavif) decodes those, dropping the profile.
        const bool ran = s == QLatin1String("webp") ? Run(QStringLiteral("dwebp"), {QStringLiteral("-quiet"), out, QStringLiteral("-o"), decoded})
                         : s == QLatin1String("jxl") ? Run(QStringLiteral("djxl"), {out, decoded})
                         : s == QLatin1String("avif") && channels == 1 ? Run(QStringLiteral("avifdec"), {QStringLiteral("--ignore-icc"), out, decoded})
                                                     : Run(QStringLiteral("heif-convert"), {out, decoded});
        const QImage img(decoded);
        if (!ran || img.isNull())
            return std::nullopt;
        // The samples as stored in the decoder's PNG: no profile applied.
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb p = img.pixel(x, y);
                if (channels == 1)
                    e.decoded.push_back(std::uint8_t(qBlue(p)));
                else
                    e.decoded.insert(e.decoded.end(), {std::uint8_t(qRed(p)), std::uint8_t(qGreen(p)), std::uint8_t(qBlue(p))});
            }
        if (img.width() != kWidth)
            e.decoded.clear();
        return e;
    }

private:
    static bool Run(const QString& program, const QStringList& args)
    {
        QProcess p;
        p.start(QStringLiteral("/usr/bin/") + program, args);
        const bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (!ok)
            std::cout << program.toStdString() << ": " << p.readAllStandardError().right(500).toStdString() << p.readAllStandardOutput().right(500).toStdString() << "\n";
        return ok;
    }
    QTemporaryDir dir_;
};

QByteArray Bt2020Profile()
{
    return SrgbCurveProfile({{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}});
}

struct Case {
    const char* name;
    const char* encoder;
    QStringList args;
    const char* suffix;
    int channels;
    bool embedded;   // the profile goes into the PNG (else the encoder's nclx describes it)
    QByteArray icc;  // the profile of the colours, for transicc
    bool lossless;
    int tolerance;   // levels per channel from transicc's result rounded
};

// Tolerances: lcms2's 8-bit matrix/TRC path (and the vector code repeating it within one
// level) against transicc's floating point, rounded, strays by one level; the grey path
// by none.
TEST(ModernProfiles, ColoursAgreeWithTransiccOfTheDecodersSamples)
{
    if (!HaveTransicc())
        GTEST_SKIP() << "transicc (liblcms2-utils) absent";
    const QByteArray p3 = P3Profile(), bt2020 = Bt2020Profile(), grey = GreyProfile(1.8);
    const Case cases[] = {
        {"WebP sans perte, Display P3 (cwebp -metadata icc)", "cwebp", {"-quiet", "-lossless", "-exact", "-metadata", "icc", "{in}", "-o", "{out}"}, "webp", 3, true, p3, true, 1},
        {"WebP avec perte, Display P3", "cwebp", {"-quiet", "-q", "90", "-metadata", "icc", "{in}", "-o", "{out}"}, "webp", 3, true, p3, false, 1},
        {"JPEG XL sans perte, Display P3", "cjxl", {"{in}", "{out}", "-d", "0", "--quiet"}, "jxl", 3, true, p3, true, 1},
        {"JPEG XL sans perte, gris gamma 1,8", "cjxl", {"{in}", "{out}", "-d", "0", "--quiet"}, "jxl", 1, true, grey, true, 1},
        {"HEIC sans perte, Display P3", "heif-enc", {"-L", "{in}", "-o", "{out}"}, "heic", 3, true, p3, true, 1},
        {"HEIC avec perte, Display P3", "heif-enc", {"-q", "90", "{in}", "-o", "{out}"}, "heic", 3, true, p3, false, 1},
        {"AVIF sans perte, Display P3", "avifenc", {"-l", "{in}", "{out}"}, "avif", 3, true, p3, true, 1},
        {"AVIF avec perte, Display P3", "avifenc", {"--min", "8", "--max", "8", "{in}", "{out}"}, "avif", 3, true, p3, false, 1},
        {"AVIF monochrome, gris gamma 1,8", "avifenc", {"-l", "--yuv", "400", "{in}", "{out}"}, "avif", 1, true, grey, true, 1},
        // heif-enc -L writes primaries 1 whatever it is told: these two are lossy.
        {"HEIC nclx Display P3", "heif-enc", {"-q", "95", "--colour_primaries", "12", "--transfer_characteristic", "13", "{in}", "-o", "{out}"}, "heic", 3, false, p3, false, 1},
        {"HEIC nclx BT.2020", "heif-enc", {"-q", "95", "--colour_primaries", "9", "--transfer_characteristic", "13", "{in}", "-o", "{out}"}, "heic", 3, false, bt2020, false, 1},
        {"AVIF nclx Display P3", "avifenc", {"-l", "--cicp", "12/13/0", "{in}", "{out}"}, "avif", 3, false, p3, true, 1},
        {"AVIF nclx BT.2020", "avifenc", {"-l", "--cicp", "9/13/0", "{in}", "{out}"}, "avif", 3, false, bt2020, true, 1},
        {"AVIF nclx Display P3, avec perte", "avifenc", {"--min", "8", "--max", "8", "--cicp", "12/13/1", "{in}", "{out}"}, "avif", 3, false, p3, false, 1},
    };
    Workshop workshop;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!Workshop::Have(c.encoder)) {
            std::cout << "[          ] " << c.name << ": " << c.encoder << " absent, case left out\n";
            continue;
        }
        const std::vector<std::uint8_t> written = Samples(c.channels);
        const int h = int(written.size() / std::size_t(kWidth * c.channels));
        const QByteArray png = PngWithProfile(kWidth, h, c.channels, [&](int y, std::uint8_t* row) {
            std::memcpy(row, written.data() + std::size_t(y) * std::size_t(kWidth * c.channels), std::size_t(kWidth * c.channels));
        }, c.embedded ? c.icc : QByteArray());
        const auto encoded = workshop.Make(png, c.encoder, c.args, c.suffix, c.channels);
        ASSERT_TRUE(encoded) << "encoding or decoding failed";
        ASSERT_EQ(encoded->decoded.size(), written.size()) << "the decoder's picture has another size";
        if (c.lossless) {
            EXPECT_TRUE(encoded->decoded == written) << "a lossless file whose samples changed";
        }
        const TBitmap ours = Pixels(*ReadGraphicData(QLatin1String(c.suffix), encoded->file));
        ASSERT_EQ(ours.Width(), kWidth);
        ASSERT_EQ(ours.Height(), h);
        std::vector<std::vector<double>> inputs;
        for (std::size_t i = 0; i < encoded->decoded.size(); i += std::size_t(c.channels))
            inputs.emplace_back(encoded->decoded.begin() + std::ptrdiff_t(i), encoded->decoded.begin() + std::ptrdiff_t(i) + c.channels);
        const auto expected = Transicc(c.icc, inputs);
        ASSERT_EQ(expected.size(), inputs.size());
        int worst = 0, moved = 0;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const std::uint32_t got = PixelAt(ours, int(i % kWidth), int(i / kWidth));
            const int rgb[3] = {int(got >> 16), int((got >> 8) & 0xFF), int(got & 0xFF)};
            for (int k = 0; k < 3; ++k) {
                const int want = int(std::lround(std::clamp(expected[i][std::size_t(k)], 0.0, 255.0)));
                worst = std::max(worst, std::abs(rgb[k] - want));
                moved += rgb[k] != int(inputs[i][std::size_t(c.channels == 1 ? 0 : k)]);
            }
        }
        EXPECT_LE(worst, c.tolerance);
        // The colours were converted: most pixels differ from the samples as coded.
        EXPECT_GT(moved, int(inputs.size()) / 4);
        std::printf("[ %s: worst difference from transicc %d, %d of %d channel values moved ]\n", c.name, worst, moved, int(3 * inputs.size()));
    }
}

} // namespace
