#include "support/ReaderTestSupport.h"
#include "graphics/formats/Readers.h"
#include <QBuffer>
#include <QImageWriter>
#include <array>
#include <functional>
#include <vector>

using namespace fixtures;

namespace {

// A bitmap file put together field by field.
struct BmpSpec {
    int headerSize = 40; // 12 (OS/2 v1), 40, 64 (OS/2 v2), 108, 124
    std::int32_t width = 0, height = 0;
    int bpp = 24;
    std::uint32_t compression = 0;
    std::vector<std::uint32_t> palette; // 0xRRGGBB
    std::vector<std::uint32_t> masks;   // written after a 40-byte header, or inside a V4/V5 one
    std::uint32_t colorsUsed = 0;
    std::int64_t sizeImage = -1; // -1: the pixel data's length
    QByteArray pixels;           // as stored: rows from the bottom unless height < 0
};

QByteArray BuildBmp(const BmpSpec& s)
{
    QByteArray info;
    if (s.headerSize == 12) {
        PutU32LE(info, 12);
        PutU16LE(info, std::uint32_t(s.width));
        PutU16LE(info, std::uint32_t(s.height));
        PutU16LE(info, 1);
        PutU16LE(info, std::uint32_t(s.bpp));
    } else {
        PutU32LE(info, std::uint32_t(s.headerSize));
        PutU32LE(info, std::uint32_t(s.width));
        PutU32LE(info, std::uint32_t(s.height));
        PutU16LE(info, 1);
        PutU16LE(info, std::uint32_t(s.bpp));
        PutU32LE(info, s.compression);
        PutU32LE(info, std::uint32_t(s.sizeImage < 0 ? s.pixels.size() : s.sizeImage));
        PutU32LE(info, 2835);
        PutU32LE(info, 2835);
        PutU32LE(info, s.colorsUsed);
        PutU32LE(info, 0);
        if (s.headerSize >= 108)
            for (std::size_t i = 0; i < 4; ++i)
                PutU32LE(info, i < s.masks.size() ? s.masks[i] : 0);
        info.append(QByteArray(s.headerSize - info.size(), '\0'));
        if (s.headerSize == 40)
            for (std::uint32_t m : s.masks)
                PutU32LE(info, m);
    }
    QByteArray pal;
    for (std::uint32_t c : s.palette) {
        pal.append(char(c & 0xFF));
        pal.append(char((c >> 8) & 0xFF));
        pal.append(char((c >> 16) & 0xFF));
        if (s.headerSize != 12)
            pal.append('\0');
    }
    QByteArray out("BM");
    const std::uint32_t offset = std::uint32_t(14 + info.size() + pal.size());
    PutU32LE(out, std::uint32_t(offset + s.pixels.size()));
    PutU32LE(out, 0);
    PutU32LE(out, offset);
    return out + info + pal + s.pixels;
}

// Rows of packed indices, each padded to four bytes, stored bottom row first.
QByteArray PackIndexed(int w, int h, int bpp, const std::function<int(int, int)>& index, bool topDown = false)
{
    const int stride = (w * bpp + 31) / 32 * 4;
    QByteArray data(stride * h, '\0');
    for (int row = 0; row < h; ++row) {
        const int y = topDown ? row : h - 1 - row;
        for (int x = 0; x < w; ++x) {
            const int bit = x * bpp;
            data[row * stride + bit / 8] = char(data[row * stride + bit / 8] | index(x, y) << (8 - bpp - bit % 8));
        }
    }
    return data;
}

std::uint32_t PaletteColour(int i) { return Rgb(i * 37 % 256, 255 - i * 11 % 256, i * 73 % 256); }

struct IndexedCase {
    const char* name;
    int headerSize, bpp, paletteSize;
    bool topDown;
};

class BmpIndexed : public testing::TestWithParam<IndexedCase> {};

TEST_P(BmpIndexed, EveryIndexMapsToItsPaletteEntry)
{
    const IndexedCase c = GetParam();
    const int w = 13, h = 5; // odd width: rows need padding
    auto index = [&](int x, int y) { return (x * 3 + y * 5) % c.paletteSize; };
    BmpSpec s;
    s.headerSize = c.headerSize;
    s.width = w;
    s.height = c.topDown ? -h : h;
    s.bpp = c.bpp;
    for (int i = 0; i < c.paletteSize; ++i)
        s.palette.push_back(PaletteColour(i));
    // OS/2 v1 has no colour count: the palette's length follows from the data offset.
    s.colorsUsed = c.headerSize == 12 || c.paletteSize == (1 << c.bpp) ? 0 : std::uint32_t(c.paletteSize);
    s.pixels = PackIndexed(w, h, c.bpp, index, c.topDown);
    const auto g = ReadBmp(BuildBmp(s));
    ExpectPixels(*g, w, h, [&](int x, int y) { return PaletteColour(index(x, y)); });
}

INSTANTIATE_TEST_SUITE_P(Depths, BmpIndexed,
                         testing::Values(IndexedCase{"bits1", 40, 1, 2, false}, IndexedCase{"bits2", 40, 2, 4, false},
                                         IndexedCase{"bits4", 40, 4, 16, false},
                                         IndexedCase{"bits4ShortPalette", 40, 4, 9, false},
                                         IndexedCase{"bits8", 40, 8, 256, false},
                                         IndexedCase{"bits8ShortPalette", 40, 8, 100, false},
                                         IndexedCase{"bits8TopDown", 40, 8, 200, true},
                                         IndexedCase{"os2v1Bits8", 12, 8, 256, false},
                                         IndexedCase{"os2v1Bits4ShortPalette", 12, 4, 6, false},
                                         IndexedCase{"os2v2Bits8", 64, 8, 40, false},
                                         IndexedCase{"v5Bits4", 124, 4, 16, false}),
                         CaseName());

TEST(BmpReader, TrueColourBottomUpAndTopDown)
{
    const int w = 5, h = 3;
    auto colour = [](int x, int y) { return Rgb(x * 50, y * 100, 255 - x * 20); };
    for (bool topDown : {false, true}) {
        SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
        const int stride = (w * 3 + 3) / 4 * 4;
        QByteArray px(stride * h, '\x55'); // padding bytes are garbage on purpose
        for (int row = 0; row < h; ++row) {
            const int y = topDown ? row : h - 1 - row;
            for (int x = 0; x < w; ++x) {
                const std::uint32_t c = colour(x, y);
                px[row * stride + 3 * x] = char(c & 0xFF);
                px[row * stride + 3 * x + 1] = char((c >> 8) & 0xFF);
                px[row * stride + 3 * x + 2] = char(c >> 16);
            }
        }
        BmpSpec s;
        s.width = w;
        s.height = topDown ? -h : h;
        s.pixels = px;
        ExpectPixels(*ReadBmp(BuildBmp(s)), w, h, colour);
    }
}

// 16 and 32 bits: plain layouts and bit-field masks, each channel widened with rounding.
struct FieldCase {
    const char* name;
    int headerSize, bpp;
    std::uint32_t compression;
    std::vector<std::uint32_t> masks; // red, green, blue[, alpha]
    bool alphaUsed;
};

class BmpBitFields : public testing::TestWithParam<FieldCase> {};

std::uint32_t Place(std::uint32_t value8, std::uint32_t mask)
{
    if (!mask)
        return 0;
    int shift = 0;
    while (!((mask >> shift) & 1))
        ++shift;
    const std::uint32_t max = mask >> shift;
    return ((value8 * max + 127) / 255) << shift;
}

int Widen(std::uint32_t value8, std::uint32_t mask)
{
    if (!mask)
        return 0;
    int shift = 0;
    while (!((mask >> shift) & 1))
        ++shift;
    const std::uint32_t max = mask >> shift;
    const std::uint32_t stored = (value8 * max + 127) / 255;
    return int(std::lround(stored * 255.0 / max));
}

TEST_P(BmpBitFields, ChannelsAreWidenedAndAlphaGoesOnWhite)
{
    const FieldCase c = GetParam();
    std::vector<std::uint32_t> masks = c.masks;
    if (c.compression == 0)
        masks = c.bpp == 16 ? std::vector<std::uint32_t>{0x7C00, 0x03E0, 0x001F} : std::vector<std::uint32_t>{0xFF0000, 0xFF00, 0xFF};
    const int w = 6, h = 4, bytes = c.bpp / 8;
    auto r8 = [](int x, int y) { return std::uint32_t((x * 51 + y * 7) % 256); };
    auto g8 = [](int x, int y) { return std::uint32_t((255 - x * 30 + y * 40) % 256); };
    auto b8 = [](int x, int y) { return std::uint32_t((x * y * 13) % 256); };
    auto a8 = [](int x, int) { return std::uint32_t(x * 51); };
    const int stride = (w * c.bpp + 31) / 32 * 4;
    QByteArray px(stride * h, '\0');
    for (int row = 0; row < h; ++row) {
        const int y = h - 1 - row;
        for (int x = 0; x < w; ++x) {
            std::uint32_t v = Place(r8(x, y), masks[0]) | Place(g8(x, y), masks[1]) | Place(b8(x, y), masks[2]);
            if (masks.size() > 3)
                v |= Place(a8(x, y), masks[3]);
            else if (c.bpp == 32 && c.compression == 0)
                v |= 0xAB000000; // spare bits that are not alpha
            for (int k = 0; k < bytes; ++k)
                px[row * stride + x * bytes + k] = char((v >> (8 * k)) & 0xFF);
        }
    }
    BmpSpec s;
    s.headerSize = c.headerSize;
    s.width = w;
    s.height = h;
    s.bpp = c.bpp;
    s.compression = c.compression;
    s.masks = c.compression == 0 ? std::vector<std::uint32_t>{} : c.masks;
    s.pixels = px;
    const auto g = ReadBmp(BuildBmp(s));
    ExpectPixels(*g, w, h, [&](int x, int y) {
        int r = Widen(r8(x, y), masks[0]), gg = Widen(g8(x, y), masks[1]), b = Widen(b8(x, y), masks[2]);
        if (c.alphaUsed) {
            const int a = Widen(a8(x, y), masks[3]);
            auto over = [a](int v) { return (v * a + 255 * (255 - a) + 127) / 255; };
            r = over(r); gg = over(gg); b = over(b);
        }
        return Rgb(r, gg, b);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, BmpBitFields,
    testing::Values(FieldCase{"rgb555", 40, 16, 0, {}, false}, FieldCase{"rgb565", 40, 16, 3, {0xF800, 0x07E0, 0x001F}, false},
                    FieldCase{"argb4444", 124, 16, 3, {0x0F00, 0x00F0, 0x000F, 0xF000}, true},
                    FieldCase{"odd1924", 124, 16, 3, {0x7FC0, 0x0030, 0x000F, 0x8000}, true},
                    FieldCase{"xrgb32Plain", 40, 32, 0, {}, false},
                    FieldCase{"bgrx32Masks", 40, 32, 3, {0x0000FF00, 0x00FF0000, 0xFF000000}, false},
                    FieldCase{"argb32V5", 124, 32, 3, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, true},
                    FieldCase{"argb32V4", 108, 32, 3, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, true}),
    CaseName());

TEST(BmpReader, AlphaMaskWithNoAlphaAnywhereMeansOpaque)
{
    BmpSpec s;
    s.headerSize = 124;
    s.width = 2;
    s.height = 1;
    s.bpp = 32;
    s.compression = 3;
    s.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    s.pixels = QByteArray("\x10\x20\x30\x00\x40\x50\x60\x00", 8);
    ExpectPixels(*ReadBmp(BuildBmp(s)), 2, 1, [](int x, int) { return x == 0 ? Rgb(0x30, 0x20, 0x10) : Rgb(0x60, 0x50, 0x40); });
}

// Run-length files: runs, absolute runs, end of line, delta and an early end of bitmap.
// What the codes skip stays white.
TEST(BmpReader, Rle8CodesAndSkippedPixelsStayWhite)
{
    const int w = 8, h = 4;
    QByteArray rle;
    auto add = [&](std::initializer_list<int> bytes) { for (int b : bytes) rle.append(char(b)); };
    add({3, 1, 0, 3, 2, 3, 2, 0, 0, 0}); // row 0 (bottom): 1 1 1 2 3 2, then end of line
    add({0, 2, 2, 1});                   // delta: right 2, up 1 -> row 2, x 2
    add({2, 3});                         // row 2: x 2..3 = 3
    add({0, 0, 8, 1, 0, 1});             // end of line, row 3 all 1, end of bitmap
    BmpSpec s;
    s.width = w;
    s.height = h;
    s.bpp = 8;
    s.compression = 1;
    s.palette = {Rgb(0, 0, 0), Rgb(255, 0, 0), Rgb(0, 255, 0), Rgb(0, 0, 255)};
    s.colorsUsed = 4;
    s.pixels = rle;
    const std::uint32_t W = Rgb(255, 255, 255), R = s.palette[1], G = s.palette[2], B = s.palette[3];
    const std::vector<std::vector<std::uint32_t>> rowsFromBottom = {
        {R, R, R, G, B, G, W, W}, {W, W, W, W, W, W, W, W}, {W, W, B, B, W, W, W, W}, {R, R, R, R, R, R, R, R}};
    ExpectPixels(*ReadBmp(BuildBmp(s)), w, h, [&](int x, int y) { return rowsFromBottom[std::size_t(h - 1 - y)][std::size_t(x)]; });
}

TEST(BmpReader, Rle4AlternatesNibblesAndPadsAbsoluteRuns)
{
    const int w = 7, h = 2;
    QByteArray rle;
    auto add = [&](std::initializer_list<int> bytes) { for (int b : bytes) rle.append(char(b)); };
    add({5, 0x12});                      // 1 2 1 2 1
    add({0, 0});
    add({0, 3, 0x34, 0x50});             // absolute 3 4 5, padded to a 16-bit boundary
    add({4, 0x66, 0, 1});                // 6 6 6 6, end of bitmap
    BmpSpec s;
    s.width = w;
    s.height = h;
    s.bpp = 4;
    s.compression = 2;
    for (int i = 0; i < 16; ++i)
        s.palette.push_back(PaletteColour(i));
    s.pixels = rle;
    const std::vector<std::vector<int>> rowsFromBottom = {{1, 2, 1, 2, 1, -1, -1}, {3, 4, 5, 6, 6, 6, 6}};
    ExpectPixels(*ReadBmp(BuildBmp(s)), w, h, [&](int x, int y) {
        const int i = rowsFromBottom[std::size_t(h - 1 - y)][std::size_t(x)];
        return i < 0 ? Rgb(255, 255, 255) : PaletteColour(i);
    });
}

TEST(BmpReader, Os2Rle24)
{
    QByteArray rle;
    auto add = [&](std::initializer_list<int> bytes) { for (int b : bytes) rle.append(char(b)); };
    add({2, 0x10, 0x20, 0x30});                         // two pixels blue 0x10 green 0x20 red 0x30
    add({0, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0});         // absolute run of 3, padded to even
    add({0, 1});
    BmpSpec s;
    s.headerSize = 64;
    s.width = 5;
    s.height = 1;
    s.bpp = 24;
    s.compression = 4;
    s.pixels = rle;
    const std::uint32_t expected[5] = {Rgb(0x30, 0x20, 0x10), Rgb(0x30, 0x20, 0x10), Rgb(3, 2, 1), Rgb(6, 5, 4), Rgb(9, 8, 7)};
    ExpectPixels(*ReadBmp(BuildBmp(s)), 5, 1, [&](int x, int) { return expected[x]; });
}

QByteArray Encoded(const QImage& img, const char* format, int quality = -1)
{
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    QImageWriter writer(&buf, format);
    if (quality >= 0)
        writer.setQuality(quality);
    EXPECT_TRUE(writer.write(img));
    return out;
}

TEST(BmpReader, EmbeddedPngAndJpeg)
{
    QImage img(9, 6, QImage::Format_RGB32);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 9; ++x)
            img.setPixel(x, y, x < 4 ? qRgb(200, 30, 30) : qRgb(20, 40, 220));
    for (auto [compression, format, tolerance] : {std::tuple{5u, "png", 0}, std::tuple{4u, "jpeg", 12}}) {
        SCOPED_TRACE(format);
        BmpSpec s;
        s.headerSize = 124;
        s.width = 9;
        s.height = 6;
        s.bpp = 0;
        s.compression = compression;
        s.pixels = Encoded(img, format, 100);
        // Away from the colour edge, where JPEG's smoothing does not reach.
        const auto g = ReadBmp(BuildBmp(s));
        ASSERT_EQ(g->Width(), 9);
        ASSERT_EQ(g->Height(), 6);
        const TBitmap bmp = Pixels(*g);
        EXPECT_COLOUR_NEAR(PixelAt(bmp, 0, 0), Rgb(200, 30, 30), tolerance);
        EXPECT_COLOUR_NEAR(PixelAt(bmp, 8, 5), Rgb(20, 40, 220), tolerance);
    }
}

TEST(BmpReader, RejectsBrokenFiles)
{
    BmpSpec good;
    good.width = 4;
    good.height = 2;
    good.bpp = 8;
    good.palette = {Rgb(0, 0, 0), Rgb(255, 255, 255)};
    good.colorsUsed = 2;
    good.pixels = QByteArray(8, '\1');
    ASSERT_NO_THROW(ReadBmp(BuildBmp(good)));

    auto variant = [&](const std::function<void(BmpSpec&)>& change) {
        BmpSpec s = good;
        change(s);
        return BuildBmp(s);
    };
    QByteArray badSignature = BuildBmp(good);
    badSignature[0] = 'X';
    QByteArray hugeOffset = BuildBmp(good);
    hugeOffset[10] = '\xFF';
    hugeOffset[11] = '\xFF';
    QByteArray badHeaderSize = BuildBmp(good);
    badHeaderSize[14] = 66;

    const std::pair<const char*, QByteArray> cases[] = {
        {"empty", QByteArray()},
        {"signature", badSignature},
        {"header size 66", badHeaderSize},
        {"only the file header", BuildBmp(good).left(20)},
        {"pixel offset beyond the file", hugeOffset},
        {"depth 30000", variant([](BmpSpec& s) { s.bpp = 30000; })},
        {"depth 3", variant([](BmpSpec& s) { s.bpp = 3; })},
        {"negative width", variant([](BmpSpec& s) { s.width = -4; })},
        {"zero height", variant([](BmpSpec& s) { s.height = 0; })},
        {"more colours than the depth allows", variant([](BmpSpec& s) { s.colorsUsed = 300; })},
        {"index beyond the palette", variant([](BmpSpec& s) { s.pixels[3] = 7; })},
        {"rows missing", variant([](BmpSpec& s) { s.pixels.chop(5); })},
        {"picture beyond the pixel limit", variant([](BmpSpec& s) { s.width = 30000; s.height = 30000; })},
        {"header claims a gigapixel of 24-bit rows", variant([](BmpSpec& s) { s.bpp = 24; s.palette.clear(); s.colorsUsed = 0; s.width = 20000; s.height = 20000; })},
        {"unknown compression", variant([](BmpSpec& s) { s.compression = 9; })},
        {"bit fields on 8 bits", variant([](BmpSpec& s) { s.compression = 3; s.masks = {1, 2, 4}; })},
        {"RLE8 run past the stored row width", variant([](BmpSpec& s) { s.compression = 1; s.pixels = QByteArray("\x05\x01\x00\x01", 4); })},
        {"RLE8 padding runs adding up past the stored row width", variant([](BmpSpec& s) { s.compression = 1; s.width = 3; s.pixels = QByteArray("\x03\x01\x01\x01\x01\x01\x00\x01", 8); })},
        {"RLE4 run past the stored row width", variant([](BmpSpec& s) { s.compression = 2; s.bpp = 4; s.width = 5; s.pixels = QByteArray("\x09\x11\x00\x01", 4); })},
        {"RLE8 stored top-down", variant([](BmpSpec& s) { s.compression = 1; s.height = -2; s.pixels = QByteArray("\x04\x01\x00\x01", 4); })},
        {"RLE delta out of the picture", variant([](BmpSpec& s) { s.compression = 1; s.pixels = QByteArray("\x00\x02\x09\x00\x00\x01", 6); })},
        {"RLE4 on 8 bits", variant([](BmpSpec& s) { s.compression = 2; })},
    };
    for (const auto& [what, data] : cases)
        ExpectRejected(ReadBmp, data, what);
}

TEST(BmpReader, RlePicturesTheRunsCannotFillAreRefusedBeyondTheUncheckedCanvas)
{
    struct Case {
        const char* what;
        int width, height;
        bool refused;
    };
    // Finding: a 1 KB RLE8 file declaring 20000 x 20000 made a 400-megapixel picture.
    const Case cases[] = {
        {"20000 x 20000 from 1 KB", 20000, 20000, true},
        {"5000 x 5000 from 1 KB", 5000, 5000, true},
        {"sparse 4000 x 4000, within the unchecked canvas", 4000, 4000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BmpSpec s;
        s.width = c.width;
        s.height = c.height;
        s.bpp = 8;
        s.compression = 1;
        s.palette = {Rgb(10, 20, 30), Rgb(200, 0, 0)};
        for (int i = 0; i < 254; ++i) // rows of runs, then the end
            s.pixels.append("\xFF\x01\x00\x00", 4);
        s.pixels.append("\x00\x01", 2);
        const QByteArray file = BuildBmp(s);
        ASSERT_LT(file.size(), 1200);
        if (c.refused) {
            ExpectRefused(ReadBmp, file, TextContaining(QStringLiteral("ne peuvent pas donner une image de %1 x %2").arg(c.width).arg(c.height)));
        } else {
            const auto g = ReadBmp(file);
            EXPECT_COLOUR_NEAR(PixelAt(Pixels(*g), 0, c.height - 1), Rgb(200, 0, 0), 0);
        }
    }
}

// ImageMagick pads each row's runs to the stored row's 4-byte width: the padding is
// clipped to the picture and never reaches the next row.
TEST(BmpReader, RleRunsPaddedToTheStoredRowWidthAreClipped)
{
    struct Case {
        const char* what;
        int bpp, compression, width;
        QByteArray codes; // two rows, then the end
        std::vector<std::vector<int>> rowsFromBottom;
        std::int64_t sizeImage = -1;
    };
    const Case cases[] = {
        {"RLE8 runs, 5 wide padded to 8", 8, 1, 5, QByteArray("\x08\x01\x00\x00\x05\x02\x03\x03\x00\x01", 10),
         {{1, 1, 1, 1, 1}, {2, 2, 2, 2, 2}}},
        {"RLE8 absolute run, 6 wide padded to 8", 8, 1, 6, QByteArray("\x00\x08\x01\x02\x03\x01\x02\x03\x03\x03\x00\x00\x06\x02\x00\x01", 16),
         {{1, 2, 3, 1, 2, 3}, {2, 2, 2, 2, 2, 2}}},
        {"RLE4 run, 3 wide padded to 8", 4, 2, 3, QByteArray("\x08\x12\x00\x00\x03\x33\x00\x01", 8),
         {{1, 2, 1}, {3, 3, 3}}},
        {"RLE8 without its end of bitmap after the last row", 8, 1, 5, QByteArray("\x08\x01\x00\x00\x05\x02\x00\x00", 8),
         {{1, 1, 1, 1, 1}, {2, 2, 2, 2, 2}}},
        {"RLE8 whose declared size counts the missing end of bitmap", 8, 1, 5, QByteArray("\x05\x01\x00\x00\x05\x02\x00\x00", 8),
         {{1, 1, 1, 1, 1}, {2, 2, 2, 2, 2}}, 10},
        {"RLE8 with bytes after its end of bitmap", 8, 1, 5, QByteArray("\x05\x01\x00\x00\x05\x02\x00\x01\xFF\x03\x00\x02", 12),
         {{1, 1, 1, 1, 1}, {2, 2, 2, 2, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BmpSpec s;
        s.width = c.width;
        s.height = 2;
        s.bpp = c.bpp;
        s.compression = c.compression;
        for (int i = 0; i < 4; ++i)
            s.palette.push_back(PaletteColour(i));
        s.colorsUsed = 4;
        s.pixels = c.codes;
        s.sizeImage = c.sizeImage;
        ExpectPixels(*ReadBmp(BuildBmp(s)), c.width, 2,
                     [&](int x, int y) { return PaletteColour(c.rowsFromBottom[std::size_t(1 - y)][std::size_t(x)]); });
    }
}

// Fields writers leave at zero or get wrong, which mainstream decoders ignore: the file
// size, the resolution, the data size, and a colour count beyond the entries stored before
// the pixels (the count is clipped to them, never read past the pixel offset).
TEST(BmpReader, HeaderFieldsWritersLeaveWrongAreNotFollowed)
{
    BmpSpec s;
    s.width = 5;
    s.height = 2;
    s.bpp = 8;
    s.palette = {Rgb(10, 20, 30), Rgb(200, 100, 0), Rgb(0, 0, 255)};
    s.pixels = QByteArray("\x00\x01\x02\x01\x00\x00\x00\x00\x02\x02\x02\x02\x02\x00\x00\x00", 16);
    auto expected = [&](int x, int y) { return y == 1 ? s.palette[std::size_t(std::array{0, 1, 2, 1, 0}[std::size_t(x)])] : s.palette[2]; };
    struct Case {
        const char* what;
        std::function<void(QByteArray&)> change;
    };
    const Case cases[] = {
        {"file size 0", [](QByteArray& f) { f.replace(2, 4, QByteArray(4, '\0')); }},
        {"file size beyond the file", [](QByteArray& f) { f.replace(2, 4, QByteArray(4, '\xFF')); }},
        {"resolution 0", [](QByteArray& f) { f.replace(38, 8, QByteArray(8, '\0')); }},
        {"data size 0", [](QByteArray& f) { f.replace(34, 4, QByteArray(4, '\0')); }},
        {"data size beyond the file", [](QByteArray& f) { f.replace(34, 4, QByteArray("\x00\x00\x00\x40", 4)); }},
        {"colour count 0 with 3 entries stored", [](QByteArray& f) { f.replace(46, 4, QByteArray(4, '\0')); }},
        {"colour count 256 with 3 entries stored", [](QByteArray& f) { f.replace(46, 4, QByteArray("\x00\x01\x00\x00", 4)); }},
        {"bytes after the pixels", [](QByteArray& f) { f.append(QByteArray(7, '\x05')); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray file = BuildBmp(s);
        c.change(file);
        ExpectPixels(*ReadBmp(file), 5, 2, expected);
    }
    // Entries counted but not stored are black; an index beyond the count is refused, as
    // ImageMagick refuses it.
    s.pixels[0] = 3;
    QByteArray file = BuildBmp(s);
    file.replace(46, 4, QByteArray("\x00\x01\x00\x00", 4));
    ExpectPixels(*ReadBmp(file), 5, 2, [&](int x, int y) { return x == 0 && y == 1 ? Rgb(0, 0, 0) : expected(x, y); });
    file.replace(46, 4, QByteArray("\x03\x00\x00\x00", 4));
    ExpectRejected(ReadBmp, file, "index beyond the colours counted");
}

// A file cut before its last row is refused, as ImageMagick and Pillow refuse it; one
// missing only what follows the last row's pixels opens whole.
TEST(BmpReader, CutFilesAreRefusedUnlessEveryRowIsThere)
{
    struct Case {
        const char* what;
        int bpp, compression;
        QByteArray pixels; // of a 4 x 3 picture
        std::int64_t sizeImage;
        bool opens;
    };
    const QByteArray rows8("\x01\x01\x01\x01\x02\x02\x02\x02\x03\x03\x03\x03", 12);
    const QByteArray rle8("\x04\x01\x00\x00\x04\x02\x00\x00\x04\x03\x00\x01", 12);
    const Case cases[] = {
        {"8 bits, cut in the third row", 8, 0, rows8.left(10), 12, false},
        {"8 bits, cut in the first row", 8, 0, rows8.left(3), 12, false},
        {"8 bits, data size 0, cut after one row", 8, 0, rows8.left(4), 0, false},
        {"RLE8 cut inside the second row's run", 8, 1, rle8.left(5), 12, false},
        {"RLE8 cut after two end-of-line codes", 8, 1, rle8.left(8), 0, false},
        {"RLE8 declaring more than the file holds", 8, 1, rle8.left(8), 12, false},
        {"RLE8 cut before the first row ends", 8, 1, rle8.left(2), 12, false},
        {"RLE4 cut inside a code after one row", 4, 2, QByteArray("\x04\x11\x00\x00\x02", 5), 0, false},
        {"RLE8 without its end-of-bitmap code", 8, 1, rle8.left(10), 12, true},
        {"RLE8 without the last end-of-line and end codes", 8, 1, rle8.left(10), 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BmpSpec s;
        s.width = 4;
        s.height = 3;
        s.bpp = c.bpp;
        s.compression = std::uint32_t(c.compression);
        for (int i = 0; i < 4; ++i)
            s.palette.push_back(PaletteColour(i));
        s.pixels = c.pixels;
        s.sizeImage = c.sizeImage;
        const CutRead r = ReadCut(ReadBmp, BuildBmp(s));
        EXPECT_FALSE(r.partial);
        if (!c.opens) {
            EXPECT_FALSE(r.picture);
            EXPECT_EQ(r.refusal, QStringLiteral("Image BMP incorrecte : données d'image tronquées"));
            continue;
        }
        ASSERT_TRUE(r.picture) << r.refusal.toStdString();
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(PixelAt(*r.picture, x, y), PaletteColour(2 - y + 1)) << x << "," << y;
    }
}

TEST(BmpReader, EveryCutInThePixelsIsRefused)
{
    BmpSpec s;
    s.width = 5;
    s.height = 4;
    for (int i = 0; i < 4; ++i)
        s.palette.push_back(PaletteColour(i));
    struct Variant {
        const char* what;
        int bpp, compression;
        QByteArray pixels;
        qsizetype rowsEnd; // bytes of pixel data up to the end of the last row's pixels
    };
    const Variant variants[] = {
        // Rows of 16 bytes, the last one without its padding byte.
        {"24 bits", 24, 0, QByteArray(2 * 16, '\x40') + QByteArray(2 * 16, '\x90'), 3 * 16 + 15},
        {"4 bits", 4, 0, PackIndexed(5, 4, 4, [](int x, int y) { return (x + y) % 4; }), 3 * 4 + 3},
        // Its last run ends the last row; the end-of-bitmap code follows.
        {"RLE8", 8, 1, QByteArray("\x05\x01\x00\x00\x03\x02\x02\x03\x00\x00\x00\x05\x01\x02\x03\x01\x02\x00\x00\x00\x05\x03\x00\x01", 24), 22},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.what);
        BmpSpec b = s;
        b.bpp = v.bpp;
        b.compression = std::uint32_t(v.compression);
        if (v.bpp == 24)
            b.palette.clear();
        b.pixels = v.pixels;
        const QByteArray file = BuildBmp(b);
        const qsizetype pixelsFrom = file.size() - v.pixels.size();
        // A file cut where its pixels begin has none ("données d'image absentes").
        ExpectCutsInThePixelsRefused(ReadBmp, file, {pixelsFrom + 1, pixelsFrom + v.rowsEnd, pixelsFrom + v.rowsEnd,
                                                     QStringLiteral("données d'image tronquées")});
    }
}

} // namespace
