#include "graphics/Bitmap.h"
#include "graphics/Exceptions.h"
#include "graphics/formats/Readers.h"
#include "support/ReaderTestSupport.h"
#include <gtest/gtest.h>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>
#include <functional>

namespace {
constexpr int kW = 768;
constexpr int kH = 512;
constexpr qsizetype kBaseAt = 0x30000;
constexpr qsizetype kBaseBytes = qsizetype(kW) * kH * 3 / 2;
constexpr qsizetype kRotationAt = 0x0E02;

using Plane = std::function<int(int, int)>;

// An image pac with the given Base planes: luma at full size, chroma at half size in both
// directions, stored as pairs of luma rows followed by one row of each chroma plane.
QByteArray MakePcd(const Plane& luma, const Plane& c1, const Plane& c2, int rotationByte = 0)
{
    QByteArray file(kBaseAt + kBaseBytes, '\0');
    file.replace(0x800, 7, "PCD_IPI");
    file[kRotationAt] = char(rotationByte);
    char* p = file.data() + kBaseAt;
    for (int pair = 0; pair < kH / 2; ++pair) {
        for (int r = 0; r < 2; ++r)
            for (int x = 0; x < kW; ++x)
                *p++ = char(luma(x, 2 * pair + r));
        for (int x = 0; x < kW / 2; ++x)
            *p++ = char(c1(x, pair));
        for (int x = 0; x < kW / 2; ++x)
            *p++ = char(c2(x, pair));
    }
    return file;
}

Plane Flat(int v)
{
    return [v](int, int) { return v; };
}

TBitmap Decode(const QByteArray& data) { return fixtures::ReadBitmap(ReadPcd, data); }

int Red(std::uint32_t c) { return int(c >> 16) & 0xFF; }
int Green(std::uint32_t c) { return int(c >> 8) & 0xFF; }
int Blue(std::uint32_t c) { return int(c) & 0xFF; }
} // namespace

// Expected colours worked out by hand from Kodak's published Photo YCC decoding:
// L = 1.3584 Y, C1' = 2.2179 (C1 - 156), C2' = 1.8215 (C2 - 137),
// R = L + C2', G = L - 0.194 C1' - 0.509 C2', B = L + C1', rounded and kept in 0..255.
struct YccCase {
    const char* name;
    int y, c1, c2;
    int r, g, b;
};

class PcdColour : public ::testing::TestWithParam<YccCase> {};

TEST_P(PcdColour, FlatPlanesGiveTheKodakDisplayColour)
{
    const YccCase& c = GetParam();
    const TBitmap bmp = Decode(MakePcd(Flat(c.y), Flat(c.c1), Flat(c.c2)));
    ASSERT_EQ(bmp.Width(), kW);
    ASSERT_EQ(bmp.Height(), kH);
    for (const auto& [x, y] : {std::pair{0, 0}, {kW - 1, kH - 1}, {300, 201}}) {
        const std::uint32_t px = PixelAt(bmp, x, y);
        EXPECT_EQ(Red(px), c.r) << x << "," << y;
        EXPECT_EQ(Green(px), c.g) << x << "," << y;
        EXPECT_EQ(Blue(px), c.b) << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Ycc, PcdColour,
    ::testing::Values(YccCase{"black", 0, 156, 137, 0, 0, 0},
        YccCase{"grey", 100, 156, 137, 136, 136, 136},
        YccCase{"referenceWhite", 182, 156, 137, 247, 247, 247},
        YccCase{"highlightClipped", 200, 156, 137, 255, 255, 255},
        YccCase{"moreBlue", 100, 176, 137, 136, 127, 180},
        YccCase{"moreRed", 100, 156, 157, 172, 117, 136},
        YccCase{"lessBlue", 100, 100, 137, 136, 160, 12},
        YccCase{"redBelowZero", 50, 156, 60, 0, 139, 68}),
    fixtures::CaseName());

TEST(PcdReader, LumaRowsComeInPairsBeforeTheirChromaRows)
{
    // A grey ramp that differs on every pixel: any mix-up of rows shows.
    const auto luma = [](int x, int y) { return (x + 3 * y) % 181; };
    const TBitmap bmp = Decode(MakePcd(luma, Flat(156), Flat(137)));
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const int expected = int(std::lround(1.3584 * luma(x, y)));
            const std::uint32_t px = PixelAt(bmp, x, y);
            if (Red(px) != expected || Green(px) != expected || Blue(px) != expected)
                ++wrong;
        }
    EXPECT_EQ(wrong, 0);
}

// One chroma sample stands out; it belongs to the even luma position it shares, and the
// positions between samples take the mean of their neighbours.
struct ChromaCase {
    int x, y;
    int blue;
};

class PcdChromaSiting : public ::testing::TestWithParam<ChromaCase> {};

TEST_P(PcdChromaSiting, HalfSizeChromaIsInterpolatedBetweenSamples)
{
    const auto c1 = [](int x, int y) { return x == 10 && y == 10 ? 200 : 156; };
    const TBitmap bmp = Decode(MakePcd(Flat(100), c1, Flat(137)));
    const ChromaCase& c = GetParam();
    EXPECT_EQ(Blue(PixelAt(bmp, c.x, c.y)), c.blue) << c.x << "," << c.y;
    EXPECT_EQ(Red(PixelAt(bmp, c.x, c.y)), 136);
}

// C1 = 200 gives B = 135.84 + 2.2179 * 44 = 233.4; the mean of 200 and 156 (178) gives
// 184.6; the mean of four samples, one of them 200 (167), gives 160.2.
INSTANTIATE_TEST_SUITE_P(Siting, PcdChromaSiting,
    ::testing::Values(ChromaCase{20, 20, 233}, ChromaCase{21, 20, 185}, ChromaCase{19, 20, 185},
        ChromaCase{20, 21, 185}, ChromaCase{20, 19, 185}, ChromaCase{21, 21, 160}, ChromaCase{19, 19, 160},
        ChromaCase{22, 20, 136}, ChromaCase{18, 18, 136}));

// The low two bits of the rotation byte tell how many quarter turns anticlockwise the scan
// needs for display; the other bits are not part of it.
struct TurnCase {
    int rotationByte;
    int width, height;
    QPoint topLeft, topRight, bottomLeft; // where the stored corners end up
};

class PcdRotation : public ::testing::TestWithParam<TurnCase> {};

TEST_P(PcdRotation, BaseImageIsTurnedForDisplay)
{
    // Stored corners of luma 40, 80 and 120 (greys 54, 109 and 163), everything else black.
    const auto luma = [](int x, int y) {
        if (x == 0 && y == 0)
            return 40;
        if (x == kW - 1 && y == 0)
            return 80;
        if (x == 0 && y == kH - 1)
            return 120;
        return 0;
    };
    const TurnCase& c = GetParam();
    const TBitmap bmp = Decode(MakePcd(luma, Flat(156), Flat(137), c.rotationByte));
    ASSERT_EQ(bmp.Width(), c.width);
    ASSERT_EQ(bmp.Height(), c.height);
    EXPECT_EQ(PixelAt(bmp, c.topLeft.x(), c.topLeft.y()), 0x363636u);
    EXPECT_EQ(PixelAt(bmp, c.topRight.x(), c.topRight.y()), 0x6D6D6Du);
    EXPECT_EQ(PixelAt(bmp, c.bottomLeft.x(), c.bottomLeft.y()), 0xA3A3A3u);
}

INSTANTIATE_TEST_SUITE_P(Turns, PcdRotation,
    ::testing::Values(TurnCase{0, kW, kH, {0, 0}, {kW - 1, 0}, {0, kH - 1}},
        TurnCase{1, kH, kW, {0, kW - 1}, {0, 0}, {kH - 1, kW - 1}},
        TurnCase{2, kW, kH, {kW - 1, kH - 1}, {0, kH - 1}, {kW - 1, 0}},
        TurnCase{3, kH, kW, {kH - 1, 0}, {kH - 1, kW - 1}, {0, 0}},
        // A real scanner wrote 0x09 here: one quarter turn.
        TurnCase{0x09, kH, kW, {0, kW - 1}, {0, 0}, {kH - 1, kW - 1}}));

struct BadPcdCase {
    const char* name;
    std::function<QByteArray()> make;
};

class PcdRejects : public ::testing::TestWithParam<BadPcdCase> {};

TEST_P(PcdRejects, DamagedFilesGiveAClearError)
{
    fixtures::ExpectRefused(ReadPcd, GetParam().make(), fixtures::TextContaining(QStringLiteral("Photo CD")));
}

INSTANTIATE_TEST_SUITE_P(Bad, PcdRejects,
    ::testing::Values(BadPcdCase{"empty", [] { return QByteArray(); }},
        BadPcdCase{"tooShortForHeader", [] { return QByteArray(0x805, 'P'); }},
        BadPcdCase{"noSignature",
            [] {
                QByteArray d = MakePcd(Flat(100), Flat(156), Flat(137));
                d.replace(0x800, 7, "XXX_IPI");
                return d;
            }},
        BadPcdCase{"headerOnly",
            [] {
                QByteArray d = MakePcd(Flat(100), Flat(156), Flat(137));
                return d.left(0x1014);
            }},
        BadPcdCase{"baseImageOneByteShort",
            [] {
                QByteArray d = MakePcd(Flat(100), Flat(156), Flat(137));
                d.chop(1);
                return d;
            }},
        BadPcdCase{"overviewPack",
            [] {
                QByteArray d(kBaseAt + kBaseBytes, '\0');
                d.replace(0, 7, "PCD_OPA");
                return d;
            }}),
    fixtures::CaseName());

TEST(PcdReader, ExactlyTheBaseImageIsEnough)
{
    const QByteArray d = MakePcd(Flat(100), Flat(156), Flat(137));
    ASSERT_EQ(d.size(), kBaseAt + kBaseBytes);
    EXPECT_EQ(Decode(d).Width(), kW);
}

namespace {
using fixtures::ReadAll;

QStringList Files(const QString& sub) { return fixtures::CorpusFiles(sub, {"*.pcd", "*.PCD"}); }

// ImageMagick's decoding of a file as 8-bit RGB, or an empty image when it is not there.
QImage DecodeWithImageMagick(const QString& path)
{
    const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
    if (convert.isEmpty())
        return {};
    QProcess p;
    p.start(convert, {path, QStringLiteral("ppm:-")});
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return {};
    QImage img;
    img.loadFromData(p.readAllStandardOutput(), "PPM");
    return img.convertToFormat(QImage::Format_RGB888);
}
} // namespace

TEST(PcdCorpus, EveryGoodFileLoadsAtBaseSize)
{
    SKIP_WITHOUT_CORPUS();
    const QStringList files = Files("pcd");
    ASSERT_FALSE(files.isEmpty());
    for (const QString& path : files) {
        SCOPED_TRACE(path.toStdString());
        const TBitmap bmp = Decode(ReadAll(path));
        EXPECT_EQ(std::min(bmp.Width(), bmp.Height()), kH);
        EXPECT_EQ(std::max(bmp.Width(), bmp.Height()), kW);
    }
}

// ImageMagick decodes with the same Kodak equations but maps the whole 0..346 range onto
// 0..255 (a grey ramp of luma Y comes out as Y), where the display decoding keeps 0..255 and
// clips the highlights. Scaled back by 1.3584, its 8-bit values carry up to 0.7 of
// rounding, its own YCC table moves some levels by one (1.4 after scaling), and ours
// rounds by 0.5: 3 covers it. Values near the clipping point are left out.
TEST(PcdCorpus, AgreesWithImageMagickUpToItsRangeScaling)
{
    SKIP_WITHOUT_CORPUS();
    for (const QString& path : Files("pcd")) {
        SCOPED_TRACE(path.toStdString());
        const QImage ref = DecodeWithImageMagick(path);
        if (ref.isNull())
            GTEST_SKIP() << "ImageMagick's convert is not available";
        const TBitmap bmp = Decode(ReadAll(path));
        ASSERT_EQ(ref.width(), bmp.Width());
        ASSERT_EQ(ref.height(), bmp.Height());
        long compared = 0, outside = 0;
        double worst = 0;
        for (int y = 0; y < bmp.Height(); ++y) {
            const std::uint8_t* ours = bmp.ScanLine(y);
            const uchar* theirs = ref.constScanLine(y);
            for (int x = 0; x < bmp.Width(); ++x)
                for (int c = 0; c < 3; ++c) {
                    const double expected = 1.3584 * theirs[3 * x + c];
                    if (expected >= 250)
                        continue;
                    ++compared;
                    const double d = std::abs(ours[3 * x + 2 - c] - expected);
                    worst = std::max(worst, d);
                    if (d > 3.0)
                        ++outside;
                }
        }
        EXPECT_GT(compared, long(bmp.Width()) * bmp.Height() * 3 / 2);
        EXPECT_EQ(outside, 0) << "worst difference " << worst;
    }
}

// The rotation byte of a real file, changed in memory, turns the same pixels.
TEST(PcdCorpus, RotationOfARealFile)
{
    SKIP_WITHOUT_CORPUS();
    const QStringList files = Files("pcd");
    ASSERT_FALSE(files.isEmpty());
    QByteArray data = ReadAll(files.first());
    data[kRotationAt] = char(data[kRotationAt] & ~3);
    const TBitmap upright = Decode(data);
    ASSERT_EQ(upright.Width(), kW);
    for (const int turns : {1, 2, 3}) {
        SCOPED_TRACE(turns);
        data[kRotationAt] = char((data[kRotationAt] & ~3) | turns);
        const TBitmap turned = Decode(data);
        int wrong = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const QPoint to = turns == 1 ? QPoint(y, kW - 1 - x)
                    : turns == 2             ? QPoint(kW - 1 - x, kH - 1 - y)
                                             : QPoint(kH - 1 - y, x);
                if (PixelAt(turned, to.x(), to.y()) != PixelAt(upright, x, y))
                    ++wrong;
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(PcdCorpus, EveryBadFileIsRejectedWithAFrenchText)
{
    SKIP_WITHOUT_CORPUS();
    const QStringList files = Files("bad/pcd");
    if (files.isEmpty())
        GTEST_SKIP() << "no bad PCD samples";
    fixtures::ExpectEachFileRefused(files, ReadPcd, fixtures::TextStartingWith(QStringLiteral("Fichier Photo CD")));
}

// The pac stores Base/16 (192 x 128) from sector 4 and Base/4 (384 x 256) from sector 23 in
// the same layout as the Base image. Each image here gets its own grey, so the colour tells
// which one a preview read.
namespace {
QByteArray MakePcdWithReductions(int rotationByte)
{
    QByteArray file = MakePcd(Flat(150), Flat(156), Flat(137), rotationByte);
    struct Stored {
        qsizetype at;
        int w, h, luma;
    };
    for (const Stored s : {Stored{4 * 2048, kW / 4, kH / 4, 50}, Stored{23 * 2048, kW / 2, kH / 2, 100}}) {
        char* p = file.data() + s.at;
        for (int pair = 0; pair < s.h / 2; ++pair) {
            p = std::fill_n(p, 2 * s.w, char(s.luma));
            p = std::fill_n(p, s.w / 2, char(156));
            p = std::fill_n(p, s.w / 2, char(137));
        }
    }
    return file;
}
} // namespace

TEST(PcdReader, PreviewReadsTheSmallestStoredImageLargeEnough)
{
    struct Case {
        int rotationByte, minSide, width, height, luma;
    } cases[] = {
        {0, 1, 192, 128, 50},  {0, 128, 192, 128, 50}, {0, 192, 192, 128, 50}, {0, 193, 384, 256, 100},
        {0, 256, 384, 256, 100}, {0, 385, 768, 512, 150}, {0, 4096, 768, 512, 150}, {1, 128, 128, 192, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "turn " << c.rotationByte << ", at least " << c.minSide);
        const QByteArray file = MakePcdWithReductions(c.rotationByte);
        const TBitmap bmp = fixtures::ReadBitmap([&](const QByteArray& d) { return ReadPcdAtLeast(d, c.minSide); }, file);
        ASSERT_EQ(bmp.Width(), c.width);
        ASSERT_EQ(bmp.Height(), c.height);
        const int grey = int(std::lround(1.3584 * c.luma));
        EXPECT_EQ(Green(PixelAt(bmp, c.width / 2, c.height / 2)), grey);
    }
    // A file cut after Base/16 still gives its preview, and the full picture is refused.
    const QByteArray cut = MakePcdWithReductions(0).left(4 * 2048 + 192 * 128 * 3 / 2);
    EXPECT_EQ(fixtures::ReadBitmap([](const QByteArray& d) { return ReadPcdAtLeast(d, 128); }, cut).Width(), 192);
    fixtures::ExpectRefused(ReadPcd, cut, fixtures::TextContaining(QStringLiteral("768 x 512")));
}
