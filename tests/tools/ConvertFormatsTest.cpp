// The converter reads every format with no display and no platform chosen: small files of
// each format, made here, give the pixels that reading them in this process gives.
#include "graphics/Bitmap.h"
#include "graphics/formats/FormatRegistry.h"
#include "support/TestSupport.h"
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <cstring>
#include <functional>

namespace {

constexpr int W = 6, H = 4;

std::uint32_t Colour(int x, int y) // 0xRRGGBB
{
    return std::uint32_t((40 * x + 10) << 16 | (60 * y + 5) << 8 | (20 * (x + y) + 30));
}
int Channel(int x, int y, int c) { return int(Colour(x, y) >> (16 - 8 * c)) & 0xFF; } // 0 red, 1 green, 2 blue

void Put16(QByteArray& b, unsigned v) { b.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); }
void Put32(QByteArray& b, std::uint32_t v) { Put16(b, v & 0xFFFF); Put16(b, v >> 16); }
void Put16BE(QByteArray& b, unsigned v) { b.append(char((v >> 8) & 0xFF)).append(char(v & 0xFF)); }
void Put32BE(QByteArray& b, std::uint32_t v) { Put16BE(b, v >> 16); Put16BE(b, v & 0xFFFF); }

QImage Image()
{
    QImage img(W, H, QImage::Format_RGB32);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            img.setPixel(x, y, 0xFF000000u | Colour(x, y));
    return img;
}

QByteArray ByQImage(const char* format)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f"));
    if (!Image().save(path, format, 95))
        return QByteArray();
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray Tiff()
{
    QTemporaryDir dir;
    const QByteArray path = dir.filePath(QStringLiteral("f.tif")).toLocal8Bit();
    TIFF* t = TIFFOpen(path.constData(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, W);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, H);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, H);
    for (int y = 0; y < H; ++y) {
        std::uint8_t row[3 * W];
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c)
                row[3 * x + c] = std::uint8_t(Channel(x, y, c));
        TIFFWriteScanline(t, row, std::uint32_t(y), 0);
    }
    TIFFClose(t);
    QFile f(QString::fromLocal8Bit(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray Gif() // one red pixel, index 0 of a two-colour table
{
    return QByteArray::fromHex("474946383761010001008000"
                               "00ff0000000000"
                               "2c000000000100010000"
                               "02024401003b");
}

QByteArray Tga() // uncompressed true colour, rows from the top
{
    QByteArray b(12, '\0');
    b[2] = 2;
    Put16(b, W);
    Put16(b, H);
    b.append(char(24)).append(char(0x20));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 2; c >= 0; --c)
                b.append(char(Channel(x, y, c)));
    return b;
}

QByteArray Pcx() // three 8-bit planes, run-length coded
{
    const int line = W + (W % 2);
    QByteArray b;
    b.append(char(0x0A)).append(char(5)).append(char(1)).append(char(8));
    for (unsigned v : {0u, 0u, unsigned(W - 1), unsigned(H - 1), 72u, 72u})
        Put16(b, v);
    b.append(QByteArray(48, '\0')).append(char(0)).append(char(3));
    Put16(b, unsigned(line));
    Put16(b, 1);
    b.append(QByteArray(128 - b.size(), '\0'));
    for (int y = 0; y < H; ++y)
        for (int c = 0; c < 3; ++c)
            for (int x = 0; x < line; ++x) {
                const int v = x < W ? Channel(x, y, c) : 0;
                if (v >= 0xC0)
                    b.append(char(0xC1));
                b.append(char(v));
            }
    return b;
}

QByteArray Psd() // RGB, raw planes
{
    QByteArray b("8BPS");
    Put16BE(b, 1);
    b.append(QByteArray(6, '\0'));
    Put16BE(b, 3);
    Put32BE(b, H);
    Put32BE(b, W);
    Put16BE(b, 8);
    Put16BE(b, 3);
    for (int i = 0; i < 3; ++i)
        Put32BE(b, 0); // mode data, resources, layers
    Put16BE(b, 0);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                b.append(char(Channel(x, y, c)));
    return b;
}

QByteArray Pcd() // an image pac whose base image is one flat colour
{
    const qsizetype base = 0x30000, bytes = qsizetype(768) * 512 * 3 / 2;
    QByteArray file(base, '\0');
    file.replace(0x800, 7, "PCD_IPI");
    QByteArray planes;
    for (int pair = 0; pair < 256; ++pair)
        planes.append(QByteArray(2 * 768, char(120))).append(QByteArray(384, char(150))).append(QByteArray(384, char(140)));
    file.append(planes);
    return file.size() == base + bytes ? file : QByteArray();
}

// A Paint Shop Pro file of format 3: one uncompressed raster layer.
QByteArray Psp()
{
    auto block = [](unsigned id, const QByteArray& initial, const QByteArray& rest) {
        QByteArray b("~BK\0", 4);
        Put16(b, id);
        Put32(b, std::uint32_t(initial.size()));
        Put32(b, std::uint32_t(initial.size() + rest.size()));
        return b + initial + rest;
    };
    auto rect = [](QByteArray& b, std::uint32_t w, std::uint32_t h) {
        for (std::uint32_t v : {0u, 0u, w, h})
            Put32(b, v);
    };
    QByteArray f("Paint Shop Pro Image File\n\x1a", 27);
    f.append(QByteArray(5, '\0'));
    Put16(f, 3);
    Put16(f, 0);
    QByteArray attrs;
    Put32(attrs, W);
    Put32(attrs, H);
    attrs.append(QByteArray(8, '\0')).append(char(1)); // resolution and its unit
    Put16(attrs, 0);                                   // uncompressed
    Put16(attrs, 24);
    Put16(attrs, 1);
    Put32(attrs, 1u << 24);
    attrs.append(char(0));
    Put32(attrs, W * H * 3);
    Put32(attrs, 0);
    Put16(attrs, 1); // layers
    f.append(block(0, attrs, {}));

    QByteArray info = QByteArray("Calque").leftJustified(256, '\0');
    info.append(char(0)); // raster
    rect(info, W, H);
    rect(info, W, H);
    info.append(char(255)).append(char(0)).append(char(1)).append(char(0)).append(char(0));
    info.append(QByteArray(32, '\0')).append(QByteArray(3, '\0'));
    Put16(info, 5);
    info.append(QByteArray(40, '\0'));
    Put16(info, 1); // bitmaps
    Put16(info, 3); // channels
    QByteArray channels;
    for (int c = 0; c < 3; ++c) {
        QByteArray rows;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                rows.append(char(Channel(x, y, c)));
        QByteArray ci;
        Put32(ci, std::uint32_t(rows.size()));
        Put32(ci, std::uint32_t(rows.size()));
        Put16(ci, 0);
        Put16(ci, unsigned(c + 1)); // red, green, blue
        channels.append(block(5, ci, rows));
    }
    f.append(block(3, {}, block(4, info, channels)));
    return f;
}

// A placeable metafile of 96 x 96 units at 96 per inch: a rectangle and a line of text.
QByteArray Wmf()
{
    QByteArray records;
    auto rec = [&](unsigned function, const QByteArray& params) {
        Put32(records, std::uint32_t(3 + params.size() / 2));
        Put16(records, function);
        records.append(params);
    };
    QByteArray font;
    Put16(font, unsigned(-20) & 0xFFFF); // height
    for (int i = 0; i < 3; ++i)
        Put16(font, 0);
    Put16(font, 400);
    font.append(QByteArray(8, '\0')).append(QByteArray("Sans").leftJustified(32, '\0'));
    rec(0x02FB, font);
    QByteArray select;
    Put16(select, 0);
    rec(0x012D, select);
    QByteArray rect;
    for (unsigned v : {60u, 80u, 10u, 10u}) // bottom, right, top, left
        Put16(rect, v);
    rec(0x041B, rect);
    QByteArray text;
    Put16(text, 4);
    text.append("Abcd");
    Put16(text, 70);
    Put16(text, 12);
    rec(0x0521, text);
    rec(0x0000, {});

    QByteArray h;
    Put32(h, 0x9AC6CDD7u);
    for (unsigned v : {0u, 0u, 0u, 96u, 96u, 96u})
        Put16(h, v);
    Put32(h, 0);
    unsigned sum = 0;
    for (int i = 0; i < 20; i += 2)
        sum ^= unsigned(std::uint8_t(h[i])) | unsigned(std::uint8_t(h[i + 1])) << 8;
    Put16(h, sum);
    Put16(h, 1);
    Put16(h, 9);
    Put16(h, 0x0300);
    Put32(h, std::uint32_t(9 + records.size() / 2));
    Put16(h, 1);
    Put32(h, 40);
    Put16(h, 0);
    return h + records;
}

// An enhanced metafile of 96 x 96 pixels: a rectangle and a line of text.
QByteArray Emf()
{
    QByteArray records;
    int count = 1;
    auto rec = [&](std::uint32_t type, const QByteArray& params) {
        Put32(records, type);
        Put32(records, std::uint32_t(8 + params.size()));
        records.append(params);
        ++count;
    };
    QByteArray rect;
    for (std::uint32_t v : {10u, 10u, 80u, 60u})
        Put32(rect, v);
    rec(43, rect);
    const QString s = QStringLiteral("Abcd");
    QByteArray text(16, '\0'); // bounds
    Put32(text, 1);            // compatible graphics mode
    Put32(text, 0);            // scales
    Put32(text, 0);
    Put32(text, 12); // reference point
    Put32(text, 70);
    Put32(text, std::uint32_t(s.size()));
    Put32(text, 76); // the string's offset in the record
    Put32(text, 0);  // options
    text.append(QByteArray(16, '\0'));
    Put32(text, std::uint32_t(76 + 2 * s.size())); // the advances' offset
    for (QChar ch : s)
        Put16(text, ch.unicode());
    for (int i = 0; i < s.size(); ++i)
        Put32(text, 12);
    rec(84, text);
    QByteArray eof;
    for (std::uint32_t v : {0u, 16u, 20u})
        Put32(eof, v);
    rec(14, eof);

    QByteArray h;
    Put32(h, 1);
    Put32(h, 88);
    for (std::uint32_t v : {0u, 0u, 95u, 95u, 0u, 0u, 2540u, 2540u})
        Put32(h, v);
    Put32(h, 0x464D4520u);
    Put32(h, 0x10000u);
    Put32(h, std::uint32_t(88 + records.size()));
    Put32(h, std::uint32_t(count));
    Put16(h, 1);
    Put16(h, 0);
    for (int i = 0; i < 3; ++i)
        Put32(h, 0); // description, palette
    for (std::uint32_t v : {96u, 96u, 25u, 25u}) // device in pixels, then in millimetres
        Put32(h, v);
    return h + records;
}

struct FormatCase {
    const char* extension;
    std::function<QByteArray()> make;
    bool text = false; // a metafile whose text lies below its rectangle
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.extension; }

TBitmap ReadHere(const QString& path)
{
    const std::unique_ptr<TGraphic> g = ReadGraphicFile(path);
    TBitmap bmp(g->Width(), g->Height());
    g->DrawOnto(bmp, 0, 0);
    return bmp;
}

QByteArray Ppm(const TBitmap& bmp)
{
    QByteArray out = QStringLiteral("P6\n%1 %2\n255\n").arg(bmp.Width()).arg(bmp.Height()).toLatin1();
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = 0; x < bmp.Width(); ++x) {
            const std::uint32_t c = PixelAt(bmp, x, y);
            out.append(char(c >> 16)).append(char(c >> 8)).append(char(c));
        }
    return out;
}
} // namespace

class ConvertFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ConvertFormat, ConvertsWithNoDisplayAndNoPlatformChosen)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.") + QLatin1String(GetParam().extension));
    const QString out = dir.filePath(QStringLiteral("out.ppm"));
    const QByteArray data = GetParam().make();
    ASSERT_FALSE(data.isEmpty());
    {
        QFile f(in);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    const TBitmap expected = ReadHere(in);
    ASSERT_FALSE(expected.Empty());
    if (GetParam().text) {
        // The text is there to be laid out, so the fonts are needed.
        int inked = 0;
        for (int y = 62; y < expected.Height(); ++y)
            for (int x = 0; x < expected.Width(); ++x)
                inked += PixelAt(expected, x, y) != 0xFFFFFFu;
        ASSERT_GT(inked, 10);
    }

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QLatin1String(name));
    p.setProcessEnvironment(env);
    p.start(ConvertTool(), {in, out});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    QFile result(out);
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    EXPECT_TRUE(result.readAll() == Ppm(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Convert, ConvertFormat,
    ::testing::Values(FormatCase{"bmp", [] { return ByQImage("bmp"); }}, FormatCase{"png", [] { return ByQImage("png"); }},
                      FormatCase{"jpg", [] { return ByQImage("jpg"); }}, FormatCase{"tif", Tiff}, FormatCase{"gif", Gif},
                      FormatCase{"tga", Tga}, FormatCase{"pcx", Pcx}, FormatCase{"psd", Psd}, FormatCase{"psp", Psp}, FormatCase{"pcd", Pcd},
                      FormatCase{"wmf", Wmf, true}, FormatCase{"emf", Emf, true}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.extension); });
