// The readers of HEIC, AVIF, WebP and JPEG XL on small files made here by the Debian
// encoders (heif-enc, avifenc, cwebp, cjxl) from pictures the test draws: lossless files
// must come back exactly (alpha on white, deep samples rounded to 8 bits), lossy ones
// closely, transforms turned, and nclx colour descriptions converted to sRGB as the
// colorimetry formulas say.
#include "graphics/formats/FormatRegistry.h"
#include "graphics/formats/Readers.h"
#include "support/ReaderTestSupport.h"
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <array>
#include <cmath>

using namespace fixtures;

namespace {

enum class Source { Rgb8, Rgba8, Rgb16 };
enum class Turn { None, QuarterAnticlockwise };

// A picture with no symmetry, so any turn or mirror shows; alpha falls off to the right.
QImage Drawn(Source source)
{
    const int w = 40, h = 24;
    QImage img(w, h, source == Source::Rgb16 ? QImage::Format_RGBX64 : QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int a = source == Source::Rgba8 ? std::max(0, 255 - x * 7) : 255;
            if (source == Source::Rgb16)
                img.setPixelColor(x, y, QColor::fromRgba64(quint16(x * 1601 + 7), quint16(y * 2711 + 3), quint16(x * y * 70), 65535));
            else
                img.setPixel(x, y, qRgba((x * 6) & 0xFF, (y * 8 + x) & 0xFF, (x * y / 4) & 0xFF, a));
        }
    return img;
}

// The picture as a reader must show it: on white, rounded to 8 bits, turned.
TBitmap Expected(const QImage& drawn, Turn turn)
{
    QImage shown = drawn;
    if (turn == Turn::QuarterAnticlockwise)
        shown = shown.transformed(QTransform().rotate(-90));
    TBitmap out(shown.width(), shown.height());
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QRgba64 c = shown.pixelColor(x, y).rgba64();
            auto to8 = [](unsigned v) { return int((v * 255u + 32767u) / 65535u); };
            const int a = to8(c.alpha());
            auto over = [a](int v) { return (v * a + 255 * (255 - a) + 127) / 255; };
            std::uint8_t* d = out.ScanLine(y) + 3 * x;
            d[0] = std::uint8_t(over(to8(c.blue())));
            d[1] = std::uint8_t(over(to8(c.green())));
            d[2] = std::uint8_t(over(to8(c.red())));
        }
    return out;
}

double Psnr(const TBitmap& a, const TBitmap& b)
{
    double sum = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int i = 0; i < 3 * a.Width(); ++i) {
            const double d = double(a.ScanLine(y)[i]) - double(b.ScanLine(y)[i]);
            sum += d * d;
        }
    const double mse = sum / (3.0 * a.Width() * a.Height());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Runs an encoder on the drawn picture; {in} and {out} in the arguments are the files.
std::optional<QByteArray> Encode(const QString& program, QStringList args, const QImage& drawn, const QString& suffix)
{
    const QString path = QStringLiteral("/usr/bin/") + program;
    if (!QFileInfo(path).isExecutable())
        return std::nullopt;
    static QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.png")), out = dir.filePath(QStringLiteral("out.") + suffix);
    QFile::remove(out);
    if (!drawn.save(in, "PNG"))
        return std::nullopt;
    for (QString& a : args)
        a.replace(QStringLiteral("{in}"), in).replace(QStringLiteral("{out}"), out);
    QProcess p;
    p.start(path, args);
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return std::nullopt;
    QFile f(out);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}

struct Case {
    const char* name;
    const char* program;
    QStringList args;
    const char* suffix;
    Source source;
    Turn turn;
    double minPsnr; // 99: exactly the expected pixels
};

TEST(ModernReaders, EncodedVariantsComeBackAsDrawn)
{
    const Case cases[] = {
        {"WebP sans perte", "cwebp", {"-quiet", "-lossless", "-exact", "{in}", "-o", "{out}"}, "webp", Source::Rgb8, Turn::None, 99},
        {"WebP sans perte avec alpha", "cwebp", {"-quiet", "-lossless", "-exact", "{in}", "-o", "{out}"}, "webp", Source::Rgba8, Turn::None, 99},
        {"WebP avec perte", "cwebp", {"-quiet", "-q", "95", "{in}", "-o", "{out}"}, "webp", Source::Rgb8, Turn::None, 30},
        {"WebP avec perte et alpha", "cwebp", {"-quiet", "-q", "95", "-alpha_q", "100", "{in}", "-o", "{out}"}, "webp", Source::Rgba8, Turn::None, 30},
        {"JPEG XL sans perte", "cjxl", {"{in}", "{out}", "-d", "0", "--quiet"}, "jxl", Source::Rgb8, Turn::None, 99},
        {"JPEG XL sans perte avec alpha", "cjxl", {"{in}", "{out}", "-d", "0", "--quiet"}, "jxl", Source::Rgba8, Turn::None, 99},
        {"JPEG XL 16 bits", "cjxl", {"{in}", "{out}", "-d", "0", "--quiet"}, "jxl", Source::Rgb16, Turn::None, 99},
        {"JPEG XL avec perte", "cjxl", {"{in}", "{out}", "-d", "1", "--quiet"}, "jxl", Source::Rgb8, Turn::None, 30},
        {"AVIF sans perte", "avifenc", {"-l", "{in}", "{out}"}, "avif", Source::Rgb8, Turn::None, 99},
        {"AVIF sans perte avec alpha", "avifenc", {"-l", "{in}", "{out}"}, "avif", Source::Rgba8, Turn::None, 99},
        {"AVIF 10 bits", "avifenc", {"-l", "-d", "10", "{in}", "{out}"}, "avif", Source::Rgb16, Turn::None, 45},
        {"AVIF 12 bits", "avifenc", {"-l", "-d", "12", "{in}", "{out}"}, "avif", Source::Rgb16, Turn::None, 50},
        {"AVIF tourné (irot)", "avifenc", {"-l", "--irot", "1", "{in}", "{out}"}, "avif", Source::Rgb8, Turn::QuarterAnticlockwise, 99},
        {"HEIC avec perte", "heif-enc", {"-q", "95", "{in}", "-o", "{out}"}, "heic", Source::Rgb8, Turn::None, 30},
        {"HEIC avec alpha", "heif-enc", {"-q", "95", "{in}", "-o", "{out}"}, "heic", Source::Rgba8, Turn::None, 30},
        {"HEIC 10 bits", "heif-enc", {"-q", "95", "-b", "10", "{in}", "-o", "{out}"}, "heic", Source::Rgb16, Turn::None, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage drawn = Drawn(c.source);
        const auto file = Encode(QString::fromLatin1(c.program), c.args, drawn, QString::fromLatin1(c.suffix));
        if (!file) {
            std::cout << "[          ] " << c.name << ": " << c.program << " absent or failing, case left out\n";
            continue;
        }
        const TBitmap ours = Pixels(*ReadGraphicData(QString::fromLatin1(c.suffix), *file));
        const TBitmap expected = Expected(drawn, c.turn);
        ASSERT_EQ(ours.Width(), expected.Width());
        ASSERT_EQ(ours.Height(), expected.Height());
        if (c.minPsnr >= 99)
            EXPECT_EQ(WorstByteDifference(ours, expected), 0);
        else
            EXPECT_GE(Psnr(ours, expected), c.minPsnr);
    }
}

// Linear RGB of one set of primaries to linear sRGB, both on D65, from the chromaticities.
std::array<double, 9> ToXyz(const double (&xy)[8])
{
    // Columns are the primaries' XYZ, scaled so that white has Y = 1.
    auto xyz = [](double x, double y) { return std::array<double, 3>{x / y, 1.0, (1 - x - y) / y}; };
    const auto r = xyz(xy[2], xy[3]), g = xyz(xy[4], xy[5]), b = xyz(xy[6], xy[7]), w = xyz(xy[0], xy[1]);
    const double m[9] = {r[0], g[0], b[0], r[1], g[1], b[1], r[2], g[2], b[2]};
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
    const double inv[9] = {(m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det, (m[1] * m[5] - m[2] * m[4]) / det,
                           (m[5] * m[6] - m[3] * m[8]) / det, (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
                           (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det, (m[0] * m[4] - m[1] * m[3]) / det};
    double s[3];
    for (int i = 0; i < 3; ++i)
        s[i] = inv[3 * i] * w[0] + inv[3 * i + 1] * w[1] + inv[3 * i + 2] * w[2];
    return {m[0] * s[0], m[1] * s[1], m[2] * s[2], m[3] * s[0], m[4] * s[1], m[5] * s[2], m[6] * s[0], m[7] * s[1], m[8] * s[2]};
}

std::array<double, 9> Inverse(const std::array<double, 9>& m)
{
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
    return {(m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det, (m[1] * m[5] - m[2] * m[4]) / det,
            (m[5] * m[6] - m[3] * m[8]) / det, (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
            (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det, (m[0] * m[4] - m[1] * m[3]) / det};
}

double SrgbDecode(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double SrgbEncode(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

TEST(ModernReaders, NclxWideGamutIsConvertedToSrgb)
{
    struct Wide {
        const char* name;
        const char* cicp;
        double xy[8]; // white, red, green, blue
    };
    const Wide cases[] = {
        {"Display P3", "12/13/0", {0.3127, 0.3290, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060}},
        {"BT.2020", "9/13/0", {0.3127, 0.3290, 0.708, 0.292, 0.170, 0.797, 0.131, 0.046}},
    };
    const double srgb[8] = {0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
    const auto fromSrgbXyz = Inverse(ToXyz(srgb));
    for (const Wide& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage drawn = Drawn(Source::Rgb8);
        const auto file = Encode(QStringLiteral("avifenc"), {"-l", "--cicp", c.cicp, "{in}", "{out}"}, drawn, QStringLiteral("avif"));
        if (!file)
            GTEST_SKIP() << "avifenc absent or failing";
        const TBitmap ours = Pixels(*ReadGraphicData(QStringLiteral("avif"), *file));
        const auto toXyz = ToXyz(c.xy);
        int worst = 0, changed = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                const QRgb p = drawn.pixel(x, y);
                const double lin[3] = {SrgbDecode(qRed(p) / 255.0), SrgbDecode(qGreen(p) / 255.0), SrgbDecode(qBlue(p) / 255.0)};
                double xyz[3], out[3];
                for (int i = 0; i < 3; ++i)
                    xyz[i] = toXyz[3 * i] * lin[0] + toXyz[3 * i + 1] * lin[1] + toXyz[3 * i + 2] * lin[2];
                for (int i = 0; i < 3; ++i)
                    out[i] = fromSrgbXyz[3 * i] * xyz[0] + fromSrgbXyz[3 * i + 1] * xyz[1] + fromSrgbXyz[3 * i + 2] * xyz[2];
                auto level = [](double v) { return int(std::lround(255 * SrgbEncode(std::clamp(v, 0.0, 1.0)))); };
                const std::uint32_t expected = Rgb(level(out[0]), level(out[1]), level(out[2]));
                worst = std::max(worst, ChannelDistance(PixelAt(ours, x, y), expected));
                changed += (expected & 0xFFFFFF) != (p & 0xFFFFFF);
            }
        EXPECT_GT(changed, 0) << "the wide gamut must move colours";
        EXPECT_LE(worst, 2);
    }
}

// Raw files are read by LibRaw whatever their maker, and named after it.
TEST(ModernFormatsTable, RawFilesNameTheirMaker)
{
    for (const char* raw : {"nef", "cr2", "cr3", "arw", "raf", "orf", "rw2", "pef", "dng"}) {
        const auto* f = FindPictureFormat(QLatin1String(raw));
        ASSERT_NE(f, nullptr) << raw;
        EXPECT_EQ(f->read, &ReadRaw) << raw;
        const QString name = QString::fromUtf8(f->infoName);
        EXPECT_TRUE(name.startsWith(QStringLiteral("Image brute ")) && name.endsWith(QStringLiteral(" (%1)").arg(QLatin1String(raw).toString().toUpper())))
            << f->infoName;
    }
}

// Files that are not what their extension says get the reader's French text.
TEST(ModernReaders, ForeignBytesAreRefusedInFrench)
{
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(64, '\0');
    const std::pair<const char*, const char*> cases[] = {
        {"heic", "Image HEIF incorrecte"}, {"avif", "Image AVIF incorrecte"}, {"webp", "Image WebP incorrecte"},
        {"jxl", "Image JPEG XL incorrecte"}, {"nef", "Image brute incorrecte"},
    };
    for (const auto& [ext, text] : cases) {
        try {
            ReadGraphicData(QLatin1String(ext), png);
            ADD_FAILURE() << ext << " opened a PNG";
        } catch (const EInvalidGraphic& e) {
            EXPECT_TRUE(e.Text().startsWith(QString::fromUtf8(text))) << e.Text().toStdString();
        }
    }
}

} // namespace
