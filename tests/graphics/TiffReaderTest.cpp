/*
 * Writes small TIFF files with libtiff and checks what ReadTiff makes of them. A TiffSpec says how
 * a page is laid out and gives its samples as a function; Pack turns them into strip or tile
 * bytes, WritePage hands tags and bytes to libtiff, and BuildTiff returns the finished file. The
 * expected colours are mostly computed from the same formulas as the samples, so they don't rest
 * on a second TIFF decoder. The last tests change the finished bytes, damaging a strip or
 * rewriting directory entries, to check partial pictures and refusals.
 */
#include "support/ReaderTestSupport.h"
#include "graphics/PartialPicture.h"
#include "graphics/formats/Readers.h"
#include <QColorSpace>
#include <QColorTransform>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <vector>
#include <tiffio.h>

using namespace fixtures;

namespace {

// One page written with libtiff: layout, compression and photometric chosen by the test,
// samples given as values at the file's own depth.
struct TiffSpec {
    int width = 19, height = 13; // odd sizes: partial strips and tiles
    int bps = 8, spp = 3;
    int photometric = PHOTOMETRIC_RGB;
    int compression = COMPRESSION_NONE;
    int planar = PLANARCONFIG_CONTIG;
    int format = SAMPLEFORMAT_UINT;
    int extra = -1; // EXTRASAMPLE_* of the last sample, -1 for none
    int tile = 0;   // tile side (multiple of 16), 0 for strips
    int rowsPerStrip = 4;
    int orientation = 0;
    // libtiff reads 2^bps values from each colour map array, so a shorter list would be read past
    // its end.
    std::vector<std::uint32_t> palette; // 0xRRGGBB, 2^bps entries
    QByteArray icc;
    // Values are in the file's own scale, up to 255, 4095 or 1.0 for instance, and integer ones
    // are cast without clamping. It has to be set before BuildTiff, as calling an empty
    // std::function throws.
    std::function<double(int, int, int)> sample; // (x, y, sample index)
    bool secondPage = false;
};

// Sets bits from the highest down and clears none, so the row has to start at zero. Two 12-bit
// samples share byte 1: at index 1, 0xABC puts A in its low half and BC in byte 2.
void PutBits(std::vector<std::uint8_t>& row, std::size_t index, int bps, std::uint32_t v)
{
    for (int b = 0; b < bps; ++b) {
        const std::size_t bit = index * std::size_t(bps) + std::size_t(b);
        if ((v >> (bps - 1 - b)) & 1)
            row[bit / 8] |= std::uint8_t(0x80 >> (bit % 8));
    }
}

// A non-negative value below 65504 as IEEE binary16, rounded to nearest (normals and subnormals).
std::uint16_t HalfOf(double v)
{
    // Below 2^-14 a half has no exponent of its own and counts in steps of 2^-24, so 2^-15 gives
    // 512 and 0 gives 0.
    if (v < std::ldexp(1.0, -14))
        return std::uint16_t(std::lround(v * std::ldexp(1.0, 24)));
    int e = 0;
    const double m = std::frexp(v, &e); // v = m * 2^e, m in [0.5, 1)
    const long bits = std::lround((m * 2 - 1) * 1024);
    // frexp's m is doubled to reach [1, 2), so the exponent drops by one: 1.0 is 0.5 * 2^1 and
    // gives (1 - 1 + 15) << 10 = 0x3C00.
    return std::uint16_t(((e - 1 + 15) << 10) + bits); // a mantissa rounding up to 1024 carries into the exponent
}

// The samples of rows [y0, y0 + rows) and columns [x0, x0 + cols) of one plane (or all
// samples interleaved when plane < 0), packed as libtiff expects them.
std::vector<std::uint8_t> Pack(const TiffSpec& s, int x0, int cols, int y0, int rows, int plane)
{
    const int perPixel = plane < 0 ? s.spp : 1;
    // Rows begin on a byte: 19 samples of 12 bits are 228 bits and take 29 bytes.
    const std::size_t rowBytes = (std::size_t(cols) * std::size_t(perPixel) * std::size_t(s.bps) + 7) / 8;
    std::vector<std::uint8_t> out(rowBytes * std::size_t(rows), 0);
    for (int r = 0; r < rows; ++r) {
        std::vector<std::uint8_t> row(rowBytes, 0);
        // Tiles reach past the picture, so its last row and column are repeated: the tile at x 16
        // of a 19-wide page holds columns 16, 17, 18 and then 18 thirteen more times. The sample
        // function is thus not asked for a point outside the page.
        const int y = std::min(y0 + r, s.height - 1);
        for (int c = 0; c < cols; ++c) {
            const int x = std::min(x0 + c, s.width - 1);
            for (int k = 0; k < perPixel; ++k) {
                const int sampleIndex = plane < 0 ? k : plane;
                const double v = s.sample(x, y, sampleIndex);
                const std::size_t index = std::size_t(c) * std::size_t(perPixel) + std::size_t(k);
                // Tested before the plain 16-bit branch, since a half has 16 bits as well. memcpy
                // keeps the machine's byte order, which is what libtiff takes from its caller.
                if (s.format == SAMPLEFORMAT_IEEEFP && s.bps == 16) {
                    const std::uint16_t h = HalfOf(v);
                    std::memcpy(row.data() + index * 2, &h, 2);
                } else if (s.format == SAMPLEFORMAT_IEEEFP) {
                    const float f = float(v);
                    std::memcpy(row.data() + index * 4, &f, 4);
                } else if (s.bps == 16) {
                    const std::uint16_t u = std::uint16_t(v);
                    std::memcpy(row.data() + index * 2, &u, 2);
                } else if (s.bps == 8) {
                    row[index] = std::uint8_t(v);
                } else {
                    PutBits(row, index, s.bps, std::uint32_t(v));
                }
            }
        }
        std::memcpy(out.data() + std::size_t(r) * rowBytes, row.data(), rowBytes);
    }
    return out;
}

// The tags come first because libtiff needs the layout before it can take data. A failed ASSERT
// ends this function alone; BuildTiff goes on after it.
void WritePage(TIFF* t, const TiffSpec& s)
{
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(s.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(s.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, std::uint16_t(s.bps));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(s.spp));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, std::uint16_t(s.photometric));
    TIFFSetField(t, TIFFTAG_COMPRESSION, std::uint16_t(s.compression));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, std::uint16_t(s.planar));
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, std::uint16_t(s.format));
    // The JPEG quality is a tag of the codec and is known only once the compression has been set
    // above; 100 keeps the loss small.
    if (s.compression == COMPRESSION_JPEG) {
        TIFFSetField(t, TIFFTAG_JPEGQUALITY, 100);
        if (s.photometric == PHOTOMETRIC_YCBCR)
            TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    if (s.extra >= 0) {
        const std::uint16_t types[1] = {std::uint16_t(s.extra)};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, types);
    }
    if (s.orientation)
        TIFFSetField(t, TIFFTAG_ORIENTATION, std::uint16_t(s.orientation));
    if (!s.icc.isEmpty())
        TIFFSetField(t, TIFFTAG_ICCPROFILE, std::uint32_t(s.icc.size()), s.icc.constData());
    if (!s.palette.empty()) {
        std::vector<std::uint16_t> r, g, b;
        for (std::uint32_t c : s.palette) {
            // 257 repeats the byte in both halves of 16 bits: 0x80 gives 0x8080 and 255 gives
            // 65535.
            r.push_back(std::uint16_t((c >> 16) * 257));
            g.push_back(std::uint16_t(((c >> 8) & 0xFF) * 257));
            b.push_back(std::uint16_t((c & 0xFF) * 257));
        }
        TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    // Separate planes are written one after another, each with its own strips or tiles; otherwise
    // a single pass with plane -1 packs the samples interleaved.
    const int planes = s.planar == PLANARCONFIG_SEPARATE ? s.spp : 1;
    if (s.tile) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, std::uint32_t(s.tile));
        TIFFSetField(t, TIFFTAG_TILELENGTH, std::uint32_t(s.tile));
        // Tiles are passed at full size even at the edges, whereas the last strip below is cut to
        // the rows left.
        for (int p = 0; p < planes; ++p)
            for (int y = 0; y < s.height; y += s.tile)
                for (int x = 0; x < s.width; x += s.tile) {
                    std::vector<std::uint8_t> buf = Pack(s, x, s.tile, y, s.tile, planes > 1 ? p : -1);
                    ASSERT_GE(TIFFWriteTile(t, buf.data(), std::uint32_t(x), std::uint32_t(y), 0, std::uint16_t(p)), 0);
                }
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::uint32_t(s.rowsPerStrip));
        for (int p = 0; p < planes; ++p)
            for (int y = 0; y < s.height; y += s.rowsPerStrip) {
                const int rows = std::min(s.rowsPerStrip, s.height - y);
                std::vector<std::uint8_t> buf = Pack(s, 0, s.width, y, rows, planes > 1 ? p : -1);
                // libtiff numbers the strips of plane 1 after those of plane 0: 13 rows by 4 make
                // 4 strips to a plane, so row 4 of plane 1 is strip 5.
                const std::uint32_t strip = TIFFComputeStrip(t, std::uint32_t(y), std::uint16_t(p));
                ASSERT_GE(TIFFWriteEncodedStrip(t, strip, buf.data(), tmsize_t(buf.size())), 0);
            }
    }
    ASSERT_TRUE(TIFFWriteDirectory(t));
}

// Goes through a file in a temporary directory because TIFFOpen takes a path. A file that can't be
// opened for writing is recorded as a failure and gives an empty array; ASSERT can't be used in a
// function that returns a value.
QByteArray BuildTiff(const TiffSpec& s)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.tif"));
    TIFF* t = TIFFOpen(path.toLocal8Bit().constData(), "w");
    EXPECT_TRUE(t);
    if (!t)
        return QByteArray();
    WritePage(t, s);
    if (s.secondPage) {
        // The same layout with zero samples, so a reader that took this page would give black for
        // RGB.
        TiffSpec other = s;
        other.sample = [](int, int, int) { return 0.0; };
        WritePage(t, other);
    }
    TIFFClose(t);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

// The channels change at different rates, so a swap of channels, rows or columns shows; (3, 2)
// gives red 53, green 228, blue 47. The tests take sample k by shifting 16 - 8 * k bits: 16, 8, 0.
std::uint32_t Colour(int x, int y)
{
    return Rgb((x * 13 + y * 7) % 256, (255 - x * 9) % 256, (y * 19 + x * x) % 256);
}

// A tile of 0 means strips; with tiles rowsPerStrip is not looked at, so those cases leave it 0.
struct LayoutCase {
    const char* name;
    int compression, planar, tile, rowsPerStrip;
};

class TiffLayouts : public testing::TestWithParam<LayoutCase> {};

// RGB with alpha through every layout and compression: strips or tiles, interleaved or planar.
TEST_P(TiffLayouts, RgbaDecodesAndGoesOnWhite)
{
    const LayoutCase c = GetParam();
    TiffSpec s;
    s.spp = 4;
    s.extra = EXTRASAMPLE_UNASSALPHA;
    s.compression = c.compression;
    s.planar = c.planar;
    s.tile = c.tile;
    s.rowsPerStrip = c.rowsPerStrip;
    auto alpha = [](int x, int y) { return (x * 40 + y * 3) % 256; };
    s.sample = [&](int x, int y, int k) {
        return k == 3 ? double(alpha(x, y)) : double((Colour(x, y) >> (16 - 8 * k)) & 0xFF);
    };
    const auto g = ReadTiff(BuildTiff(s));
    ExpectPixels(*g, s.width, s.height, [&](int x, int y) {
        const std::uint32_t c0 = Colour(x, y);
        const int a = alpha(x, y);
        // Blends with white, rounded to nearest: value 100 at alpha 51 gives (5100 + 52020 + 127)
        // / 255 = 224.
        auto over = [a](int v) { return (v * a + 255 * (255 - a) + 127) / 255; };
        return Rgb(over(int(c0 >> 16)), over(int((c0 >> 8) & 0xFF)), over(int(c0 & 0xFF)));
    }, 2);
}

// Strip heights 3, 4 and 5 leave a short last strip of the 13 rows, and 13 gives a single strip. A
// tile side of 16 cuts the 19 x 13 page into two tiles, both reaching past its bottom.
INSTANTIATE_TEST_SUITE_P(
    Layouts, TiffLayouts,
    testing::Values(LayoutCase{"none", COMPRESSION_NONE, PLANARCONFIG_CONTIG, 0, 4},
                    LayoutCase{"packBits", COMPRESSION_PACKBITS, PLANARCONFIG_CONTIG, 0, 5},
                    LayoutCase{"lzw", COMPRESSION_LZW, PLANARCONFIG_CONTIG, 0, 3},
                    LayoutCase{"deflate", COMPRESSION_ADOBE_DEFLATE, PLANARCONFIG_CONTIG, 0, 13},
                    LayoutCase{"lzwPlanar", COMPRESSION_LZW, PLANARCONFIG_SEPARATE, 0, 4},
                    LayoutCase{"tiledNone", COMPRESSION_NONE, PLANARCONFIG_CONTIG, 16, 0},
                    LayoutCase{"tiledDeflate", COMPRESSION_ADOBE_DEFLATE, PLANARCONFIG_CONTIG, 16, 0},
                    LayoutCase{"tiledPlanarPackBits", COMPRESSION_PACKBITS, PLANARCONFIG_SEPARATE, 16, 0}),
    CaseName());

// Grey, palette, 16-bit, 1-bit, CMYK and the layouts libtiff's RGBA interface refuses.
struct KindCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table can't capture; the page is described
    // when the test runs, not when the table is built.
    TiffSpec (*make)();
    std::uint32_t (*expected)(int, int);
    int tolerance;
};

class TiffKinds : public testing::TestWithParam<KindCase> {};

TEST_P(TiffKinds, DecodesToTheExpectedColours)
{
    const KindCase c = GetParam();
    const TiffSpec s = c.make();
    ExpectPixels(*ReadTiff(BuildTiff(s)), s.width, s.height, c.expected, c.tolerance);
}

int Grey8(int x, int y) { return (x * 11 + y * 17) % 256; }
std::uint32_t GreyRgb(int v) { return Rgb(v, v, v); }
// % binds before the minus, so green stays within 0 to 255: entry 12 has 255 - 276 % 256 = 235.
std::uint32_t PaletteEntry(int i) { return Rgb(i * 41 % 256, 255 - i * 23 % 256, i * 67 % 256); }

// In bilevelWhiteIsZero a sample of 1 is black, hence black where (x + y) % 3 is 0. grey12 maps
// 4095 to 255, so 200 becomes 12.45 and then 12, with no tolerance. rgbJpeg allows 40 because JPEG
// is lossy; its colour edge at x 16 falls on a block boundary, so no block mixes the two colours.
INSTANTIATE_TEST_SUITE_P(
    Kinds, TiffKinds,
    testing::Values(
        KindCase{"grey8",
                 [] { TiffSpec s; s.spp = 1; s.photometric = PHOTOMETRIC_MINISBLACK; s.sample = [](int x, int y, int) { return double(Grey8(x, y)); }; return s; },
                 [](int x, int y) { return GreyRgb(Grey8(x, y)); }, 0},
        KindCase{"whiteIsZero8",
                 [] { TiffSpec s; s.spp = 1; s.photometric = PHOTOMETRIC_MINISWHITE; s.compression = COMPRESSION_PACKBITS; s.sample = [](int x, int y, int) { return double(Grey8(x, y)); }; return s; },
                 [](int x, int y) { return GreyRgb(255 - Grey8(x, y)); }, 0},
        KindCase{"bilevelWhiteIsZero",
                 [] { TiffSpec s; s.spp = 1; s.bps = 1; s.photometric = PHOTOMETRIC_MINISWHITE; s.compression = COMPRESSION_CCITTFAX4; s.rowsPerStrip = 13; s.sample = [](int x, int y, int) { return double((x + y) % 3 == 0); }; return s; },
                 [](int x, int y) { return (x + y) % 3 == 0 ? Rgb(0, 0, 0) : Rgb(255, 255, 255); }, 0},
        KindCase{"grey16",
                 [] { TiffSpec s; s.spp = 1; s.bps = 16; s.photometric = PHOTOMETRIC_MINISBLACK; s.compression = COMPRESSION_LZW; s.sample = [](int x, int y, int) { return double(Grey8(x, y) * 256 + 37); }; return s; },
                 [](int x, int y) { return GreyRgb(int(std::lround((Grey8(x, y) * 256 + 37) / 257.0))); }, 1},
        KindCase{"rgb16",
                 [] { TiffSpec s; s.bps = 16; s.compression = COMPRESSION_ADOBE_DEFLATE; s.sample = [](int x, int y, int k) { return double(((Colour(x, y) >> (16 - 8 * k)) & 0xFF) * 257); }; return s; },
                 Colour, 1},
        KindCase{"palette4",
                 [] { TiffSpec s; s.spp = 1; s.bps = 4; s.photometric = PHOTOMETRIC_PALETTE; for (int i = 0; i < 16; ++i) s.palette.push_back(PaletteEntry(i)); s.sample = [](int x, int y, int) { return double((x + 2 * y) % 16); }; return s; },
                 [](int x, int y) { return PaletteEntry((x + 2 * y) % 16); }, 0},
        KindCase{"palette8Tiled",
                 [] { TiffSpec s; s.spp = 1; s.photometric = PHOTOMETRIC_PALETTE; s.tile = 16; s.compression = COMPRESSION_LZW; for (int i = 0; i < 256; ++i) s.palette.push_back(PaletteEntry(i)); s.sample = [](int x, int y, int) { return double((x * y) % 256); }; return s; },
                 [](int x, int y) { return PaletteEntry((x * y) % 256); }, 0},
        KindCase{"cmyk",
                 [] { TiffSpec s; s.spp = 4; s.photometric = PHOTOMETRIC_SEPARATED; s.compression = COMPRESSION_LZW;
                      // The inks are the complement of the colour, and odd columns add black ink
                      // of 128.
                      s.sample = [](int x, int y, int k) { return k == 3 ? double(x % 2 ? 128 : 0) : double(255 - ((Colour(x, y) >> (16 - 8 * k)) & 0xFF)); }; return s; },
                 [](int x, int y) {
                     const std::uint32_t c = Colour(x, y);
                     const int k = x % 2 ? 128 : 0;
                     // Black scales the light the other inks leave: 200 with k 128 gives 200 * 127
                     // / 255 = 99.
                     auto ink = [k](int v) { return v * (255 - k) / 255; };
                     return Rgb(ink(int(c >> 16)), ink(int((c >> 8) & 0xFF)), ink(int(c & 0xFF)));
                 }, 1},
        KindCase{"rgbJpeg",
                 [] { TiffSpec s; s.width = 32; s.height = 32; s.compression = COMPRESSION_JPEG; s.rowsPerStrip = 16; s.sample = [](int x, int y, int k) { return double(((x < 16 ? Rgb(200, 40, 40) : Rgb(40, 60, 220)) >> (16 - 8 * k)) & 0xFF) + 0 * y; }; return s; },
                 [](int x, int) { return x < 16 ? Rgb(200, 40, 40) : Rgb(40, 60, 220); }, 40},
        KindCase{"greyAssociatedAlpha",
                 [] { TiffSpec s; s.spp = 2; s.photometric = PHOTOMETRIC_MINISBLACK; s.extra = EXTRASAMPLE_ASSOCALPHA; s.planar = PLANARCONFIG_SEPARATE;
                      // The stored grey is already multiplied by alpha, so white is just added: at
                      // (10, 0) grey 110 and alpha 130 store 56, and the result is 56 + 255 - 130
                      // = 181.
                      s.sample = [](int x, int y, int k) { const int a = x * 13 % 256; return k == 1 ? double(a) : double(Grey8(x, y) * a / 255); }; return s; },
                 [](int x, int y) { const int a = x * 13 % 256; return GreyRgb(std::min(255, Grey8(x, y) * a / 255 + 255 - a)); }, 1},
        KindCase{"grey12",
                 [] { TiffSpec s; s.spp = 1; s.bps = 12; s.photometric = PHOTOMETRIC_MINISBLACK; s.sample = [](int x, int y, int) { return double((x * 200 + y * 37) % 4096); }; return s; },
                 [](int x, int y) { return GreyRgb(int(std::lround((x * 200 + y * 37) % 4096 * 255.0 / 4095))); }, 0},
        KindCase{"grey12TiledTall",
                 [] { TiffSpec s; s.width = 40; s.height = 150; s.tile = 16; s.spp = 1; s.bps = 12; s.photometric = PHOTOMETRIC_MINISBLACK; s.compression = COMPRESSION_LZW;
                      // 150 rows take ten rows of tiles and go past two of the reader's 64-row
                      // bands.
                      s.sample = [](int x, int y, int) { return double((x * 97 + y * 31) % 4096); }; return s; },
                 [](int x, int y) { return GreyRgb(int(std::lround((x * 97 + y * 31) % 4096 * 255.0 / 4095))); }, 0},
        KindCase{"float32PlanarTiled",
                 [] { TiffSpec s; s.width = 33; s.height = 70; s.tile = 16; s.bps = 32; s.format = SAMPLEFORMAT_IEEEFP; s.planar = PLANARCONFIG_SEPARATE;
                      s.sample = [](int x, int y, int k) { return ((Colour(x, y) >> (16 - 8 * k)) & 0xFF) / 255.0; }; return s; },
                 Colour, 1},
        KindCase{"grey4WithAlpha",
                 [] { TiffSpec s; s.spp = 2; s.bps = 4; s.photometric = PHOTOMETRIC_MINISBLACK; s.extra = EXTRASAMPLE_UNASSALPHA;
                      s.sample = [](int x, int y, int k) { return k == 1 ? double(x % 16) : double((x + y) % 16); }; return s; },
                 [](int x, int y) { const int a = (x % 16) * 17, v = ((x + y) % 16) * 17; return GreyRgb((v * a + 255 * (255 - a) + 127) / 255); }, 0},
        // GraphicsMagick's RGBA: straight alpha typed "unspecified", put over white unpremultiplied.
        KindCase{"rgbUnspecifiedExtraAlpha",
                 [] { TiffSpec s; s.spp = 4; s.extra = EXTRASAMPLE_UNSPECIFIED; s.compression = COMPRESSION_LZW;
                      s.sample = [](int x, int y, int k) { return k == 3 ? double(x * 13 % 256) : double((Colour(x, y) >> (16 - 8 * k)) & 0xFF); }; return s; },
                 [](int x, int y) {
                     const std::uint32_t c = Colour(x, y);
                     const int a = x * 13 % 256;
                     auto over = [a](int v) { return (v * a + 255 * (255 - a) + 127) / 255; };
                     return Rgb(over(int(c >> 16)), over(int((c >> 8) & 0xFF)), over(int(c & 0xFF)));
                 }, 1},
        KindCase{"grey8StraightAlpha",
                 [] { TiffSpec s; s.spp = 2; s.photometric = PHOTOMETRIC_MINISBLACK; s.extra = EXTRASAMPLE_UNASSALPHA;
                      s.sample = [](int x, int y, int k) { return k == 1 ? double(x * 13 % 256) : double(Grey8(x, y)); }; return s; },
                 [](int x, int y) { const int a = x * 13 % 256; return GreyRgb((Grey8(x, y) * a + 255 * (255 - a) + 127) / 255); }, 1},
        KindCase{"greyUnspecifiedExtraAlpha",
                 [] { TiffSpec s; s.spp = 2; s.photometric = PHOTOMETRIC_MINISBLACK; s.extra = EXTRASAMPLE_UNSPECIFIED;
                      // The same samples as in grey8StraightAlpha with the type left unspecified;
                      // the same picture is expected.
                      s.sample = [](int x, int y, int k) { return k == 1 ? double(x * 13 % 256) : double(Grey8(x, y)); }; return s; },
                 [](int x, int y) { const int a = x * 13 % 256; return GreyRgb((Grey8(x, y) * a + 255 * (255 - a) + 127) / 255); }, 1},
        KindCase{"half16RgbDeflate",
                 [] { TiffSpec s; s.bps = 16; s.format = SAMPLEFORMAT_IEEEFP; s.compression = COMPRESSION_ADOBE_DEFLATE;
                      s.sample = [](int x, int y, int k) { return ((Colour(x, y) >> (16 - 8 * k)) & 0xFF) / 255.0; }; return s; },
                 Colour, 1},
        KindCase{"half16GreyBeyondUnit",
                 [] { TiffSpec s; s.spp = 1; s.bps = 16; s.format = SAMPLEFORMAT_IEEEFP; s.photometric = PHOTOMETRIC_MINISBLACK;
                      // Pixel (0, 0) is set to 510, as Grey8(0, 0) is 0, so the brightest sample
                      // is known. Scaling it to 255 halves the others and gives Grey8 back from
                      // Grey8 * 2.
                      s.sample = [](int x, int y, int) { return Grey8(x, y) * 2.0 + (x == 0 && y == 0 ? 510.0 - Grey8(0, 0) * 2.0 : 0.0); }; return s; },
                 [](int x, int y) { return GreyRgb(x == 0 && y == 0 ? 255 : Grey8(x, y)); }, 1},
        KindCase{"float32GreyUnitRange",
                 [] { TiffSpec s; s.spp = 1; s.bps = 32; s.format = SAMPLEFORMAT_IEEEFP; s.photometric = PHOTOMETRIC_MINISBLACK; s.compression = COMPRESSION_ADOBE_DEFLATE;
                      s.sample = [](int x, int y, int) { return Grey8(x, y) / 255.0; }; return s; },
                 [](int x, int y) { return GreyRgb(Grey8(x, y)); }, 1},
        KindCase{"float32RgbBeyondUnit",
                 [] { TiffSpec s; s.bps = 32; s.format = SAMPLEFORMAT_IEEEFP; s.planar = PLANARCONFIG_SEPARATE;
                      // The extra 1020 lands in the red of pixel (0, 0), where Colour gives 0, so
                      // the maximum is 4 * 255 = 1020 and the others come back as value / 4.
                      s.sample = [](int x, int y, int k) { return ((Colour(x, y) >> (16 - 8 * k)) & 0xFF) * 4.0 + (x == 0 && y == 0 && k == 0 ? 1020.0 : 0.0); }; return s; },
                 [](int x, int y) {
                     // No stated range and values beyond 255: the brightest sample is white.
                     const std::uint32_t c = Colour(x, y);
                     auto scale = [](double v) { return int(std::lround(std::min(255.0, v * 255.0 / 1020.0))); };
                     const double r = (c >> 16) * 4.0 + (x == 0 && y == 0 ? 1020.0 : 0.0);
                     return Rgb(scale(r), scale(((c >> 8) & 0xFF) * 4.0), scale((c & 0xFF) * 4.0));
                 }, 1},
        KindCase{"cieLab",
                 [] { TiffSpec s; s.width = 4; s.height = 1; s.photometric = PHOTOMETRIC_CIELAB;
                      // White, black, sRGB red and a mid grey, relative to D50; a* and b* signed.
                      s.sample = [](int x, int, int k) {
                          static const double lab[4][3] = {{100, 0, 0}, {0, 0, 0}, {54.29, 80.80, 69.89}, {53.39, 0, 0}};
                          const double v = lab[x][k];
                          // L* of 0 to 100 is spread over 0 to 255, and a* and b* are rounded to a
                          // signed byte kept as its bit pattern: red's 54.29 and 80.80 are stored
                          // as 138 and 81.
                          return k == 0 ? std::round(v * 255 / 100) : double(std::uint8_t(std::int8_t(std::lround(v))));
                      };
                      return s; },
                 [](int x, int) {
                     static const std::uint32_t rgb[4] = {Rgb(255, 255, 255), Rgb(0, 0, 0), Rgb(255, 0, 0), Rgb(128, 128, 128)};
                     return rgb[x];
                 }, 4}),
    CaseName());

TEST(TiffReader, OrientationTagIsApplied)
{
    TiffSpec s;
    s.width = 5;
    s.height = 3;
    // Steps of 20 and 30 spread the colours of the 15 pixels, so a wrong turn or mirroring shows.
    s.sample = [](int x, int y, int k) { return double((Colour(x * 20, y * 30) >> (16 - 8 * k)) & 0xFF); };
    const TBitmap stored = MakeBitmap(s.width, s.height, [](int x, int y) { return Colour(x * 20, y * 30); });
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(testing::Message() << "orientation " << o);
        s.orientation = o;
        const QImage expected = Oriented(ToQImage(stored), o);
        const auto g = ReadTiff(BuildTiff(s));
        // Orientations 5 to 8 swap the sides, 5 x 3 becoming 3 x 5; the loop below relies on the
        // sizes agreeing.
        ASSERT_EQ(g->Width(), expected.width());
        ASSERT_EQ(g->Height(), expected.height());
        const TBitmap bmp = Pixels(*g);
        for (int y = 0; y < expected.height(); ++y)
            for (int x = 0; x < expected.width(); ++x)
                EXPECT_COLOUR_NEAR(PixelAt(bmp, x, y), expected.pixel(x, y) & 0xFFFFFF, 0) << "at " << x << "," << y;
    }
}

TEST(TiffReader, EmbeddedProfileIsConvertedToSrgb)
{
    TiffSpec s;
    s.width = 4;
    s.height = 1;
    const QColorSpace adobe(QColorSpace::AdobeRgb);
    s.icc = adobe.iccProfile();
    s.sample = [](int x, int, int k) { return double((Colour(x * 50, 3) >> (16 - 8 * k)) & 0xFF); };
    // The expected colours come from Qt's own transform out of the same colour space, with 2 units
    // left for rounding.
    const QColorTransform toSrgb = adobe.transformationToColorSpace(QColorSpace(QColorSpace::SRgb));
    const TBitmap bmp = Pixels(*ReadTiff(BuildTiff(s)));
    for (int x = 0; x < 4; ++x)
        EXPECT_COLOUR_NEAR(PixelAt(bmp, x, 0), toSrgb.map(QRgb(0xFF000000u | Colour(x * 50, 3))) & 0xFFFFFF, 2);
}

TEST(TiffReader, OnlyTheFirstPageIsRead)
{
    TiffSpec s;
    s.secondPage = true;
    s.sample = [](int x, int y, int k) { return double((Colour(x, y) >> (16 - 8 * k)) & 0xFF); };
    const TBitmap bmp = Pixels(*ReadTiff(BuildTiff(s)));
    EXPECT_COLOUR_NEAR(PixelAt(bmp, 3, 2), Colour(3, 2), 0);
}

TEST(TiffReader, DamagedLaterStripEndsThePictureThere)
{
    TiffSpec s;
    s.compression = COMPRESSION_LZW;
    // One row to a strip, so damage to strip 129 touches the data of row 129 alone.
    s.rowsPerStrip = 1;
    s.height = 130; // more than one band of rows
    s.sample = [](int x, int y, int k) { return double((Colour(x, y) >> (16 - 8 * k)) & 0xFF); };
    QByteArray data = BuildTiff(s);
    // The strip offsets follow from libtiff's own directory: garble the last strip's data.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.tif"));
    {
        // The inner block closes the file, and so writes it out, before libtiff opens the same
        // path. This copy serves to find the strip's offset; the damage is done in data.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    TIFF* t = TIFFOpen(path.toLocal8Bit().constData(), "r");
    ASSERT_TRUE(t);
    std::uint64_t* offsets = nullptr;
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets));
    // The array belongs to libtiff and goes with TIFFClose, so the value is copied out first.
    const std::uint64_t last = offsets[129];
    TIFFClose(t);
    for (int i = 0; i < 8; ++i)
        data[qsizetype(last) + i] = '\xFF';
    // Has to exist before ReadTiff runs, so that it can gather what the reader reports of a
    // partial picture.
    const TPartialReadScope cut;
    const auto g = ReadTiff(data);
    ASSERT_EQ(g->Height(), 130);
    // The user is told where the picture stops.
    ASSERT_TRUE(cut.Partial());
    // Two whole bands. Row 128 itself is undamaged but shares the third band with row 129, so it
    // is not counted.
    EXPECT_EQ(cut.RowsDecoded(), 128);
    EXPECT_EQ(cut.RowsDeclared(), 130);
    const TBitmap bmp = Pixels(*g);
    // Rows are decoded in bands of 64: the band holding the damaged strip is left white.
    EXPECT_COLOUR_NEAR(PixelAt(bmp, 4, 10), Colour(4, 10), 0);
    EXPECT_COLOUR_NEAR(PixelAt(bmp, 4, 127), Colour(4, 127), 0);
    EXPECT_COLOUR_NEAR(PixelAt(bmp, 4, 129), Rgb(255, 255, 255), 0);
}

TEST(TiffReader, RejectsBrokenAndHostileFiles)
{
    TiffSpec s;
    s.sample = [](int x, int y, int k) { return double((Colour(x, y) >> (16 - 8 * k)) & 0xFF); };
    const QByteArray good = BuildTiff(s);
    // The untouched files have to be readable, or the refusals below would say nothing about the
    // changed tags.
    ASSERT_NO_THROW(ReadTiff(good));
    TiffSpec tiledSpec = s;
    tiledSpec.tile = 16;
    const QByteArray tiled = BuildTiff(tiledSpec);
    ASSERT_NO_THROW(ReadTiff(tiled));
    auto withTag = [&](std::uint16_t tag, std::uint32_t value, const QByteArray* base = nullptr) {
        // Rewrites one SHORT or LONG entry of the first directory in place.
        QByteArray b = base ? *base : good;
        // p is taken before b.data() makes b's own copy, so it goes on reading the unchanged
        // bytes, which base or good keeps alive, while the writes land in b.
        const auto* p = reinterpret_cast<const std::uint8_t*>(b.constData());
        std::uint32_t ifd;
        // The second four bytes of the header give the directory's offset. Copying straight into
        // integers works because libtiff wrote the file in this machine's byte order.
        std::memcpy(&ifd, p + 4, 4);
        std::uint16_t count;
        std::memcpy(&count, p + ifd, 2);
        for (int i = 0; i < count; ++i) {
            // After the 2-byte count an entry takes 12 bytes: tag, type, count, and the value at +
            // 8. Entry 2 thus starts at ifd + 26.
            const std::uint32_t e = ifd + 2 + 12u * std::uint32_t(i);
            std::uint16_t t, type;
            std::memcpy(&t, p + e, 2);
            std::memcpy(&type, p + e + 2, 2);
            if (t == tag) {
                // A SHORT fills just the first two of the four value bytes. A tag that is not in
                // the directory leaves the copy as it was.
                if (type == TIFF_SHORT) {
                    const std::uint16_t v = std::uint16_t(value);
                    std::memcpy(b.data() + e + 8, &v, 2);
                } else {
                    std::memcpy(b.data() + e + 8, &value, 4);
                }
            }
        }
        return b;
    };
    QByteArray farIfd = good;
    farIfd[4] = '\xF0';
    farIfd[5] = '\xFF';
    farIfd[6] = '\xFF';
    TiffSpec bad = s;
    bad.compression = COMPRESSION_LZW;
    QByteArray garbled = BuildTiff(bad);
    // Starts behind the 8-byte header, so header and directory stay readable and the LZW data
    // alone is broken.
    for (qsizetype i = 8; i < 60; ++i)
        garbled[i] = char(0xFF); // the first strip's data

    // Compressed strips of a few bytes declaring 20000 x 20000: each codec's best ratio
    // cannot give the rows, so the reader refuses before the canvas is allocated.
    auto giant = [&](int compression, int bps, int spp, int photometric) {
        TiffSpec t = s;
        t.compression = compression;
        t.bps = bps;
        t.spp = spp;
        t.photometric = photometric;
        // One strip for the page, so that a single strip can still cover it after the rewriting
        // below.
        t.rowsPerStrip = t.height;
        const QByteArray small = BuildTiff(t);
        const QByteArray wide = withTag(TIFFTAG_IMAGEWIDTH, 20000, &small);
        // Has to grow with the height: at 13 rows to a strip, 20000 rows would call for 1539
        // strips where the directory lists one.
        const QByteArray tall = withTag(TIFFTAG_ROWSPERSTRIP, 20000, &wide);
        return withTag(TIFFTAG_IMAGELENGTH, 20000, &tall);
    };
    struct Giant {
        const char* what;
        int compression, bps, spp, photometric;
    };
    const Giant giants[] = {
        {"fax group 4", COMPRESSION_CCITTFAX4, 1, 1, PHOTOMETRIC_MINISWHITE},
        {"fax group 3", COMPRESSION_CCITTFAX3, 1, 1, PHOTOMETRIC_MINISWHITE},
        {"LZW", COMPRESSION_LZW, 8, 3, PHOTOMETRIC_RGB},
        {"PackBits", COMPRESSION_PACKBITS, 8, 3, PHOTOMETRIC_RGB},
        {"deflate", COMPRESSION_ADOBE_DEFLATE, 8, 3, PHOTOMETRIC_RGB},
        {"ZSTD", COMPRESSION_ZSTD, 8, 3, PHOTOMETRIC_RGB},
        {"JPEG", COMPRESSION_JPEG, 8, 3, PHOTOMETRIC_RGB},
    };
    for (const Giant& g : giants) {
        SCOPED_TRACE(g.what);
        // A codec may be left out of a libtiff build, and then the file could not be written.
        if (!TIFFIsCODECConfigured(std::uint16_t(g.compression)))
            continue;
        ExpectRefused(ReadTiff, giant(g.compression, g.bps, g.spp, g.photometric),
                      TextContaining(QStringLiteral("ne peuvent pas donner une image de 20000 x 20000")));
    }

    // 20000 rows at 4 to a strip call for 5000 strips, and the file has four. 65520 is a multiple
    // of 16, as tile sides must be, so the tile is refused for its size and not its alignment.
    // Cutting at 8 bytes leaves a header that points to a directory past the end.
    const std::pair<const char*, QByteArray> cases[] = {
        {"empty", QByteArray()},
        {"not a TIFF", QByteArray("II*\x01 not a tiff")},
        {"directory beyond the file", farIfd},
        {"header only", good.left(8)},
        {"100 samples per pixel", withTag(TIFFTAG_SAMPLESPERPIXEL, 100)},
        {"beyond the pixel limit", withTag(TIFFTAG_IMAGEWIDTH, 150000)},
        {"strips far too short for the declared rows", withTag(TIFFTAG_IMAGELENGTH, 20000)},
        {"unknown compression", withTag(TIFFTAG_COMPRESSION, 40000)},
        {"unknown photometric", withTag(TIFFTAG_PHOTOMETRIC, 40000)},
        {"tiles far larger than the picture", withTag(TIFFTAG_TILELENGTH, 65520, &tiled)},
        {"first strip garbled", garbled},
    };
    for (const auto& [what, data] : cases)
        ExpectRejected(ReadTiff, data, what);
}

} // namespace
