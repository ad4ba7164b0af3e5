#include "graphics/Bitmap.h"
#include "graphics/Exceptions.h"
#include "graphics/formats/Readers.h"
#include "support/ReaderTestSupport.h"
#include <QFileInfo>
#include <QImage>
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using fixtures::Bytes;
using fixtures::CaseName;
using fixtures::RefusalCase;
using fixtures::ToQt;

void Le16(Bytes& b, std::size_t at, unsigned v)
{
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
}

Bytes Rgb(std::initializer_list<std::uint32_t> colours)
{
    Bytes out;
    for (std::uint32_t c : colours) {
        out.push_back(std::uint8_t(c >> 16));
        out.push_back(std::uint8_t(c >> 8));
        out.push_back(std::uint8_t(c));
    }
    return out;
}

struct Pcx {
    unsigned manufacturer = 10;
    unsigned version = 5;
    unsigned encoding = 0;
    unsigned bits = 8;
    unsigned xMin = 0, yMin = 0, xMax = 1, yMax = 0;
    unsigned planes = 1;
    unsigned bytesPerLine = 2;
    Bytes palette16; // up to 48 bytes
    Bytes data;
    Bytes vga; // 768 bytes: appended after a 0x0C marker when not empty

    Bytes Build() const
    {
        Bytes b(128, 0);
        b[0] = std::uint8_t(manufacturer);
        b[1] = std::uint8_t(version);
        b[2] = std::uint8_t(encoding);
        b[3] = std::uint8_t(bits);
        Le16(b, 4, xMin);
        Le16(b, 6, yMin);
        Le16(b, 8, xMax);
        Le16(b, 10, yMax);
        std::copy(palette16.begin(), palette16.begin() + std::ptrdiff_t(std::min<std::size_t>(48, palette16.size())), b.begin() + 16);
        b[65] = std::uint8_t(planes);
        Le16(b, 66, bytesPerLine);
        Le16(b, 68, 1);
        b.insert(b.end(), data.begin(), data.end());
        if (!vga.empty()) {
            b.push_back(0x0C);
            b.insert(b.end(), vga.begin(), vga.end());
        }
        return b;
    }
};

TBitmap Load(const QByteArray& file) { return fixtures::ReadBitmap(ReadPcx, file); }

// A 256-entry palette whose entry i is (i, 255 - i, i / 2), with a few named colours.
Bytes TestVgaPalette()
{
    Bytes pal;
    for (int i = 0; i < 256; ++i) {
        pal.push_back(std::uint8_t(i));
        pal.push_back(std::uint8_t(255 - i));
        pal.push_back(std::uint8_t(i / 2));
    }
    return pal;
}

const Bytes kSixteen = Rgb({0x000000, 0x112233, 0x445566, 0x778899, 0xAABBCC, 0xDDEEFF, 0x102030, 0x405060,
                            0x708090, 0xA0B0C0, 0xD0E0F0, 0x010203, 0x040506, 0x070809, 0x0A0B0C, 0xFFFFFF});

// ---- Variants ---------------------------------------------------------------------------

struct GoodCase {
    std::string name;
    Pcx file;
    int width, height;
    std::vector<std::uint32_t> expected; // 0xRRGGBB, top row first
};

std::vector<GoodCase> GoodCases()
{
    std::vector<GoodCase> cases;
    auto add = [&](std::string name, Pcx p, int w, int h, std::vector<std::uint32_t> e) {
        cases.push_back({std::move(name), std::move(p), w, h, std::move(e)});
    };
    {
        Pcx p; // 10 pixels wide: two bytes a line, the last 6 bits padding
        p.bits = 1;
        p.xMax = 9;
        p.yMax = 1;
        p.bytesPerLine = 2;
        p.palette16 = Rgb({0x123456, 0x654321}); // ignored for black and white
        p.data = {0b10100000, 0b01111111, 0b00000000, 0b11000000};
        add("MonoOddWidth", p, 10, 2,
            {0xFFFFFF, 0, 0xFFFFFF, 0, 0, 0, 0, 0, 0, 0xFFFFFF,
             0, 0, 0, 0, 0, 0, 0, 0, 0xFFFFFF, 0xFFFFFF});
    }
    {
        Pcx p; // EGA: four planes of one bit; pixel x's index gathers bit x of every plane
        p.bits = 1;
        p.planes = 4;
        p.xMax = 2;
        p.bytesPerLine = 2;
        p.palette16 = kSixteen;
        // indices 0, 5 (planes 0 and 2), 15
        p.data = {0b01100000, 0, 0b00100000, 0, 0b01100000, 0, 0b00100000, 0};
        add("FourPlanesHeaderPalette", p, 3, 1, {0x000000, 0xDDEEFF, 0xFFFFFF});
    }
    {
        Pcx p;
        p.bits = 1;
        p.planes = 3;
        p.xMax = 1;
        p.bytesPerLine = 2;
        p.palette16 = kSixteen;
        p.data = {0b10000000, 0, 0b11000000, 0, 0b01000000, 0}; // indices 3 and 6
        add("ThreePlanes", p, 2, 1, {0x778899, 0x102030});
    }
    {
        Pcx p; // version 3 carries no palette: the standard EGA colours
        p.version = 3;
        p.bits = 1;
        p.planes = 4;
        p.xMax = 1;
        p.bytesPerLine = 2;
        p.palette16 = kSixteen;
        p.data = {0b10000000, 0, 0b00000000, 0, 0b11000000, 0, 0b11000000, 0}; // indices 13 and 12
        add("Version3DefaultEga", p, 2, 1, {0xFF55FF, 0xFF5555});
    }
    {
        Pcx p; // two bits a pixel, one plane
        p.bits = 2;
        p.xMax = 4;
        p.bytesPerLine = 2;
        p.palette16 = kSixteen;
        p.data = {0b00011011, 0b10000000}; // 0 1 2 3 | 2
        add("TwoBitPacked", p, 5, 1, {0x000000, 0x112233, 0x445566, 0x778899, 0x445566});
    }
    {
        Pcx p;
        p.bits = 4;
        p.xMax = 2;
        p.bytesPerLine = 2;
        p.palette16 = kSixteen;
        p.data = {0xF1, 0x90};
        add("FourBitPacked", p, 3, 1, {0xFFFFFF, 0x112233, 0xA0B0C0});
    }
    {
        Pcx p; // three pixels in four bytes a line
        p.bits = 8;
        p.xMax = 2;
        p.yMax = 1;
        p.bytesPerLine = 4;
        p.data = {0, 10, 255, 99, 128, 1, 2, 99};
        p.vga = TestVgaPalette();
        add("Indexed8WithVgaPalette", p, 3, 2, {0x00FF00, 0x0AF505, 0xFF007F, 0x807F40, 0x01FE00, 0x02FD01});
    }
    {
        Pcx p;
        p.bits = 8;
        p.xMax = 2;
        p.bytesPerLine = 4;
        p.data = {0, 10, 255, 0};
        add("Indexed8WithoutPaletteIsGrey", p, 3, 1, {0x000000, 0x0A0A0A, 0xFFFFFF});
    }
    {
        Pcx p; // red, green and blue planes of each line in turn
        p.bits = 8;
        p.planes = 3;
        p.xMax = 2;
        p.yMax = 1;
        p.bytesPerLine = 4;
        p.data = {255, 0, 10, 0, 0, 255, 20, 0, 0, 0, 30, 0,
                  1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
        add("Rgb24ThreePlanes", p, 3, 2, {0xFF0000, 0x00FF00, 0x0A141E, 0x010407, 0x020508, 0x030609});
    }
    {
        Pcx p;
        p.bits = 8;
        p.planes = 4;
        p.xMax = 1;
        p.bytesPerLine = 2;
        // black opaque, black at alpha 51 (gives 204)
        p.data = {0, 0, 0, 0, 0, 0, 255, 51};
        add("Rgba32FourPlanesOverWhite", p, 2, 1, {0x000000, 0xCCCCCC});
    }
    {
        Pcx p;
        p.bits = 24;
        p.xMax = 1;
        p.bytesPerLine = 6;
        p.data = {255, 0, 0, 1, 2, 3};
        add("PackedRgb24", p, 2, 1, {0xFF0000, 0x010203});
    }
    {
        Pcx p; // the window need not start at 0
        p.bits = 8;
        p.xMin = 5;
        p.xMax = 6;
        p.yMin = 7;
        p.yMax = 7;
        p.bytesPerLine = 2;
        p.data = {3, 4};
        add("WindowOffset", p, 2, 1, {0x030303, 0x040404});
    }
    {
        Pcx p;
        p.encoding = 1;
        p.bits = 8;
        p.xMax = 2;
        p.yMax = 1;
        p.bytesPerLine = 4;
        // a run of 5 crosses into the second line; 0xC1 0xC5 is a literal 0xC5; then 7
        p.data = {0xC5, 9, 0xC1, 0xC5, 0x07, 0x00};
        add("RleRunAcrossLines", p, 3, 2, {0x090909, 0x090909, 0x090909, 0x090909, 0xC5C5C5, 0x070707});
    }
    {
        Pcx p;
        p.encoding = 1;
        p.bits = 8;
        p.xMax = 1;
        p.bytesPerLine = 2;
        p.data = {0xC2, 200};
        p.vga = TestVgaPalette(); // the stream must stop before the palette
        add("RleIndexed8", p, 2, 1, {0xC83764, 0xC83764});
    }
    return cases;
}

class PcxVariant : public testing::TestWithParam<GoodCase> {};

TEST_P(PcxVariant, DecodesToExpectedPixels)
{
    const GoodCase& c = GetParam();
    const TBitmap bmp = Load(ToQt(c.file.Build()));
    ASSERT_EQ(bmp.Width(), c.width);
    ASSERT_EQ(bmp.Height(), c.height);
    EXPECT_EQ(bmp.PixelFormat(), TPixelFormat::pf24bit);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const std::uint32_t want = c.expected.at(std::size_t(y * c.width + x));
            EXPECT_EQ(PixelAt(bmp, x, y), want) << "pixel " << x << "," << y << std::hex << " want 0x" << want;
        }
}

INSTANTIATE_TEST_SUITE_P(Variants, PcxVariant, testing::ValuesIn(GoodCases()), CaseName());

// ---- Refusals ---------------------------------------------------------------------------

std::vector<RefusalCase> BadCases()
{
    Pcx ok;
    ok.data = {1, 2};
    std::vector<RefusalCase> cases;
    cases.push_back({"ShorterThanHeader", Bytes(127, 10), QStringLiteral("Fichier PCX tronqué")});
    auto add = [&](std::string name, const std::function<void(Pcx&)>& change, const char* text) {
        Pcx p = ok;
        change(p);
        cases.push_back({std::move(name), p.Build(), QString::fromUtf8(text)});
    };
    add("NotZsoft", [](Pcx& p) { p.manufacturer = 11; }, "En-tête PCX incorrect");
    add("UnknownVersion", [](Pcx& p) { p.version = 9; }, "En-tête PCX incorrect");
    add("UnknownEncoding", [](Pcx& p) { p.encoding = 2; }, "Compression PCX inconnue (2)");
    add("LinesShorterThanWidth", [](Pcx& p) { p.xMax = 2; }, "En-tête PCX incorrect");
    add("ZeroBytesPerLine", [](Pcx& p) { p.bytesPerLine = 0; }, "En-tête PCX incorrect");
    add("WindowReversed", [](Pcx& p) { p.xMin = 3; p.xMax = 1; }, "En-tête PCX incorrect");
    add("EightBitsTwoPlanes", [](Pcx& p) { p.planes = 2; }, "Format PCX non pris en charge (8 bits, 2 plans)");
    add("TwoBitsFourPlanes", [](Pcx& p) { p.bits = 2; p.planes = 4; }, "Format PCX non pris en charge (2 bits, 4 plans)");
    add("BeyondPixelLimit", [](Pcx& p) { p.xMax = 65534; p.yMax = 65534; p.bytesPerLine = 65535; }, "Image trop grande");
    add("RawOneByteShort", [](Pcx& p) { p.data = {1}; }, "Fichier PCX tronqué");
    add("RleRunWithoutValue", [](Pcx& p) { p.encoding = 1; p.data = {0xC1, 5, 0xC1}; }, "Fichier PCX tronqué");
    add("RleCutWithItsPalette", [](Pcx& p) { p.encoding = 1; p.yMax = 3; p.data = {0xC4, 5}; }, "Fichier PCX tronqué");
    add("FarTooShortForSize",
        [](Pcx& p) {
            p.encoding = 1;
            p.xMax = 19999;
            p.yMax = 19999;
            p.bytesPerLine = 20000;
            p.data = {0xFF, 0, 0xFF, 0};
        },
        "Fichier PCX tronqué");
    return cases;
}

class PcxRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(PcxRefusal, ThrowsInvalidGraphicWithFrenchText)
{
    fixtures::ExpectRefused(ReadPcx, ToQt(GetParam().file), fixtures::TextContaining(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Errors, PcxRefusal, testing::ValuesIn(BadCases()), CaseName());

// A file cut before its last line is refused, whatever it holds; a run past the last line
// is dropped.
TEST(PcxReader, CutFilesAreRefused)
{
    struct Case {
        const char* name;
        Pcx file;
        std::vector<std::uint32_t> expected; // 2 x 3, top row first; empty: refused
    };
    std::vector<Case> cases;
    {
        Pcx p; // RLE 24 bits in three planes, cut after the first line
        p.encoding = 1;
        p.planes = 3;
        p.yMax = 2;
        p.data = {0xC2, 0x10, 0xC2, 0x20, 0xC2, 0x30, 0xC2, 0x40};
        cases.push_back({"RleRgbCutInTheSecondLine", p, {}});
    }
    {
        Pcx p; // run-length 256 colours with its palette, one line and a half: the palette is not image data
        p.encoding = 1;
        p.yMax = 2;
        p.data = {1, 2, 0xC1};
        p.vga = TestVgaPalette();
        cases.push_back({"RleCutBeforeItsPalette", p, {}});
    }
    {
        Pcx p; // raw black and white, cut in the third line
        p.bits = 1;
        p.yMax = 2;
        p.data = {0x80, 0, 0x40, 0, 0xC0};
        cases.push_back({"RawMonoCutInTheThirdLine", p, {}});
    }
    {
        Pcx p; // the last run goes 60 bytes past the picture: dropped
        p.encoding = 1;
        p.yMax = 2;
        p.data = {7, 8, 9, 10, 0xFF, 11};
        p.vga = TestVgaPalette();
        cases.push_back({"RunPastTheLastLineDropped", p, {0x07F803, 0x08F704, 0x09F604, 0x0AF505, 0x0BF405, 0x0BF405}});
    }
    {
        Pcx p; // cut, and its 256-colour palette with it
        p.encoding = 0;
        p.yMax = 2;
        p.data = {1, 2, 3};
        cases.push_back({"RawCutWithItsPalette", p, {}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pcx p = c.file;
        const fixtures::CutRead r = fixtures::ReadCut(ReadPcx, ToQt(p.Build()));
        EXPECT_FALSE(r.partial);
        if (c.expected.empty()) {
            EXPECT_FALSE(r.picture);
            EXPECT_EQ(r.refusal, QStringLiteral("Fichier PCX tronqué"));
            continue;
        }
        ASSERT_TRUE(r.picture) << r.refusal.toStdString();
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 2; ++x)
                EXPECT_EQ(PixelAt(*r.picture, x, y), c.expected[std::size_t(y * 2 + x)]) << x << "," << y;
    }
}

// Bytes after the pixel data are ignored, where no palette is looked for at the end.
TEST(PcxReader, BytesAfterThePixelDataAreIgnored)
{
    Pcx p;
    p.planes = 3;
    p.yMax = 1;
    for (unsigned encoding : {0u, 1u}) {
        SCOPED_TRACE(encoding);
        p.encoding = encoding;
        p.data = encoding ? Bytes{0xC6, 0x30, 0xC6, 0x60} : Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        const QByteArray file = ToQt(p.Build());
        fixtures::ExpectSamePictureAsTheFile(ReadPcx, file, {{"nine bytes", file + QByteArray(9, '\xC3')}});
    }
}

// The picture has no trailer: every cut takes pixels.
TEST(PcxReader, EveryCutInThePixelsIsRefused)
{
    Pcx p;
    p.bits = 8;
    p.planes = 3;
    p.xMax = 2;
    p.yMax = 1;
    p.bytesPerLine = 4;
    for (unsigned encoding : {1u, 0u}) {
        SCOPED_TRACE(encoding ? "run-length" : "raw");
        p.encoding = encoding;
        p.data = encoding ? Bytes{0xC5, 9, 0xC1, 0xC5, 0x07, 0x00, 0xCC, 3, 0xC6, 4}
                          : Bytes{9, 9, 9, 9, 9, 0xC5, 7, 7, 7, 7, 0, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4};
        const QByteArray file = ToQt(p.Build());
        fixtures::ExpectCutsInThePixelsRefused(ReadPcx, file, {128, file.size(), file.size(), QStringLiteral("Fichier PCX tronqué")});
    }
}

// ---- Corpus -----------------------------------------------------------------------------

// Every PCX reference decode in the corpus is 8 bits a channel from 8-bit or palette data,
// so the comparison is exact.
TEST(PcxCorpus, GoodFilesMatchTheirReferences)
{
    SKIP_WITHOUT_CORPUS();
    const QStringList files = fixtures::CorpusFiles(QStringLiteral("pcx"), {QStringLiteral("*.pcx")});
    ASSERT_FALSE(files.isEmpty());
    int compared = 0;
    for (const QString& path : files) {
        SCOPED_TRACE(QFileInfo(path).fileName().toStdString());
        const std::optional<TBitmap> bmp = fixtures::ReadCorpusBitmap(ReadPcx, path);
        if (!bmp)
            continue;
        const QString ref = fixtures::RefPngPath(path);
        if (!QFileInfo::exists(ref))
            continue;
        const TBitmap expected = TBitmap::FromQImage(QImage(ref));
        ASSERT_EQ(bmp->Width(), expected.Width());
        ASSERT_EQ(bmp->Height(), expected.Height());
        const int worst = fixtures::WorstByteDifference(*bmp, expected);
        EXPECT_EQ(worst, 0);
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

TEST(PcxCorpus, BadFilesAreRefused)
{
    SKIP_WITHOUT_CORPUS();
    const QStringList files = fixtures::CorpusFiles(QStringLiteral("bad/pcx"));
    ASSERT_FALSE(files.isEmpty());
    fixtures::ExpectEachFileRefused(files, ReadPcx, fixtures::NonEmptyText());
}

} // namespace
