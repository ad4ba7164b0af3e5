#include "ReaderFixtures.h"
#include "graphics/formats/Readers.h"
#include <cmath>
#include <QColorSpace>
#include <QColorTransform>
#include <vector>
#include <zlib.h>

using namespace fixtures;

namespace {

// A PNG put together chunk by chunk: any colour type and depth, Adam7 or not, optional
// tRNS, gAMA and iCCP.
struct PngSpec {
    int width = 0, height = 0;
    int depth = 8;
    int colourType = 2; // 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
    bool interlaced = false;
    std::vector<std::uint32_t> palette;
    QByteArray trns;
    bool gamma = false;
    std::uint32_t gammaValue = 100000; // gAMA as stored: 100000 is linear light
    bool srgbChunk = false;
    QByteArray icc;
    // Sample s of pixel (x, y) at the file's depth.
    std::function<std::uint32_t(int, int, int)> sample;
};

int Channels(int colourType)
{
    switch (colourType) {
    case 0: case 3: return 1;
    case 4: return 2;
    case 6: return 4;
    default: return 3;
    }
}

void Chunk(QByteArray& out, const char* type, const QByteArray& body)
{
    PutU32BE(out, std::uint32_t(body.size()));
    const QByteArray typed = QByteArray(type, 4) + body;
    out.append(typed);
    PutU32BE(out, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size()))));
}

QByteArray Deflate(const QByteArray& raw)
{
    uLongf size = compressBound(uLong(raw.size()));
    QByteArray out(qsizetype(size), '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.constData()), uLong(raw.size())), Z_OK);
    out.resize(qsizetype(size));
    return out;
}

// Filter-0 scanlines of the sub-image made of every stepX-th column from x0 and every
// stepY-th row from y0 (the whole picture when the steps are 1).
QByteArray Scanlines(const PngSpec& s, int x0, int y0, int stepX, int stepY)
{
    QByteArray raw;
    const int ch = Channels(s.colourType);
    for (int y = y0; y < s.height; y += stepY) {
        if (x0 >= s.width)
            break;
        raw.append('\0');
        QByteArray row;
        std::uint32_t acc = 0;
        int bits = 0;
        for (int x = x0; x < s.width; x += stepX)
            for (int c = 0; c < ch; ++c) {
                const std::uint32_t v = s.sample(x, y, c);
                if (s.depth == 16) {
                    PutU16BE(row, v);
                } else if (s.depth == 8) {
                    row.append(char(v));
                } else {
                    acc = acc << s.depth | v;
                    bits += s.depth;
                    if (bits == 8) {
                        row.append(char(acc));
                        acc = 0;
                        bits = 0;
                    }
                }
            }
        if (bits > 0)
            row.append(char(acc << (8 - bits)));
        raw.append(row);
    }
    return raw;
}

QByteArray BuildPng(const PngSpec& s)
{
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr;
    PutU32BE(ihdr, std::uint32_t(s.width));
    PutU32BE(ihdr, std::uint32_t(s.height));
    ihdr.append(char(s.depth));
    ihdr.append(char(s.colourType));
    ihdr.append('\0');
    ihdr.append('\0');
    ihdr.append(char(s.interlaced ? 1 : 0));
    Chunk(out, "IHDR", ihdr);
    if (s.gamma) {
        QByteArray g;
        PutU32BE(g, s.gammaValue);
        Chunk(out, "gAMA", g);
    }
    if (s.srgbChunk)
        Chunk(out, "sRGB", QByteArray(1, '\0'));
    if (!s.icc.isEmpty())
        Chunk(out, "iCCP", QByteArray("test\0\0", 6) + Deflate(s.icc));
    if (!s.palette.empty()) {
        QByteArray plte;
        for (std::uint32_t c : s.palette) {
            plte.append(char(c >> 16));
            plte.append(char((c >> 8) & 0xFF));
            plte.append(char(c & 0xFF));
        }
        Chunk(out, "PLTE", plte);
    }
    if (!s.trns.isEmpty())
        Chunk(out, "tRNS", s.trns);
    QByteArray raw;
    if (!s.interlaced) {
        raw = Scanlines(s, 0, 0, 1, 1);
    } else {
        static const int pass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const auto& p : pass)
            raw.append(Scanlines(s, p[0], p[1], p[2], p[3]));
    }
    Chunk(out, "IDAT", Deflate(raw));
    Chunk(out, "IEND", QByteArray());
    return out;
}

struct PixelCase {
    const char* name;
    int colourType, depth;
    bool interlaced;
    int transparentSample; // grey/RGB tRNS value (all channels), -1 for none
};

class PngPixels : public testing::TestWithParam<PixelCase> {};

int Over(int c, int a) { return (c * a + 255 * (255 - a) + 127) / 255; }

TEST_P(PngPixels, SamplesScaleToEightBitsAndAlphaGoesOnWhite)
{
    const PixelCase c = GetParam();
    const int maxv = (1 << c.depth) - 1;
    PngSpec s;
    s.width = 11;
    s.height = 9;
    s.depth = c.depth;
    s.colourType = c.colourType;
    s.interlaced = c.interlaced;
    s.sample = [&](int x, int y, int ch) { return std::uint32_t((x * 37 + y * 101 + ch * 59 + x * y * 7) % (maxv + 1)); };
    if (c.colourType == 3) {
        for (int i = 0; i <= maxv; ++i)
            s.palette.push_back(Rgb(i * 71 % 256, i * 13 % 256, 255 - i * 5 % 256));
        for (int i = 0; i <= maxv && i < 5; ++i)
            s.trns.append(char(i * 60)); // the first entries get partial opacity
    }
    if (c.transparentSample >= 0) {
        const int channels = c.colourType == 0 ? 1 : 3;
        for (int i = 0; i < channels; ++i)
            PutU16BE(s.trns, std::uint32_t(c.transparentSample));
        s.sample = [&](int x, int y, int ch) {
            return (x + y) % 3 == 0 ? std::uint32_t(c.transparentSample) : std::uint32_t((x * 37 + y * 101 + ch * 59) % (maxv + 1));
        };
    }
    // 16-bit samples round to the nearest eight-bit value, smaller depths are replicated.
    auto to8 = [&](std::uint32_t v) { return int(std::lround(v * 255.0 / maxv)); };
    const auto g = ReadPng(BuildPng(s));
    ASSERT_EQ(g->Width(), s.width);
    ASSERT_EQ(g->Height(), s.height);
    const TBitmap bmp = Pixels(*g);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            std::uint32_t expected;
            switch (c.colourType) {
            case 0: {
                const int v = to8(s.sample(x, y, 0));
                const bool clear = c.transparentSample >= 0 && int(s.sample(x, y, 0)) == c.transparentSample;
                expected = clear ? Rgb(255, 255, 255) : Rgb(v, v, v);
                break;
            }
            case 2: {
                const bool clear = c.transparentSample >= 0 && (x + y) % 3 == 0;
                expected = clear ? Rgb(255, 255, 255) : Rgb(to8(s.sample(x, y, 0)), to8(s.sample(x, y, 1)), to8(s.sample(x, y, 2)));
                break;
            }
            case 3: {
                const std::uint32_t i = s.sample(x, y, 0);
                const std::uint32_t p = s.palette[i];
                const int a = i < std::uint32_t(s.trns.size()) ? std::uint8_t(s.trns[qsizetype(i)]) : 255;
                expected = Rgb(Over(int(p >> 16), a), Over(int((p >> 8) & 0xFF), a), Over(int(p & 0xFF), a));
                break;
            }
            case 4: {
                const int a = to8(s.sample(x, y, 1)), v = Over(to8(s.sample(x, y, 0)), a);
                expected = Rgb(v, v, v);
                break;
            }
            default: {
                const int a = to8(s.sample(x, y, 3));
                expected = Rgb(Over(to8(s.sample(x, y, 0)), a), Over(to8(s.sample(x, y, 1)), a), Over(to8(s.sample(x, y, 2)), a));
                break;
            }
            }
            SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
            EXPECT_COLOUR_NEAR(PixelAt(bmp, x, y), expected, 1);
        }
}

INSTANTIATE_TEST_SUITE_P(
    ColourTypes, PngPixels,
    testing::Values(PixelCase{"grey1", 0, 1, false, -1}, PixelCase{"grey2", 0, 2, false, -1}, PixelCase{"grey4", 0, 4, true, -1},
                    PixelCase{"grey8", 0, 8, false, -1}, PixelCase{"grey16", 0, 16, true, -1},
                    PixelCase{"grey8Transparent", 0, 8, false, 77}, PixelCase{"rgb8", 2, 8, false, -1},
                    PixelCase{"rgb8Interlaced", 2, 8, true, -1}, PixelCase{"rgb16", 2, 16, false, -1},
                    PixelCase{"rgb8Transparent", 2, 8, false, 40}, PixelCase{"rgb16Transparent", 2, 16, false, 1000},
                    PixelCase{"rgb16TransparentInterlaced", 2, 16, true, 1000}, PixelCase{"grey16Transparent", 0, 16, false, 3000},
                    PixelCase{"palette1", 3, 1, false, -1}, PixelCase{"palette2", 3, 2, true, -1},
                    PixelCase{"palette4", 3, 4, false, -1}, PixelCase{"palette8", 3, 8, true, -1},
                    PixelCase{"greyAlpha8", 4, 8, false, -1}, PixelCase{"greyAlpha16", 4, 16, true, -1},
                    PixelCase{"rgba8", 6, 8, false, -1}, PixelCase{"rgba8Interlaced", 6, 8, true, -1},
                    PixelCase{"rgba16", 6, 16, false, -1}),
    [](const testing::TestParamInfo<PixelCase>& i) { return std::string(i.param.name); });

PngSpec Swatches()
{
    PngSpec s;
    s.width = 4;
    s.height = 1;
    s.sample = [](int x, int, int ch) {
        static const std::uint32_t colours[4][3] = {{200, 60, 30}, {30, 180, 90}, {128, 128, 128}, {20, 40, 230}};
        return colours[x][ch];
    };
    return s;
}

// Without a profile, gAMA describes the samples as browsers take it: value^(1/gamma) is
// linear light, shown through sRGB's curve. sRGB's own gamma, or an sRGB chunk, changes nothing.
TEST(PngReader, GammaIsTakenAsBrowsersTakeIt)
{
    auto srgbEncode = [](double linear) {
        const double v = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
        return int(std::lround(255 * v));
    };
    struct Case {
        std::uint32_t stored;
        bool srgbChunk;
        bool changes;
    };
    for (const Case c : {Case{100000, false, true}, Case{55556, false, true}, Case{45455, false, false}, Case{100000, true, false}}) {
        SCOPED_TRACE(testing::Message() << "gAMA " << c.stored << (c.srgbChunk ? " with sRGB" : ""));
        PngSpec s = Swatches();
        s.gamma = true;
        s.gammaValue = c.stored;
        s.srgbChunk = c.srgbChunk;
        const TBitmap bmp = Pixels(*ReadPng(BuildPng(s)));
        const double gamma = c.stored / 100000.0;
        for (int x = 0; x < 4; ++x) {
            int expected[3];
            for (int ch = 0; ch < 3; ++ch) {
                const int v = int(s.sample(x, 0, ch));
                expected[ch] = c.changes ? srgbEncode(std::pow(v / 255.0, 1 / gamma)) : v;
            }
            EXPECT_COLOUR_NEAR(PixelAt(bmp, x, 0), Rgb(expected[0], expected[1], expected[2]), c.changes ? 1 : 0);
        }
    }
}

TEST(PngReader, EmbeddedProfileIsConvertedToSrgb)
{
    PngSpec s = Swatches();
    const QColorSpace adobe(QColorSpace::AdobeRgb);
    s.icc = adobe.iccProfile();
    const QColorTransform toSrgb = adobe.transformationToColorSpace(QColorSpace(QColorSpace::SRgb));
    const TBitmap bmp = Pixels(*ReadPng(BuildPng(s)));
    for (int x = 0; x < 4; ++x) {
        const QRgb stored = qRgb(int(s.sample(x, 0, 0)), int(s.sample(x, 0, 1)), int(s.sample(x, 0, 2)));
        EXPECT_COLOUR_NEAR(PixelAt(bmp, x, 0), toSrgb.map(stored) & 0xFFFFFF, 2);
    }
}

TEST(PngReader, RejectsBrokenAndHostileFiles)
{
    PngSpec s = Swatches();
    const QByteArray good = BuildPng(s);
    ASSERT_NO_THROW(ReadPng(good));
    QByteArray badCrc = good;
    badCrc[8 + 8 + 13] = char(badCrc[8 + 8 + 13] ^ 1);
    QByteArray badSignature = good;
    badSignature[1] = 'Q';
    // A text chunk claiming 2 GB, as a fuzzer found: refused before libpng sees it.
    QByteArray hugeText = good.left(8 + 25);
    PutU32BE(hugeText, 0x7F000000);
    hugeText.append("tEXtabc", 7);
    QByteArray hugeHeader = BuildPng(s);
    hugeHeader[16] = '\0'; hugeHeader[17] = '\x01'; hugeHeader[18] = '\x86'; hugeHeader[19] = '\xA0'; // width 100000
    hugeHeader[20] = '\0'; hugeHeader[21] = '\x01'; hugeHeader[22] = '\x86'; hugeHeader[23] = '\xA0'; // height 100000
    // A 20000 x 20000 header over the few bytes of the 4 x 1 picture: deflate cannot
    // give 1.2 GB of rows from them.
    QByteArray noData = good;
    noData[16] = '\0'; noData[17] = '\0'; noData[18] = '\x4E'; noData[19] = '\x20';
    noData[20] = '\0'; noData[21] = '\0'; noData[22] = '\x4E'; noData[23] = '\x20';
    const std::uint32_t crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(noData.constData() + 12), 17));
    for (int i = 0; i < 4; ++i)
        noData[29 + i] = char(crc >> (24 - 8 * i));
    const std::pair<const char*, QByteArray> cases[] = {
        {"empty", QByteArray()},
        {"signature", badSignature},
        {"far too little data for the declared rows", noData},
        {"header checksum", badCrc},
        {"cut inside the pixel data of its only row", good.left(good.size() - 20)},
        {"cut before its pixel data", good.left(8 + 25 + 6)},
        {"chunk longer than the file", hugeText},
        {"beyond the pixel limit", hugeHeader},
    };
    for (const auto& [what, data] : cases)
        ExpectRejected(ReadPng, data, what);

    // Beyond the side limit: the text tells the declared size, not a decoding failure.
    try {
        ReadPng(hugeHeader);
        ADD_FAILURE() << "accepted";
    } catch (const EInvalidGraphic& e) {
        EXPECT_TRUE(e.Text().contains(QStringLiteral("100000 x 100000"))) << e.Text().toStdString();
    }
}

// Samples that compress poorly, so that a cut falls among the rows.
PngSpec Noisy(bool interlaced, int colourType, int width, int height)
{
    PngSpec s;
    s.width = width;
    s.height = height;
    s.colourType = colourType;
    s.interlaced = interlaced;
    s.sample = [](int x, int y, int ch) { return std::uint32_t((x * 97 + y * 61 + ch * 151) * 2654435761u >> 24); };
    return s;
}

// A file cut in its pixel data is refused, as ImageMagick and Pillow refuse it. One missing
// only the IDAT chunk's checksum and the end chunk opens whole; a cut in the last bytes of
// the compressed data (its end code and checksum) may be refused, since libpng reads that
// data in pieces.
TEST(PngReader, EveryCutInThePixelsIsRefused)
{
    for (bool interlaced : {false, true})
        for (int colourType : {2, 6}) {
            SCOPED_TRACE(testing::Message() << "colour type " << colourType << (interlaced ? ", interlaced" : ""));
            const QByteArray file = BuildPng(Noisy(interlaced, colourType, 24, 20));
            ASSERT_EQ(file.count("IDAT"), 1);
            const qsizetype payloadEnd = file.size() - 12 - 4; // then the checksum and IEND
            const qsizetype compressedEnd = payloadEnd - 4 - 3; // then the end code, its padding and zlib's checksum
            // A cut where the compressed data begins leaves none of it, which is said so.
            ExpectCutsInThePixelsRefused(ReadPng, file, {file.indexOf("IDAT") + 5, compressedEnd, payloadEnd,
                                                         QStringLiteral("Image PNG incorrecte : fichier tronqué dans les données de l'image")});
        }
}

// An interlaced file cut in its last pass is refused, though every row has pixels of the
// passes before. (Pixel data is read 1 KB at a time: the picture is large enough for the cut
// to fall after that much of its last pass.)
TEST(PngReader, InterlacedFileCutInItsLastPassIsRefused)
{
    for (int colourType : {2, 6}) {
        SCOPED_TRACE(colourType);
        const QByteArray full = BuildPng(Noisy(true, colourType, 40, 40));
        const CutRead cut = ReadCut(ReadPng, full.left(full.size() - 12 - 40));
        EXPECT_FALSE(cut.picture);
        EXPECT_FALSE(cut.partial);
        EXPECT_EQ(cut.refusal, QStringLiteral("Image PNG incorrecte : fichier tronqué dans les données de l'image"));
    }
}

// Deviations writers leave that mainstream decoders show: a missing end chunk, bytes after
// it, a palette shorter than the indices used (libpng's table gives black beyond it).
TEST(PngReader, FilesMainstreamDecodersShowAreShown)
{
    PngSpec pal;
    pal.width = 3;
    pal.height = 1;
    pal.colourType = 3;
    pal.palette = {Rgb(200, 10, 10), Rgb(10, 200, 10)};
    pal.sample = [](int x, int, int) { return std::uint32_t(x == 2 ? 7 : x); };
    const QByteArray swatches = BuildPng(Swatches());
    struct Case {
        const char* what;
        QByteArray file;
        std::vector<std::uint32_t> expected;
    };
    const Case cases[] = {
        {"no end chunk", swatches.left(swatches.size() - 12), {Rgb(200, 60, 30), Rgb(30, 180, 90), Rgb(128, 128, 128), Rgb(20, 40, 230)}},
        {"bytes after the end chunk", swatches + QByteArray(9, '\x55'), {Rgb(200, 60, 30), Rgb(30, 180, 90), Rgb(128, 128, 128), Rgb(20, 40, 230)}},
        {"index beyond a 2-entry palette", BuildPng(pal), {Rgb(200, 10, 10), Rgb(10, 200, 10), Rgb(0, 0, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CutRead r = ReadCut(ReadPng, c.file);
        ASSERT_TRUE(r.picture) << r.refusal.toStdString();
        EXPECT_FALSE(r.partial);
        ASSERT_EQ(r.picture->Width(), int(c.expected.size()));
        for (int x = 0; x < r.picture->Width(); ++x)
            EXPECT_EQ(PixelAt(*r.picture, x, 0), c.expected[std::size_t(x)]) << x;
    }
}

} // namespace
