/*
 * Checks ReadTga against TGA files built byte by byte in memory and against a corpus on disk. A
 * Tga holds header fields and payload, Build puts them in file order, and Load turns the bytes
 * into a bitmap through the reader. GoodCases and BadCases feed two parameterised suites, one
 * comparing pixels with colours worked out by hand, the other the text of the refusal. The tests
 * after them cut files short or add bytes at chosen places. The corpus tests compare decoded
 * pictures with PNG references, kRefRules allowing for the known differences.
 */
#include "graphics/Bitmap.h"
#include "graphics/Exceptions.h"
#include "graphics/formats/Readers.h"
#include "support/ReaderTestSupport.h"
#include <QFileInfo>
#include <QImage>
#include <gtest/gtest.h>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using fixtures::Bytes;
using fixtures::CaseName;
using fixtures::RefusalCase;
using fixtures::ToQt;

// Low byte first, as TGA stores its 16-bit fields; bits above the sixteenth are dropped.
void Le16(Bytes& b, unsigned v)
{
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}

// The defaults describe a 2 x 2 uncompressed 24-bit bottom-up picture, so a case sets just what it
// is about. Nothing ties the declared sizes to the bytes in map and pixels, which lets a case
// declare more than it holds.
struct Tga {
    unsigned type = 2;
    unsigned width = 2, height = 2;
    unsigned bits = 24;
    unsigned descriptor = 0;
    Bytes id;
    unsigned mapType = 0, mapFirst = 0, mapLength = 0, mapBits = 0;
    Bytes map;
    Bytes pixels;
    int attributeType = -1; // >= 0 appends a TGA 2.0 extension area and footer

    Bytes Build() const
    {
        Bytes b;
        b.push_back(std::uint8_t(id.size()));
        b.push_back(std::uint8_t(mapType));
        b.push_back(std::uint8_t(type));
        Le16(b, mapFirst);
        Le16(b, mapLength);
        b.push_back(std::uint8_t(mapBits));
        // The x and y origin, left at 0; they have to be there for the width to land at offset 12.
        Le16(b, 0);
        Le16(b, 0);
        Le16(b, width);
        Le16(b, height);
        b.push_back(std::uint8_t(bits));
        b.push_back(std::uint8_t(descriptor));
        b.insert(b.end(), id.begin(), id.end());
        b.insert(b.end(), map.begin(), map.end());
        b.insert(b.end(), pixels.begin(), pixels.end());
        if (attributeType >= 0) {
            // Taken before the area is appended: the footer gives the area's offset from the start
            // of the file, 30 for a plain 2 x 2 file of 18 + 12 bytes.
            const std::size_t ext = b.size();
            Bytes area(495, 0);
            // The area opens with its own size, 495 = 0x01EF, low byte first, and its last byte,
            // at 494, is the attribute type.
            area[0] = 495 & 0xFF;
            area[1] = 495 >> 8;
            area[494] = std::uint8_t(attributeType);
            b.insert(b.end(), area.begin(), area.end());
            for (int i = 0; i < 4; ++i)
                b.push_back(std::uint8_t(ext >> (8 * i)));
            for (int i = 0; i < 4; ++i)
                b.push_back(0);
            const char sig[] = "TRUEVISION-XFILE.";
            // sizeof counts the closing zero, which belongs to the signature: 18 bytes, and 26 for
            // the footer with its two offsets.
            b.insert(b.end(), sig, sig + sizeof sig);
        }
        return b;
    }
};

TBitmap Load(const Bytes& file) { return fixtures::ReadBitmap(ReadTga, ToQt(file)); }

// Top row first and left to right, the order in which the expected lists are written, whatever
// order the file stored.
std::vector<std::uint32_t> Pixels(const TBitmap& bmp)
{
    std::vector<std::uint32_t> out;
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = 0; x < bmp.Width(); ++x)
            out.push_back(PixelAt(bmp, x, y));
    return out;
}

// ---- Variants ---------------------------------------------------------------------------

struct GoodCase {
    std::string name;
    Tga file;
    std::vector<std::uint32_t> expected; // 0xRRGGBB, top row first
};

std::vector<GoodCase> GoodCases()
{
    std::vector<GoodCase> cases;
    auto add = [&](std::string name, Tga t, std::vector<std::uint32_t> expected) {
        cases.push_back({std::move(name), std::move(t), std::move(expected)});
    };
    // Four BGR pixels in file order: red, green, blue, white.
    const Bytes rgbw = {0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255};
    {
        Tga t; // bottom-up: the first file row is the bottom one
        t.pixels = rgbw;
        // File row 0, red and green, is the bottom row, so the list starts with the second one,
        // blue and white.
        add("BottomUp24", t, {0x0000FF, 0xFFFFFF, 0xFF0000, 0x00FF00});
    }
    {
        Tga t;
        t.descriptor = 0x20;
        t.pixels = rgbw;
        add("TopDown24", t, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF});
    }
    {
        Tga t;
        t.descriptor = 0x30; // top-down, right to left
        t.pixels = rgbw;
        add("TopRight24", t, {0x00FF00, 0xFF0000, 0xFFFFFF, 0x0000FF});
    }
    {
        Tga t;
        t.descriptor = 0x20;
        t.id = {'h', 'e', 'l', 'l', 'o'};
        t.pixels = rgbw;
        add("ImageIdSkipped", t, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF});
    }
    {
        Tga t;
        t.bits = 32;
        t.descriptor = 0x28;
        // opaque red, transparent red, black at alpha 128, half-transparent blue (alpha 51)
        t.pixels = {0, 0, 255, 255, 0, 0, 255, 0, 0, 0, 0, 128, 255, 0, 0, 51};
        // black at 128/255 over white: 255 * 127 / 255 = 127; blue 51/255 over white: 255 - 51 = 204
        add("Alpha32OverWhite", t, {0xFF0000, 0xFFFFFF, 0x7F7F7F, 0xCCCCFF});
    }
    {
        Tga t;
        t.bits = 32;
        t.descriptor = 0x28;
        // Alpha is 0 in all four pixels, which is taken as an unused channel, so the colours stay;
        // blended, the picture would be wholly white. With other alphas present, as in the case
        // above, 0 means transparent.
        t.pixels = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 10, 20, 30, 0};
        add("Alpha32AllZeroIsOpaque", t, {0xFF0000, 0x00FF00, 0x0000FF, 0x1E140A});
    }
    {
        Tga t;
        t.bits = 32;
        t.descriptor = 0x28;
        t.attributeType = 2; // "undefined data, retain": not alpha
        // Alphas 7 and 200 keep the all-zero rule from explaining the result: the colours survive
        // because of the attribute type.
        t.pixels = {0, 0, 255, 0, 0, 255, 0, 7, 255, 0, 0, 0, 10, 20, 30, 200};
        add("Alpha32UndefinedByExtension", t, {0xFF0000, 0x00FF00, 0x0000FF, 0x1E140A});
    }
    {
        Tga t;
        t.bits = 32;
        t.descriptor = 0x24; // 4 alpha bits in the low nibble
        t.pixels = {0, 0, 255, 0x0F, 0, 0, 255, 0x00, 0, 0, 0, 0xF5, 0, 0, 0, 0x00};
        // the high nibble is not alpha: 0xF5 is 5/15, black at 85/255 over white gives 170
        add("Alpha32FourBits", t, {0xFF0000, 0xFFFFFF, 0xAAAAAA, 0xFFFFFF});
    }
    {
        Tga t;
        t.bits = 16;
        t.descriptor = 0x21; // one attribute bit, ignored
        // 0x7C00 red, 0x83E0 green with the attribute bit, 0x001F blue, 0x3DEF grey 15/31
        t.pixels = {0x00, 0x7C, 0xE0, 0x83, 0x1F, 0x00, 0xEF, 0x3D};
        // 15/31 of 255 = 123.4
        add("Rgb16", t, {0xFF0000, 0x00FF00, 0x0000FF, 0x7B7B7B});
    }
    {
        Tga t;
        t.bits = 15;
        t.descriptor = 0x20;
        t.pixels = {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0x21, 0x04}; // 0x0421: 1/31 each = 8.2
        add("Rgb15", t, {0xFF0000, 0x00FF00, 0x0000FF, 0x080808});
    }
    {
        Tga t;
        t.type = 3;
        t.bits = 8;
        t.descriptor = 0x20;
        t.pixels = {0, 64, 128, 255};
        add("Grey8", t, {0x000000, 0x404040, 0x808080, 0xFFFFFF});
    }
    {
        Tga t;
        t.type = 3;
        t.bits = 16;
        t.descriptor = 0x28;
        // Black at alpha 0 goes white; black at alpha 51 gives 255 * 204 / 255 = 204, or 0xCC.
        t.pixels = {0, 255, 0, 0, 100, 255, 0, 51}; // grey, alpha
        add("GreyAlpha16", t, {0x000000, 0xFFFFFF, 0x646464, 0xCCCCCC});
    }
    {
        Tga t;
        t.type = 1;
        t.bits = 8;
        t.descriptor = 0x20;
        t.mapType = 1;
        t.mapFirst = 2; // indices 2, 3, 4 name the three entries
        t.mapLength = 3;
        t.mapBits = 24;
        t.map = {0, 0, 255, 0, 255, 0, 255, 0, 0};
        // The first index is taken off before the lookup: 4 - 2 = 2 is the third entry, blue,
        // while 9 - 2 = 7 lies past the three entries and gives black.
        t.pixels = {2, 4, 3, 9}; // 9 is outside the map
        add("ColourMapped24WithFirstIndex", t, {0xFF0000, 0x0000FF, 0x00FF00, 0x000000});
    }
    {
        Tga t;
        t.type = 1;
        t.bits = 8;
        t.descriptor = 0x20;
        t.mapType = 1;
        t.mapLength = 2;
        t.mapBits = 16;
        // 0x7C00 is red and 0x801F blue; the top bit of the second is not part of the colour.
        t.map = {0x00, 0x7C, 0x1F, 0x80};
        t.pixels = {0, 1, 1, 0};
        add("ColourMapped16", t, {0xFF0000, 0x0000FF, 0x0000FF, 0xFF0000});
    }
    {
        Tga t;
        t.type = 1;
        t.bits = 8;
        t.descriptor = 0x20;
        t.mapType = 1;
        t.mapLength = 2;
        t.mapBits = 32;
        // The alpha sits in the map, not in the pixels: entry 1 has alpha 0 and turns white
        // wherever it is used.
        t.map = {0, 0, 255, 255, 0, 0, 0, 0};
        t.pixels = {0, 1, 1, 0};
        add("ColourMapped32Alpha", t, {0xFF0000, 0xFFFFFF, 0xFFFFFF, 0xFF0000});
    }
    {
        Tga t;
        t.type = 2;
        t.descriptor = 0x20;
        t.mapType = 1; // a map that true colour does not use, still to be skipped
        t.mapLength = 2;
        t.mapBits = 24;
        t.map = {1, 2, 3, 4, 5, 6};
        t.pixels = rgbw;
        add("UnusedColourMapSkipped", t, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF});
    }
    {
        Tga t;
        t.type = 10;
        // In a packet header the high bit marks a run and the low seven bits hold the count less
        // one: 0x83 is a run of 4, 0x01 two raw pixels. At width 3 the run ends one pixel into the
        // second row.
        t.width = 3;
        t.descriptor = 0x20;
        // run of 4 red crosses into the second row, then 2 raw pixels
        t.pixels = {0x83, 0, 0, 255, 0x01, 0, 255, 0, 255, 0, 0};
        add("Rle24AcrossRows", t, {0xFF0000, 0xFF0000, 0xFF0000, 0xFF0000, 0x00FF00, 0x0000FF});
    }
    {
        Tga t;
        t.type = 10;
        t.descriptor = 0x20;
        // a run longer than the picture: the surplus is dropped
        t.pixels = {0x89, 10, 20, 30};
        // 0x89 announces 10 pixels for a picture of 4, so 6 are dropped.
        add("Rle24RunPastEnd", t, {0x1E140A, 0x1E140A, 0x1E140A, 0x1E140A});
    }
    {
        Tga t;
        t.type = 9;
        t.bits = 8;
        t.mapType = 1;
        t.mapLength = 2;
        t.mapBits = 24;
        t.map = {0, 0, 0, 255, 255, 255};
        t.pixels = {0x81, 1, 0x01, 0, 1}; // bottom-up: bottom row white, top row black, white
        add("RleColourMapped", t, {0x000000, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF});
    }
    {
        Tga t;
        t.type = 11;
        t.bits = 8;
        t.descriptor = 0x20;
        // A raw packet of 3, then 0x80, the shortest run, of a single pixel.
        t.pixels = {0x02, 1, 2, 3, 0x80, 4};
        add("RleGrey", t, {0x010101, 0x020202, 0x030303, 0x040404});
    }
    {
        Tga t;
        t.type = 10;
        t.bits = 16;
        t.descriptor = 0x20;
        // The counts are in pixels, so each run is followed by one two-byte colour.
        t.pixels = {0x81, 0x00, 0x7C, 0x81, 0x1F, 0x00};
        add("Rle16", t, {0xFF0000, 0xFF0000, 0x0000FF, 0x0000FF});
    }
    {
        Tga t;
        t.type = 10;
        t.bits = 32;
        t.descriptor = 0x28;
        // The all-zero alpha rule holds for a run too; without it these pixels would be white.
        t.pixels = {0x83, 0, 0, 0, 0};
        add("Rle32TransparentIsOpaqueWhenAllZero", t, {0, 0, 0, 0});
    }
    return cases;
}

class TgaVariant : public testing::TestWithParam<GoodCase> {};

TEST_P(TgaVariant, DecodesToExpectedPixels)
{
    const GoodCase& c = GetParam();
    const TBitmap bmp = Load(c.file.Build());
    ASSERT_EQ(bmp.Width(), int(c.file.width));
    ASSERT_EQ(bmp.Height(), int(c.file.height));
    EXPECT_EQ(bmp.PixelFormat(), TPixelFormat::pf24bit);
    const std::vector<std::uint32_t> got = Pixels(bmp);
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], c.expected[i]) << "pixel " << i << std::hex << " got 0x" << got[i] << " want 0x" << c.expected[i];
}

INSTANTIATE_TEST_SUITE_P(Variants, TgaVariant, testing::ValuesIn(GoodCases()), CaseName());

// ---- Refusals ---------------------------------------------------------------------------

std::vector<RefusalCase> BadCases()
{
    std::vector<RefusalCase> cases;
    // A complete file, with 12 bytes for 2 x 2 x 3. The cases below copy it and change just what
    // leads to their refusal.
    Tga ok;
    ok.pixels = Bytes(12, 0);
    cases.push_back({"ShorterThanHeader", Bytes(17, 0), QStringLiteral("Fichier TGA tronqué")});
    {
        Tga t = ok;
        t.type = 0;
        cases.push_back({"NoImageData", t.Build(), QStringLiteral("ne contient pas d'image")});
    }
    {
        Tga t = ok;
        t.type = 32; // Huffman-coded, never supported
        cases.push_back({"UnknownType", t.Build(), QStringLiteral("Type d'image TGA non pris en charge (32)")});
    }
    {
        Tga t = ok;
        t.bits = 12;
        cases.push_back({"OddDepth", t.Build(), QStringLiteral("Profondeur de couleur TGA non prise en charge (12 bits)")});
    }
    {
        Tga t = ok;
        t.type = 1;
        t.bits = 8;
        // Four indices are there in full; what is missing is the map, as mapType is still 0.
        t.pixels = Bytes(4, 0);
        cases.push_back({"ColourMappedWithoutMap", t.Build(), QStringLiteral("Palette TGA incorrecte")});
    }
    {
        Tga t = ok;
        t.type = 1;
        t.bits = 8;
        t.mapType = 1;
        t.mapLength = 2;
        t.mapBits = 8;
        // Two entries of one byte, complete, so it is the entry size that is refused and not a
        // cut.
        t.map = {0, 0};
        t.pixels = Bytes(4, 0);
        cases.push_back({"MapEntriesOfEightBits", t.Build(), QStringLiteral("Palette TGA incorrecte")});
    }
    {
        Tga t = ok;
        t.mapType = 2;
        cases.push_back({"BadMapType", t.Build(), QStringLiteral("En-tête TGA incorrect")});
    }
    {
        Tga t = ok;
        t.width = 0;
        cases.push_back({"ZeroWidth", t.Build(), QStringLiteral("Dimensions d'image incorrectes")});
    }
    {
        Tga t = ok;
        // The largest size the two fields can hold, about 4.29 billion pixels. The text expected
        // shows that the size is judged before the 12 data bytes are found too few.
        t.width = 65535;
        t.height = 65535;
        cases.push_back({"BeyondPixelLimit", t.Build(), QStringLiteral("Image trop grande")});
    }
    {
        Tga t = ok;
        t.pixels.resize(5);
        cases.push_back({"RawCutInTheFirstRow", t.Build(), QStringLiteral("Fichier TGA tronqué")});
    }
    {
        Tga t = ok;
        t.type = 1;
        t.bits = 8;
        t.mapType = 1;
        // 256 entries of 3 bytes need 768 bytes; 30 follow.
        t.mapLength = 256;
        t.mapBits = 24;
        t.map = Bytes(30, 0); // the map runs past the end
        t.pixels = {};
        cases.push_back({"MapPastEnd", t.Build(), QStringLiteral("Fichier TGA tronqué")});
    }
    {
        Tga t = ok;
        t.type = 10;
        t.pixels = {0x81, 1, 2}; // the first run lacks its colour
        cases.push_back({"RleRunCut", t.Build(), QStringLiteral("Fichier TGA tronqué")});
    }
    {
        Tga t = ok;
        t.type = 10;
        t.pixels = {0x02, 1, 2, 3}; // raw packet of 3 with 1 pixel
        cases.push_back({"RleRawPacketCut", t.Build(), QStringLiteral("Fichier TGA tronqué")});
    }
    {
        Tga t = ok;
        t.type = 11;
        t.bits = 8;
        t.width = 20000; // within the pixel limit, but a few bytes cannot hold it
        t.height = 20000;
        // Two runs of 128 give 256 of the 400 million pixels.
        t.pixels = {0xFF, 7, 0xFF, 7};
        cases.push_back({"RleFarTooShortForSize", t.Build(), QStringLiteral("Fichier TGA tronqué")});
    }
    return cases;
}

class TgaRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(TgaRefusal, ThrowsInvalidGraphicWithFrenchText)
{
    fixtures::ExpectRefused(ReadTga, ToQt(GetParam().file), fixtures::TextContaining(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Errors, TgaRefusal, testing::ValuesIn(BadCases()), CaseName());

// A file cut before its last pixel is refused, as ImageMagick and Pillow refuse it; a run
// past the picture's end is dropped.
TEST(TgaReader, CutFilesAreRefused)
{
    struct Case {
        const char* name;
        unsigned type, descriptor;
        Bytes pixels;                        // of a 2 x 2 24-bit picture
        std::vector<std::uint32_t> expected; // top row first; empty: refused
    };
    // A row takes 6 bytes, so the raw cases hold 11 and 6 of 12. In the last case the first run
    // fills the bottom row with 0x030201; the second, 0xFF, announces 128 pixels, of which 2 fill
    // the top row and 126 are dropped.
    const Case cases[] = {
        {"RawCutInTheSecondRow", 2, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {}},
        {"RawTopDownCutAfterOneRow", 2, 0x20, {1, 2, 3, 4, 5, 6}, {}},
        {"RleRunCutInTheSecondRow", 10, 0, {0x81, 1, 2, 3, 0x81, 4}, {}},
        {"RleLiteralCutInTheSecondRow", 10, 0, {0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x00, 10}, {}},
        {"RleRunPastThePictureDropped", 10, 0, {0x81, 1, 2, 3, 0xFF, 4, 5, 6}, {0x060504, 0x060504, 0x030201, 0x030201}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tga t;
        t.type = c.type;
        t.descriptor = c.descriptor;
        t.pixels = c.pixels;
        const fixtures::CutRead r = fixtures::ReadCut(ReadTga, ToQt(t.Build()));
        EXPECT_FALSE(r.partial);
        if (c.expected.empty()) {
            EXPECT_FALSE(r.picture);
            EXPECT_EQ(r.refusal, QStringLiteral("Fichier TGA tronqué"));
            continue;
        }
        ASSERT_TRUE(r.picture) << r.refusal.toStdString();
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                EXPECT_EQ(PixelAt(*r.picture, x, y), c.expected[std::size_t(y * 2 + x)]) << x << "," << y;
    }
}

// Bytes after the pixels (other than a TGA 2.0 footer) are ignored, raw or run-length.
TEST(TgaReader, BytesAfterThePicturesDataAreIgnored)
{
    // One Tga serves both passes, so type and pixels have to be set anew in the loop.
    Tga t;
    for (unsigned type : {2u, 10u}) {
        SCOPED_TRACE(type);
        t.type = type;
        // Both fill exactly 4 pixels: 12 raw bytes, or a run of 2 and a raw packet of 2 in 11
        // bytes.
        t.pixels = type == 2 ? Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12} : Bytes{0x81, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9};
        const QByteArray file = ToQt(t.Build());
        // 0x81 reads as a run header, so a reader going on past the fourth pixel would try to
        // decode it.
        fixtures::ExpectSamePictureAsTheFile(ReadTga, file, {{"seven bytes", file + QByteArray(7, '\x81')}, {"one byte", file + QByteArray(1, '\0')}});
    }
}

// Every cut in the pixels is refused; a cut in the extension area and footer after them
// leaves the picture whole.
TEST(TgaReader, EveryCutInThePixelsIsRefused)
{
    Tga t;
    t.width = 3;
    t.descriptor = 0x20;
    for (int footer : {-1, 0}) {
        for (unsigned type : {10u, 2u}) {
            SCOPED_TRACE(testing::Message() << "type " << type << (footer >= 0 ? ", with a footer" : ""));
            t.type = type;
            t.attributeType = footer;
            t.pixels = type == 10 ? Bytes{0x83, 0, 0, 255, 0x01, 0, 255, 0, 255, 0, 0}
                                  : Bytes{0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0};
            const QByteArray file = ToQt(t.Build());
            // No id and no map, so the pixels start right after the 18-byte header and end at 29
            // or 36.
            const qsizetype rowsEnd = 18 + qsizetype(t.pixels.size());
            fixtures::ExpectCutsInThePixelsRefused(ReadTga, file, {18, rowsEnd, rowsEnd, QStringLiteral("Fichier TGA tronqué")});
        }
    }
}

// ---- Corpus -----------------------------------------------------------------------------

// Where a reference decode is not pixel-exact for us, and why.
struct RefRule {
    // The bare file name, as RuleFor compares it and RulesNameExistingFiles looks it up.
    const char* file;
    int tolerance;        // per channel
    bool ignoreRefAlpha;  // compare the reference's colours without its alpha
    const char* why;
};

// Examples of the gaps: a 5-bit 3 widens to 24 by bit copying and to 25 by 3 * 255 / 31; a 4-bit
// alpha n becomes 16n or 17n, at most 15 apart, which 16 covers with one unit for rounding.
const RefRule kRefRules[] = {
    {"kimg-rgb16.tga", 1, false, "the reference widens 5-bit channels by bit copying, we round v * 255 / 31"},
    {"kimg-rgba.tga", 16, false, "the reference scales 4 alpha bits by 16 (15 gives 240), we by 255 / 15"},
    {"tgasuite-utc32.tga", 0, true, "the extension area marks the alpha bytes undefined; the reference makes all transparent"},
};

// Null means no rule, and the caller then asks for an exact match. The pointer goes into the
// static table, so it stays valid.
const RefRule* RuleFor(const QString& name)
{
    for (const RefRule& r : kRefRules)
        if (name == QLatin1String(r.file))
            return &r;
    return nullptr;
}

TEST(TgaCorpus, GoodFilesMatchTheirReferences)
{
    SKIP_WITHOUT_CORPUS();
    const QStringList files = fixtures::CorpusFiles(QStringLiteral("tga"), {QStringLiteral("*.tga")});
    ASSERT_FALSE(files.isEmpty());
    // Counts the files that got as far as a comparison; without the check at the end, the test
    // would pass with no reference found.
    int compared = 0;
    for (const QString& path : files) {
        const QString name = QFileInfo(path).fileName();
        SCOPED_TRACE(name.toStdString());
        const std::optional<TBitmap> bmp = fixtures::ReadCorpusBitmap(ReadTga, path);
        if (!bmp)
            continue;
        const QString ref = fixtures::RefPngPath(path);
        if (!QFileInfo::exists(ref))
            continue;
        const RefRule* rule = RuleFor(name);
        QImage refImage(ref);
        ASSERT_FALSE(refImage.isNull());
        // Done before FromQImage, so that the alpha is gone and the colours are compared as
        // stored.
        if (rule && rule->ignoreRefAlpha)
            refImage = refImage.convertToFormat(QImage::Format_RGB888);
        const TBitmap expected = TBitmap::FromQImage(refImage);
        ASSERT_EQ(bmp->Width(), expected.Width());
        ASSERT_EQ(bmp->Height(), expected.Height());
        const int tolerance = rule ? rule->tolerance : 0;
        const int worst = fixtures::WorstByteDifference(*bmp, expected);
        EXPECT_LE(worst, tolerance) << (rule ? rule->why : "expected an exact match");
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

// Catches a rule left behind when its corpus file is renamed or removed, which would otherwise go
// unseen because RuleFor just finds no match.
TEST(TgaCorpus, RulesNameExistingFiles)
{
    SKIP_WITHOUT_CORPUS();
    for (const RefRule& r : kRefRules)
        EXPECT_TRUE(QFileInfo::exists(CorpusDir() + QStringLiteral("/tga/") + QLatin1String(r.file))) << r.file;
}

TEST(TgaCorpus, BadFilesAreRefused)
{
    SKIP_WITHOUT_CORPUS();
    const QStringList files = fixtures::CorpusFiles(QStringLiteral("bad/tga"));
    ASSERT_FALSE(files.isEmpty());
    // Any message will do here as long as there is one; particular texts are checked through
    // BadCases.
    fixtures::ExpectEachFileRefused(files, ReadTga, fixtures::NonEmptyText());
}

} // namespace
