// The converter streams tone-only conversions to JPEG from every layout its readers give
// top to bottom; each fixture here is converted both ways (streamed, and with
// CORVANDEL_NO_STREAMING through the whole picture) and must give the same bytes, status
// and messages.
#include "graphics/Bitmap.h"
#include "graphics/JPEGImage.h"
#include "support/TestSupport.h"
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <vector>

namespace {

constexpr int kW = 157, kH = 533; // several of the converter's bands, the last one short

std::uint32_t Colour(int x, int y)
{
    return std::uint32_t(((x * 5 + y * 3) & 0xFF) << 16 | ((x ^ y) & 0xFF) << 8 | ((x * y / 7) & 0xFF));
}

struct PngVariant {
    int colourType = PNG_COLOR_TYPE_RGB;
    int depth = 8;
    bool interlaced = false;
    double gamma = 0;
    QByteArray icc = {};
};

void AppendPng(png_structp p, png_bytep data, png_size_t n)
{
    auto* o = static_cast<std::vector<png_byte>*>(png_get_io_ptr(p));
    o->insert(o->end(), data, data + n);
}

// A PNG written with libpng: samples from Colour, alpha and grey made from it.
QByteArray WritePng(const PngVariant& v)
{
    std::vector<png_byte> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const int channels = v.colourType == PNG_COLOR_TYPE_RGB    ? 3
                       : v.colourType == PNG_COLOR_TYPE_RGBA   ? 4
                       : v.colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                               : 1;
    const int bytes = v.depth / 8;
    std::vector<png_byte> pixels(std::size_t(kW) * kH * channels * bytes);
    std::vector<png_bytep> rows(kH);
    std::vector<png_color> palette(256);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the fixture";
        return QByteArray();
    }
    png_set_write_fn(png, &out, AppendPng, nullptr);
    png_set_IHDR(png, info, kW, kH, v.depth, v.colourType, v.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    for (int i = 0; i < 256; ++i)
        palette[std::size_t(i)] = {png_byte(i), png_byte(255 - i), png_byte(i * 7)};
    if (v.colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, palette.data(), 256);
    if (v.gamma > 0)
        png_set_gAMA(png, info, v.gamma);
    if (!v.icc.isEmpty())
        png_set_iCCP(png, info, "p3", 0, reinterpret_cast<png_const_bytep>(v.icc.constData()), png_uint_32(v.icc.size()));
    png_write_info(png, info);
    for (int y = 0; y < kH; ++y) {
        rows[std::size_t(y)] = pixels.data() + std::size_t(y) * kW * channels * bytes;
        for (int x = 0; x < kW; ++x) {
            const std::uint32_t c = Colour(x, y);
            const int s[4] = {int(c >> 16), int(c >> 8 & 0xFF), int(c & 0xFF), (x * 3 + y) & 0xFF};
            const int grey[2] = {s[1], s[3]};
            for (int k = 0; k < channels; ++k) {
                const int value = channels <= 2 ? grey[k] : s[k];
                png_bytep d = rows[std::size_t(y)] + (std::size_t(x) * channels + k) * bytes;
                d[0] = png_byte(value);
                if (bytes == 2)
                    d[1] = png_byte(value * 3 + x); // low bits that the rounding must see
            }
        }
    }
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return QByteArray(reinterpret_cast<const char*>(out.data()), qsizetype(out.size()));
}

struct TiffVariant {
    int compression = COMPRESSION_LZW;
    int rowsPerStrip = 7; // 0: tiles of 32
    int spp = 3;
    int orientation = 0;
    QByteArray icc = {};
};

QByteArray WriteTiff(const TiffVariant& v, const QString& path)
{
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "w");
    EXPECT_TRUE(t);
    if (!t)
        return QByteArray();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(kW));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(kH));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, std::uint16_t(8));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(v.spp));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, std::uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(t, TIFFTAG_COMPRESSION, std::uint16_t(v.compression));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, std::uint16_t(PLANARCONFIG_CONTIG));
    if (v.spp == 4) {
        const std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (v.orientation)
        TIFFSetField(t, TIFFTAG_ORIENTATION, std::uint16_t(v.orientation));
    if (!v.icc.isEmpty())
        TIFFSetField(t, TIFFTAG_ICCPROFILE, std::uint32_t(v.icc.size()), v.icc.constData());
    auto sample = [&](int x, int y, int k) {
        const std::uint32_t c = Colour(std::min(x, kW - 1), std::min(y, kH - 1));
        return std::uint8_t(k == 3 ? (x * 3 + y) & 0xFF : c >> (16 - 8 * k) & 0xFF);
    };
    const int tile = 32;
    if (v.rowsPerStrip == 0) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, std::uint32_t(tile));
        TIFFSetField(t, TIFFTAG_TILELENGTH, std::uint32_t(tile));
        std::vector<std::uint8_t> buf(std::size_t(tile) * tile * v.spp);
        for (int ty = 0; ty < kH; ty += tile)
            for (int tx = 0; tx < kW; tx += tile) {
                for (int y = 0; y < tile; ++y)
                    for (int x = 0; x < tile; ++x)
                        for (int k = 0; k < v.spp; ++k)
                            buf[(std::size_t(y) * tile + x) * v.spp + k] = sample(tx + x, ty + y, k);
                EXPECT_GE(TIFFWriteTile(t, buf.data(), std::uint32_t(tx), std::uint32_t(ty), 0, 0), 0);
            }
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::uint32_t(v.rowsPerStrip));
        std::vector<std::uint8_t> row(std::size_t(kW) * v.spp);
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x)
                for (int k = 0; k < v.spp; ++k)
                    row[std::size_t(x) * v.spp + k] = sample(x, y, k);
            EXPECT_EQ(TIFFWriteScanline(t, row.data(), std::uint32_t(y), 0), 1);
        }
    }
    TIFFClose(t);
    return ReadFileBytes(path);
}

// A JPEG with an EXIF orientation or an ICC profile put in after its start marker.
QByteArray JpegWith(const QByteArray& jpeg, int orientation, const QByteArray& icc)
{
    QByteArray segments;
    auto segment = [&](char marker, const QByteArray& body) {
        segments.append(char(0xFF)).append(marker);
        const int n = int(body.size()) + 2;
        segments.append(char(n >> 8)).append(char(n & 0xFF)).append(body);
    };
    if (orientation) {
        QByteArray exif("Exif\0\0MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01", 24);
        exif.append(char(0)).append(char(orientation)).append(QByteArray(2, '\0')).append(QByteArray(4, '\0'));
        segment(char(0xE1), exif);
    }
    if (!icc.isEmpty())
        segment(char(0xE2), QByteArray("ICC_PROFILE\0\x01\x01", 14) + icc);
    return jpeg.left(2) + segments + jpeg.mid(2);
}

struct BmpVariant {
    int bpp = 24;
    bool topDown = false;
    int compression = 0; // 0 plain, 1 RLE8, 2 RLE4, 3 bit fields (with an alpha mask)
    bool skips = false;  // run-length codes that leave pixels white: short lines, moves, an early end
};

// Run-length codes (bottom-up, as stored): runs of four equal indices, some absolute runs,
// each line ended; with skips, lines cut short, moves over two rows and an end of the
// picture before its top rows.
QByteArray RleCodes(const BmpVariant& v)
{
    const bool four = v.compression == 2;
    auto index = [&](int x, int y) { return int(Colour(x, y) >> 8 & 0xFF) & (four ? 15 : 255); };
    QByteArray codes;
    int startX = 0;
    for (int i = 0; i < kH; ++i) {
        const int y = kH - 1 - i;
        if (v.skips && i % 61 == 5 && i + 2 < kH) {
            // From the line's start to x = 10 two rows on.
            codes.append(char(0)).append(char(2)).append(char(10)).append(char(2));
            startX = 10;
            ++i;
            continue;
        }
        const int endX = v.skips && i % 13 == 3 ? kW / 2 : kW;
        int x = startX;
        if (i % 5 == 1 && endX - x >= 8) {
            // Eight pixels given one by one (four bytes in RLE4, padded to 16 bits in RLE8).
            codes.append(char(0)).append(char(8));
            for (int k = 0; k < 8; k += four ? 2 : 1)
                codes.append(char(four ? index(x + k, y) << 4 | index(x + k + 1, y) : index(x + k, y)));
            x += 8;
        }
        for (; x < endX; x += 4) {
            const int c = index(x, y);
            codes.append(char(std::min(4, endX - x))).append(char(four ? c << 4 | c : c));
        }
        codes.append(char(0)).append(char(0));
        startX = 0;
        if (v.skips && i == kH - 20)
            break;
    }
    return codes.append(char(0)).append(char(1));
}

void Put32(QByteArray& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.append(char(v >> (8 * i) & 0xFF));
}

// A Windows bitmap with a 40-byte header (plus masks for bit fields), written here.
QByteArray WriteBmp(const BmpVariant& v)
{
    QByteArray pixels;
    const int stride = (kW * v.bpp + 31) / 32 * 4;
    for (int i = 0; i < kH; ++i) {
        const int y = v.topDown ? i : kH - 1 - i;
        QByteArray row;
        if (v.compression == 1 || v.compression == 2) {
            pixels = RleCodes(v);
            break;
        }
        for (int x = 0; x < kW; ++x) {
            const std::uint32_t c = Colour(x, y);
            if (v.bpp == 8)
                row.append(char(c >> 8 & 0xFF));
            else if (v.bpp == 16) {
                const int p = int(c >> 19 & 31) << 10 | int(c >> 11 & 31) << 5 | int(c >> 3 & 31);
                row.append(char(p & 0xFF)).append(char(p >> 8));
            } else {
                row.append(char(c & 0xFF)).append(char(c >> 8 & 0xFF)).append(char(c >> 16));
                if (v.bpp == 32)
                    row.append(char((x * 3 + y) & 0xFF));
            }
        }
        row.append(QByteArray(stride - row.size(), '\0'));
        pixels.append(row);
    }
    const int colours = v.bpp == 8 ? 256 : v.bpp == 4 ? 16 : 0;
    const int palette = colours * 4, masks = v.compression == 3 ? 16 : 0;
    const int off = 14 + 40 + masks + palette;
    QByteArray b("BM");
    Put32(b, std::uint32_t(off + pixels.size()));
    Put32(b, 0);
    Put32(b, std::uint32_t(off));
    Put32(b, 40 + masks);
    Put32(b, std::uint32_t(kW));
    Put32(b, std::uint32_t(v.topDown ? -kH : kH));
    b.append(char(1)).append(char(0)).append(char(v.bpp)).append(char(0));
    Put32(b, std::uint32_t(v.compression));
    Put32(b, std::uint32_t(pixels.size()));
    Put32(b, 2835);
    Put32(b, 2835);
    Put32(b, std::uint32_t(colours));
    Put32(b, 0);
    if (masks)
        for (std::uint32_t m : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u})
            Put32(b, m);
    for (int i = 0; i < palette / 4; ++i)
        b.append(char(i)).append(char(255 - i)).append(char(i * 3)).append(char(0));
    return b + pixels;
}

struct PsdVariant {
    int mode = 3; // 1 grey, 3 RGB, 4 CMYK
    int depth = 8;
    bool rle = false;
};

void PutBE(QByteArray& b, std::uint32_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        b.append(char(v >> (8 * i) & 0xFF));
}

// A Photoshop file with no layers: the merged picture raw or PackBits-coded, channel after
// channel.
QByteArray WritePsd(const PsdVariant& v)
{
    const int channels = v.mode == 1 ? 1 : v.mode == 3 ? 3 : 4;
    QByteArray b("8BPS");
    PutBE(b, 1, 2);
    b.append(QByteArray(6, '\0'));
    PutBE(b, std::uint32_t(channels), 2);
    PutBE(b, kH, 4);
    PutBE(b, kW, 4);
    PutBE(b, std::uint32_t(v.depth), 2);
    PutBE(b, std::uint32_t(v.mode), 2);
    PutBE(b, 0, 4); // colour mode data
    PutBE(b, 0, 4); // resources
    PutBE(b, 0, 4); // layers
    PutBE(b, v.rle ? 1 : 0, 2);
    QByteArray counts, data;
    for (int ch = 0; ch < channels; ++ch)
        for (int y = 0; y < kH; ++y) {
            QByteArray row;
            for (int x = 0; x < kW; ++x) {
                const std::uint32_t c = Colour(x, y);
                const int value = v.mode == 1 ? int(c >> 8 & 0xFF) : ch < 3 ? int(c >> (16 - 8 * ch) & 0xFF) : (x + y) & 0xFF;
                PutBE(row, std::uint32_t(v.depth == 16 ? value * 257 + x % 7 : value), v.depth / 8);
            }
            if (!v.rle) {
                data.append(row);
                continue;
            }
            QByteArray packed;
            for (qsizetype i = 0; i < row.size(); i += 128) {
                const qsizetype n = std::min<qsizetype>(128, row.size() - i);
                packed.append(char(n - 1)).append(row.mid(i, n));
            }
            PutBE(counts, std::uint32_t(packed.size()), 2);
            data.append(packed);
        }
    return b + counts + data;
}

struct PcxVariant {
    int bits = 8;
    int planes = 3;
    bool rle = true;
};

// A value of pixel (x, y) with stretches of equal ones, so that run-length codes have runs.
std::uint32_t Blocky(int x, int y)
{
    return y % 3 == 0 ? Colour(x, y) : Colour(x & ~7, y);
}

// A ZSoft PCX written here: indices and samples from Blocky, the run-length stream coded as
// one over the whole picture (runs cross scan lines).
QByteArray WritePcx(const PcxVariant& v)
{
    const int bpl = ((kW * v.bits + 7) / 8 + 1) & ~1;
    QByteArray raw;
    for (int y = 0; y < kH; ++y) {
        QByteArray planes(bpl * v.planes, '\0');
        for (int x = 0; x < kW; ++x) {
            const std::uint32_t c = Blocky(x, y);
            const int index = int(c >> 8 & 0xFF);
            if (v.bits == 24) {
                for (int k = 0; k < 3; ++k)
                    planes[3 * x + k] = char(c >> (16 - 8 * k) & 0xFF);
            } else if (v.bits == 8) {
                for (int k = 0; k < v.planes; ++k)
                    planes[k * bpl + x] = char(v.planes == 1 ? index : k < 3 ? int(c >> (16 - 8 * k) & 0xFF) : (x * 3 + y) & 0xFF);
            } else if (v.planes > 1) {
                for (int k = 0; k < v.planes; ++k)
                    if (index >> k & 1)
                        planes[k * bpl + x / 8] = char(planes[k * bpl + x / 8] | 0x80 >> (x % 8));
            } else {
                const int perByte = 8 / v.bits, shift = 8 - v.bits * (x % perByte + 1);
                const int value = index & ((1 << v.bits) - 1);
                planes[x / perByte] = char(planes[x / perByte] | value << shift);
            }
        }
        raw.append(planes);
    }
    QByteArray data;
    if (!v.rle) {
        data = raw;
    } else {
        for (qsizetype i = 0; i < raw.size();) {
            qsizetype n = 1;
            while (n < 63 && i + n < raw.size() && raw[i + n] == raw[i])
                ++n;
            const auto b = std::uint8_t(raw[i]);
            if (n == 1 && b < 0xC0)
                data.append(char(b));
            else
                data.append(char(0xC0 | n)).append(char(b));
            i += n;
        }
    }
    QByteArray h(128, '\0');
    h[0] = 0x0A;
    h[1] = 5;
    h[2] = v.rle ? 1 : 0;
    h[3] = char(v.bits);
    h[8] = char((kW - 1) & 0xFF);
    h[9] = char((kW - 1) >> 8);
    h[10] = char((kH - 1) & 0xFF);
    h[11] = char((kH - 1) >> 8);
    for (int i = 0; i < 48; ++i)
        h[16 + i] = char(i * 37);
    h[65] = char(v.planes);
    h[66] = char(bpl & 0xFF);
    h[67] = char(bpl >> 8);
    QByteArray out = h + data;
    if (v.bits == 8 && v.planes == 1) {
        out.append(char(0x0C));
        for (int i = 0; i < 256; ++i)
            out.append(char(i)).append(char(255 - i)).append(char(i * 7));
    }
    return out;
}

struct TgaVariant {
    int type = 2;   // 1 colour-mapped, 2 true colour, 3 grey; run-length coded with rle
    int bits = 24;
    bool rle = false;
    bool topDown = false;
    bool rightToLeft = false;
    bool zeroAlpha = false; // a fourth byte the writer never filled
};

// A Truevision TGA written here from Blocky: a 24-bit colour map for mapped pictures, runs
// crossing scan lines in run-length data.
QByteArray WriteTga(const TgaVariant& v)
{
    std::vector<QByteArray> pixels;
    pixels.reserve(std::size_t(kW) * kH);
    for (int i = 0; i < kH; ++i) {
        const int y = v.topDown ? i : kH - 1 - i;
        for (int j = 0; j < kW; ++j) {
            const int x = v.rightToLeft ? kW - 1 - j : j;
            const std::uint32_t c = Blocky(x, y);
            const int a = v.zeroAlpha ? 0 : (x * 3 + y) & 0xFF;
            QByteArray p;
            if (v.type == 1)
                p.append(char(c >> 8 & 0xFF));
            else if (v.type == 3)
                p.append(char(c >> 8 & 0xFF));
            else if (v.bits == 16) {
                const int q = int(c >> 19 & 31) << 10 | int(c >> 11 & 31) << 5 | int(c >> 3 & 31);
                p.append(char(q & 0xFF)).append(char(q >> 8));
            } else
                p.append(char(c & 0xFF)).append(char(c >> 8 & 0xFF)).append(char(c >> 16));
            if ((v.type == 3 && v.bits == 16) || v.bits == 32)
                p.append(char(a));
            pixels.push_back(p);
        }
    }
    QByteArray data;
    if (!v.rle) {
        for (const QByteArray& p : pixels)
            data.append(p);
    } else {
        for (std::size_t i = 0; i < pixels.size();) {
            std::size_t n = 1;
            while (n < 128 && i + n < pixels.size() && pixels[i + n] == pixels[i])
                ++n;
            if (n > 1) {
                data.append(char(0x80 | (n - 1))).append(pixels[i]);
            } else {
                while (n < 128 && i + n < pixels.size() && (i + n + 1 >= pixels.size() || pixels[i + n] != pixels[i + n + 1]))
                    ++n;
                data.append(char(n - 1));
                for (std::size_t k = 0; k < n; ++k)
                    data.append(pixels[i + k]);
            }
            i += n;
        }
    }
    QByteArray h(18, '\0');
    h[1] = v.type == 1 ? 1 : 0;
    h[2] = char(v.type | (v.rle ? 8 : 0));
    if (v.type == 1) {
        h[5] = 0;
        h[6] = 1; // 256 entries
        h[7] = 24;
    }
    h[12] = char(kW & 0xFF);
    h[13] = char(kW >> 8);
    h[14] = char(kH & 0xFF);
    h[15] = char(kH >> 8);
    h[16] = char(v.bits);
    h[17] = char((v.bits == 32 ? 8 : v.type == 3 && v.bits == 16 ? 8 : 0) | (v.topDown ? 0x20 : 0) | (v.rightToLeft ? 0x10 : 0));
    QByteArray map;
    if (v.type == 1)
        for (int i = 0; i < 256; ++i)
            map.append(char(i * 7)).append(char(255 - i)).append(char(i));
    return h + map + data;
}

ToolRun RunWhole(const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("CORVANDEL_NO_STREAMING", "1");
    p.setProcessEnvironment(env);
    p.start(ConvertTool(), args);
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(), p.readAllStandardError()};
}

struct Fixture {
    QString name;
    QByteArray bytes;
    int status; // what both paths end with
    const char* says = nullptr; // what the refusal says, in part
};

} // namespace

TEST(ConvertStreaming, EveryInputLayoutGivesTheWholePictureBytes)
{
    QTemporaryDir dir;
    const TBitmap photo = MakeBitmap(kW, kH, Colour);
    const QByteArray jpeg = EncodeJpeg(photo, 92);
    const QByteArray p3 = QColorSpace(QColorSpace::DisplayP3).iccProfile();
    ASSERT_FALSE(p3.isEmpty());
    std::vector<Fixture> fixtures = {
        {"plain.jpg", jpeg, 0},
        {"cut.jpg", jpeg.left(jpeg.size() / 2), 3},
        {"turned.jpg", JpegWith(jpeg, 6, {}), 0},
        {"profile.jpg", JpegWith(jpeg, 0, p3), 0},
        {"rgb.png", WritePng({}), 0},
        {"rgba.png", WritePng({PNG_COLOR_TYPE_RGBA}), 0},
        {"grey.png", WritePng({PNG_COLOR_TYPE_GRAY}), 0},
        {"greyalpha16.png", WritePng({PNG_COLOR_TYPE_GRAY_ALPHA, 16}), 0},
        {"palette.png", WritePng({PNG_COLOR_TYPE_PALETTE}), 0},
        {"rgb16.png", WritePng({PNG_COLOR_TYPE_RGB, 16}), 0},
        {"interlaced.png", WritePng({PNG_COLOR_TYPE_RGBA, 8, true}), 0},
        {"gamma.png", WritePng({PNG_COLOR_TYPE_RGB, 8, false, 0.7}), 0},
        {"profile.png", WritePng({PNG_COLOR_TYPE_RGB, 8, false, 0, p3}), 0},
    };
    // A PNG cut in its pixels or damaged is refused by both paths, once rows were handed on
    // when streamed, and nothing is written.
    const QByteArray rgb = WritePng({});
    fixtures.push_back({"cut.png", rgb.left(rgb.size() * 2 / 3), 1, "fichier tronqué"});
    const QByteArray rgba = WritePng({PNG_COLOR_TYPE_RGBA});
    fixtures.push_back({"cut-rgba.png", rgba.left(rgba.size() / 3), 1, "fichier tronqué"});
    QByteArray damaged = rgb;
    for (qsizetype i = damaged.size() / 2; i < damaged.size() / 2 + 64; ++i)
        damaged[i] = char(damaged[i] ^ 0x5A);
    fixtures.push_back({"damaged.png", damaged, 1});
    const struct {
        const char* name;
        TiffVariant v;
    } tiffs[] = {
        {"lzw.tif", {}},
        {"raw.tif", {COMPRESSION_NONE, kH}},
        {"tiled.tif", {COMPRESSION_LZW, 0}},
        {"rgba.tif", {COMPRESSION_ADOBE_DEFLATE, 16, 4}},
        {"upside.tif", {COMPRESSION_LZW, 7, 3, ORIENTATION_BOTRIGHT}},
        {"profile.tif", {COMPRESSION_NONE, 9, 3, 0, p3}},
    };
    const struct {
        const char* name;
        BmpVariant v;
    } bmps[] = {
        {"bottomup.bmp", {}},
        {"topdown.bmp", {24, true}},
        {"palette.bmp", {8}},
        {"rgb555.bmp", {16, true}},
        {"alpha.bmp", {32, false, 3}},
        {"rle8.bmp", {8, false, 1}},
        {"rle8-skips.bmp", {8, false, 1, true}},
        {"rle4.bmp", {4, false, 2}},
        {"rle4-skips.bmp", {4, false, 2, true}},
    };
    for (const auto& b : bmps)
        fixtures.push_back({b.name, WriteBmp(b.v), 0});
    const QByteArray bmp = WriteBmp({});
    fixtures.push_back({"cut.bmp", bmp.left(bmp.size() / 2), 1, "données d'image tronquées"});
    // A run-length stream cut is refused before its rows are handed on (its index reaches
    // the end first).
    const QByteArray rle = WriteBmp({8, false, 1});
    fixtures.push_back({"cut-rle8.bmp", rle.left(rle.size() / 2), 1, "données d'image tronquées"});
    // A palette of fewer colours than the codes use.
    QByteArray fewColours = rle;
    fewColours[46] = char(100);
    fewColours[47] = char(0);
    fixtures.push_back({"few-colours-rle8.bmp", fewColours, 1, "indice de couleur hors de la palette"});
    const QByteArray topDown = WriteBmp({8, true});
    fixtures.push_back({"cut-topdown.bmp", topDown.left(topDown.size() * 3 / 4), 1, "données d'image tronquées"});
    const struct {
        const char* name;
        PsdVariant v;
    } psds[] = {
        {"raw.psd", {}},
        {"rle.psd", {3, 8, true}},
        {"grey16.psd", {1, 16}},
        {"cmyk.psd", {4, 8, true}},
    };
    for (const auto& p : psds)
        fixtures.push_back({p.name, WritePsd(p.v), 0});
    const QByteArray psd = WritePsd({3, 8, true});
    fixtures.push_back({"cut.psd", psd.left(psd.size() * 9 / 10), 1, "Fichier PSD tronqué"});
    const struct {
        const char* name;
        PcxVariant v;
    } pcxs[] = {
        {"mono.pcx", {1, 1}},
        {"ega.pcx", {1, 4}},
        {"packed2.pcx", {2, 1, false}},
        {"packed4.pcx", {4, 1}},
        {"palette.pcx", {8, 1}},
        {"planes.pcx", {}},
        {"planes-raw.pcx", {8, 3, false}},
        {"packed24.pcx", {24, 1}},
        {"alpha.pcx", {8, 4}},
    };
    for (const auto& p : pcxs)
        fixtures.push_back({p.name, WritePcx(p.v), 0});
    const QByteArray pcx = WritePcx({});
    fixtures.push_back({"cut.pcx", pcx.left(pcx.size() * 3 / 4), 1, "Fichier PCX tronqué"});
    const struct {
        const char* name;
        TgaVariant v;
    } tgas[] = {
        {"mapped.tga", {1, 8}},
        {"mapped-rle-top.tga", {1, 8, true, true}},
        {"rgb555.tga", {2, 16}},
        {"rgb555-rle.tga", {2, 16, true}},
        {"rgb.tga", {}},
        {"rgb-top.tga", {2, 24, false, true}},
        {"rgb-rle.tga", {2, 24, true}},
        {"rgb-rle-top.tga", {2, 24, true, true}},
        {"rgb-rle-mirrored.tga", {2, 24, true, false, true}},
        {"rgba.tga", {2, 32}},
        {"rgba-rle.tga", {2, 32, true}},
        {"rgba-rle-top.tga", {2, 32, true, true}},
        {"zero-alpha.tga", {2, 32, false, false, false, true}},
        {"grey.tga", {3, 8}},
        {"grey-rle-top.tga", {3, 8, true, true}},
        {"grey-alpha-rle.tga", {3, 16, true}},
    };
    for (const auto& t : tgas)
        fixtures.push_back({t.name, WriteTga(t.v), 0});
    // Cut in the middle of its data: a bottom-up run-length file is refused before its rows
    // (its index reaches the end first), the others once rows were handed on.
    const char* tgaCut = "Fichier TGA tronqué";
    const QByteArray tgaRle = WriteTga({2, 24, true});
    fixtures.push_back({"cut-rle.tga", tgaRle.left(tgaRle.size() * 2 / 3), 1, tgaCut});
    const QByteArray tgaRleTop = WriteTga({2, 32, true, true});
    fixtures.push_back({"cut-rle-top.tga", tgaRleTop.left(tgaRleTop.size() * 2 / 3), 1, tgaCut});
    const QByteArray tgaRaw = WriteTga({2, 24, false, true});
    fixtures.push_back({"cut-top.tga", tgaRaw.left(tgaRaw.size() - 100), 1, tgaCut});
    for (const auto& t : tiffs)
        fixtures.push_back({t.name, WriteTiff(t.v, dir.filePath(QStringLiteral("src-") + t.name)), 0});
    // Damaged in the middle of the strips (the directory comes last): the rows before the
    // damaged strip stay.
    QByteArray strips = WriteTiff({COMPRESSION_LZW, 16}, dir.filePath("src-damaged.tif"));
    for (qsizetype i = strips.size() / 2; i < strips.size() / 2 + 64; ++i)
        strips[i] = char(strips[i] ^ 0x5A);
    fixtures.push_back({"damaged.tif", strips, 3});

    const QStringList settings[] = {
        {},
        {"--brightness", "20", "--contrast", "30", "--saturation", "40"},
        {"--grayscale", "--posterize", "5", "--quality", "100"},
    };
    for (const Fixture& f : fixtures) {
        ASSERT_FALSE(f.bytes.isEmpty()) << f.name.toStdString();
        const QString input = WriteFixtureFile(dir.filePath(f.name), f.bytes);
        for (const QStringList& s : settings) {
            const QString streamed = dir.filePath("s.jpg"), whole = dir.filePath("w.jpg");
            QFile::remove(streamed);
            QFile::remove(whole);
            // A refused input leaves a picture already there as it was.
            const QByteArray earlier("an earlier picture");
            if (f.status == 1)
                WriteFixtureFile(streamed, earlier);
            const ToolRun a = RunConvert(QStringList(s) << input << streamed);
            const ToolRun b = RunWhole(QStringList(s) << input << whole);
            const std::string what = f.name.toStdString() + " " + s.join(' ').toStdString();
            EXPECT_EQ(a.code, f.status) << what << ": " << a.err.constData();
            EXPECT_EQ(b.code, f.status) << what << ": " << b.err.constData();
            EXPECT_EQ(a.err, b.err) << what;
            EXPECT_EQ(QFileInfo::exists(whole), f.status != 1) << what;
            if (f.status == 1) {
                EXPECT_EQ(ReadFileBytes(streamed), earlier) << what;
                continue;
            }
            if (f.says) {
                EXPECT_TRUE(QString::fromUtf8(a.err).contains(QString::fromUtf8(f.says))) << what << ": " << a.err.constData();
            }
            EXPECT_EQ(ReadFileBytes(streamed), ReadFileBytes(whole)) << what;
        }
    }
}
