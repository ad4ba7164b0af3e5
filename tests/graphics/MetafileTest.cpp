// Windows metafiles (WMF) and enhanced metafiles (EMF): small files written record by
// record here, played onto bitmaps and checked pixel by pixel; the damaged-file paths; and
// a walk over the shared samples.
#include "graphics/Bitmap.h"
#include "graphics/Exceptions.h"
#include "graphics/Metafile.h"
#include "graphics/formats/Readers.h"
#include "support/MetafileWriters.h"
#include "support/TestSupport.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QtEndian>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

namespace {

// ---------------------------------------------------------------------------------------
// Little-endian writers

using metafile_writer::Put16;
using metafile_writer::Put32;
using metafile_writer::PutFloat;

quint32 Rgb(int r, int g, int b) { return quint32(r) | (quint32(g) << 8) | (quint32(b) << 16); }

constexpr std::uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF;
constexpr std::uint32_t kBlack = 0x000000, kYellow = 0xFFFF00;

// A bottom-up BITMAPINFO + bits block. `pixel(x, y)` (y from the top) gives 0xRRGGBB for
// 16 bits and more, a colour index otherwise.
QByteArray Dib(int w, int h, int bpp, const std::function<std::uint32_t(int, int)>& pixel,
               const QVector<std::uint32_t>& palette = {}, bool topDown = false)
{
    QByteArray b;
    Put32(b, 40);
    Put32(b, w);
    Put32(b, topDown ? -h : h);
    Put16(b, 1);
    Put16(b, bpp);
    Put32(b, 0);
    const int stride = ((w * bpp + 31) / 32) * 4;
    Put32(b, stride * h);
    Put32(b, 3780);
    Put32(b, 3780);
    Put32(b, palette.size());
    Put32(b, 0);
    for (std::uint32_t c : palette) {
        b.append(char(c & 0xFF)).append(char((c >> 8) & 0xFF)).append(char((c >> 16) & 0xFF)).append('\0');
    }
    for (int r = 0; r < h; ++r) {
        const int y = topDown ? r : h - 1 - r;
        QByteArray row(stride, '\0');
        for (int x = 0; x < w; ++x) {
            const std::uint32_t v = pixel(x, y);
            switch (bpp) {
            case 1: if (v) row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8))); break;
            case 4: row[x / 2] = char(row[x / 2] | (x % 2 ? v & 0x0F : (v & 0x0F) << 4)); break;
            case 8: row[x] = char(v); break;
            case 16: {
                const int c = int((((v >> 19) & 0x1F) << 10) | (((v >> 11) & 0x1F) << 5) | ((v >> 3) & 0x1F));
                row[2 * x] = char(c & 0xFF);
                row[2 * x + 1] = char(c >> 8);
                break;
            }
            case 24:
                row[3 * x] = char(v & 0xFF);
                row[3 * x + 1] = char((v >> 8) & 0xFF);
                row[3 * x + 2] = char((v >> 16) & 0xFF);
                break;
            case 32:
                row[4 * x] = char(v & 0xFF);
                row[4 * x + 1] = char((v >> 8) & 0xFF);
                row[4 * x + 2] = char((v >> 16) & 0xFF);
                row[4 * x + 3] = char(0xFF);
                break;
            }
        }
        b += row;
    }
    return b;
}

// Four quadrants: red, green / blue, yellow.
std::uint32_t Quadrant(int x, int y) { return y == 0 ? (x == 0 ? kRed : kGreen) : (x == 0 ? kBlue : kYellow); }

// ---------------------------------------------------------------------------------------
// WMF writer

struct Wmf : metafile_writer::WmfWriter<Wmf> {
    Wmf& WindowOrg(int x, int y) { return Words(0x020B, {y, x}); }
    Wmf& WindowExt(int w, int h) { return Words(0x020C, {h, w}); }
    Wmf& MapMode(int m) { return Words(0x0103, {m}); }
    Wmf& Brush(int style, std::uint32_t rgb, int hatch = 0)
    {
        QByteArray p;
        Put16(p, style);
        Put32(p, Rgb(int(rgb >> 16), int((rgb >> 8) & 0xFF), int(rgb & 0xFF)));
        Put16(p, hatch);
        return Rec(0x02FC, p);
    }
    Wmf& Pen(int style, int width, std::uint32_t rgb)
    {
        QByteArray p;
        Put16(p, style);
        Put16(p, width);
        Put16(p, 0);
        Put32(p, Rgb(int(rgb >> 16), int((rgb >> 8) & 0xFF), int(rgb & 0xFF)));
        return Rec(0x02FA, p);
    }
    Wmf& Font(int height, const char* face)
    {
        QByteArray p;
        Put16(p, height);
        for (int i = 0; i < 4; ++i)
            Put16(p, i == 3 ? 400 : 0); // width, escapement, orientation, weight
        p.append(QByteArray(8, '\0'));
        p.append(face).append('\0');
        return Rec(0x02FB, p);
    }
    Wmf& Select(int i) { return Words(0x012D, {i}); }
    Wmf& Delete(int i) { return Words(0x01F0, {i}); }
    Wmf& Rectangle(int l, int t, int r, int b) { return Words(0x041B, {b, r, t, l}); }
    Wmf& Ellipse(int l, int t, int r, int b) { return Words(0x0418, {b, r, t, l}); }
    Wmf& Polygon(std::initializer_list<QPoint> pts)
    {
        QByteArray p;
        Put16(p, int(pts.size()));
        for (const QPoint& q : pts) {
            Put16(p, q.x());
            Put16(p, q.y());
        }
        return Rec(0x0324, p);
    }
    Wmf& TextOut(int x, int y, const QByteArray& s)
    {
        QByteArray p;
        Put16(p, int(s.size()));
        p += s;
        if (p.size() % 2)
            p.append('\0');
        Put16(p, y);
        Put16(p, x);
        return Rec(0x0521, p);
    }
    Wmf& StretchDib(QRect dest, QRect src, const QByteArray& dib, std::uint32_t rop = 0x00CC0020)
    {
        QByteArray p;
        Put32(p, rop);
        Put16(p, 0);
        for (int v : {src.height(), src.width(), src.y(), src.x(), dest.height(), dest.width(), dest.y(), dest.x()})
            Put16(p, v);
        return Rec(0x0F43, p + dib);
    }
};

// ---------------------------------------------------------------------------------------
// EMF writer: a 96 x 96 pixel picture on a 96 dpi reference device.

struct Emf : metafile_writer::EmfWriter<Emf> {
    static qint64 Stock(int n) { return qint64(0x80000000u | unsigned(n)); }
    static quint32 Color(std::uint32_t rgb) { return Rgb(int(rgb >> 16), int((rgb >> 8) & 0xFF), int(rgb & 0xFF)); }
    Emf& Brush(int ih, int style, std::uint32_t rgb, int hatch = 0) { return Ints(39, {ih, style, Color(rgb), hatch}); }
    Emf& Pen(int ih, int style, int width, std::uint32_t rgb) { return Ints(38, {ih, style, width, 0, Color(rgb)}); }
    Emf& Select(qint64 ih) { return Ints(37, {ih}); }
    Emf& Rectangle(int l, int t, int r, int b) { return Ints(43, {l, t, r, b}); }
    Emf& Ellipse(int l, int t, int r, int b) { return Ints(42, {l, t, r, b}); }
    Emf& Poly16(std::uint32_t type, std::initializer_list<QPoint> pts)
    {
        QByteArray p(16, '\0');
        Put32(p, qint64(pts.size()));
        for (const QPoint& q : pts) {
            Put16(p, q.x());
            Put16(p, q.y());
        }
        return Rec(type, p);
    }
    Emf& MapMode(int m) { return Ints(17, {m}); }
    Emf& WindowExt(int w, int h) { return Ints(9, {w, h}); }
    Emf& WindowOrg(int x, int y) { return Ints(10, {x, y}); }
    Emf& ViewportExt(int w, int h) { return Ints(11, {w, h}); }
    Emf& Transform(std::uint32_t type, std::initializer_list<float> m, int mode = -1)
    {
        QByteArray p;
        for (float f : m)
            PutFloat(p, f);
        if (mode >= 0)
            Put32(p, mode);
        return Rec(type, p);
    }
    Emf& Font(int ih, int height, const QString& face)
    {
        QByteArray p;
        Put32(p, ih);
        Put32(p, height);
        for (int i = 0; i < 4; ++i)
            Put32(p, i == 3 ? 400 : 0);
        p.append(QByteArray(8, '\0'));
        QByteArray name(64, '\0');
        for (int i = 0; i < face.size() && i < 31; ++i) {
            name[2 * i] = char(face.at(i).unicode() & 0xFF);
            name[2 * i + 1] = char(face.at(i).unicode() >> 8);
        }
        return Rec(82, p + name);
    }
    Emf& TextW(int x, int y, const QString& s, bool withDx = false)
    {
        QByteArray p(16, '\0'); // bounds
        Put32(p, 1);           // GM_COMPATIBLE
        PutFloat(p, 1);
        PutFloat(p, 1);
        Put32(p, x);
        Put32(p, y);
        Put32(p, s.size());
        Put32(p, 76);
        Put32(p, 0);
        p.append(QByteArray(16, '\0'));
        const int stringBytes = int((2 * s.size() + 3) & ~3);
        Put32(p, withDx ? 76 + stringBytes : 0);
        QByteArray str(stringBytes, '\0');
        for (int i = 0; i < s.size(); ++i) {
            str[2 * i] = char(s.at(i).unicode() & 0xFF);
            str[2 * i + 1] = char(s.at(i).unicode() >> 8);
        }
        p += str;
        if (withDx)
            for (int i = 0; i < s.size(); ++i)
                Put32(p, 12);
        return Rec(84, p);
    }
    Emf& StretchDibits(QRect dest, QRect src, const QByteArray& dib, std::uint32_t rop = 0x00CC0020)
    {
        const int headerBytes = 40 + (int(quint8(dib[32])) | (int(quint8(dib[33])) << 8)) * 4;
        QByteArray p(16, '\0');
        for (int v : {dest.x(), dest.y(), src.x(), src.y(), src.width(), src.height()})
            Put32(p, v);
        Put32(p, 80);
        Put32(p, headerBytes);
        Put32(p, 80 + headerBytes);
        Put32(p, dib.size() - headerBytes);
        Put32(p, 0);
        Put32(p, rop);
        Put32(p, dest.width());
        Put32(p, dest.height());
        return Rec(81, p + dib);
    }
    Emf& BitBlt(QRect dest, const QByteArray& dib, std::uint32_t rop)
    {
        const int headerBytes = 40 + (int(quint8(dib[32])) | (int(quint8(dib[33])) << 8)) * 4;
        QByteArray p(16, '\0');
        for (int v : {dest.x(), dest.y(), dest.width(), dest.height()})
            Put32(p, v);
        Put32(p, rop);
        Put32(p, 0);
        Put32(p, 0);
        for (float f : {1.f, 0.f, 0.f, 1.f, 0.f, 0.f})
            PutFloat(p, f);
        Put32(p, 0); // background colour
        Put32(p, 0); // DIB_RGB_COLORS
        Put32(p, 100);
        Put32(p, headerBytes);
        Put32(p, 100 + headerBytes);
        Put32(p, dib.size() - headerBytes);
        return Rec(76, p + dib);
    }
    // RGN_* combination of device-space rectangles (an empty list resets the clip).
    Emf& ClipRegion(int mode, std::initializer_list<QRect> rects)
    {
        QByteArray rgn;
        if (rects.size()) {
            Put32(rgn, 32);
            Put32(rgn, 1);
            Put32(rgn, qint64(rects.size()));
            Put32(rgn, qint64(rects.size()) * 16);
            rgn.append(QByteArray(16, '\0'));
            for (const QRect& r : rects)
                for (int v : {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()})
                    Put32(rgn, v);
        }
        QByteArray p;
        Put32(p, rgn.size());
        Put32(p, mode);
        return Rec(75, p + rgn);
    }
};

// ---------------------------------------------------------------------------------------
// Playing

std::unique_ptr<TGraphic> Load(const QByteArray& bytes, bool emf)
{
    return emf ? ReadEmf(bytes) : ReadWmf(bytes);
}

TBitmap Render(const QByteArray& bytes, bool emf)
{
    const auto g = Load(bytes, emf);
    TBitmap bmp(g->Width(), g->Height());
    g->DrawOnto(bmp, 0, 0);
    return bmp;
}

int CountColour(const TBitmap& bmp, const QRect& area, std::uint32_t colour)
{
    int n = 0;
    const QRect r = area.intersected(QRect(0, 0, bmp.Width(), bmp.Height()));
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += PixelAt(bmp, x, y) == colour;
    return n;
}

int CountNotWhite(const TBitmap& bmp, const QRect& area)
{
    const QRect r = area.intersected(QRect(0, 0, bmp.Width(), bmp.Height()));
    return r.width() * r.height() - CountColour(bmp, r, kWhite);
}

struct Probe {
    QPoint at;
    std::uint32_t colour;
};

struct DrawCase {
    const char* name;
    bool emf;
    std::function<QByteArray()> file;
    std::vector<Probe> probes;
};

void PrintTo(const DrawCase& c, std::ostream* os) { *os << c.name; }

class MetafileDrawing : public ::testing::TestWithParam<DrawCase> {};

TEST_P(MetafileDrawing, PixelsWhereTheRecordsDraw)
{
    const DrawCase& c = GetParam();
    const TBitmap bmp = Render(c.file(), c.emf);
    ASSERT_EQ(bmp.Width(), 96);
    ASSERT_EQ(bmp.Height(), 96);
    for (const Probe& p : c.probes)
        EXPECT_EQ(PixelAt(bmp, p.at.x(), p.at.y()), p.colour)
            << "at " << p.at.x() << "," << p.at.y() << " got " << std::hex << PixelAt(bmp, p.at.x(), p.at.y());
}

// A red solid brush and a null pen, so that only fills show.
Wmf RedWmf()
{
    Wmf w;
    w.Brush(0, kRed).Select(0).Pen(5, 0, 0).Select(1);
    return w;
}

Emf RedEmf()
{
    Emf e;
    e.Brush(1, 0, kRed).Select(1).Select(Emf::Stock(8));
    return e;
}

const DrawCase kDrawCases[] = {
    {"WmfRectangle", false, [] { return RedWmf().Rectangle(20, 20, 60, 60).Bytes(); },
     {{{40, 40}, kRed}, {{10, 10}, kWhite}, {{70, 40}, kWhite}}},
    {"WmfEllipse", false, [] { return RedWmf().Ellipse(0, 0, 96, 96).Bytes(); },
     {{{48, 48}, kRed}, {{3, 3}, kWhite}, {{92, 92}, kWhite}}},
    {"WmfRoundRect", false, [] { return RedWmf().Words(0x061C, {60, 60, 96, 96, 0, 0}).Bytes(); },
     {{{48, 48}, kRed}, {{2, 2}, kWhite}, {{48, 2}, kRed}}},
    {"WmfPolygon", false, [] { return RedWmf().Polygon({{0, 0}, {96, 0}, {0, 96}}).Bytes(); },
     {{{20, 20}, kRed}, {{80, 80}, kWhite}}},
    {"WmfPolyPolygonWithHole", false,
     [] {
         QByteArray p;
         Put16(p, 2);
         Put16(p, 4);
         Put16(p, 4);
         for (QPoint q : {QPoint(0, 0), QPoint(96, 0), QPoint(96, 96), QPoint(0, 96), QPoint(32, 32), QPoint(64, 32),
                          QPoint(64, 64), QPoint(32, 64)}) {
             Put16(p, q.x());
             Put16(p, q.y());
         }
         return RedWmf().Rec(0x0538, p).Bytes();
     },
     {{{10, 10}, kRed}, {{48, 48}, kWhite}}},
    {"WmfPieTopRightQuarter", false,
     [] { return RedWmf().Words(0x081A, {0, 48, 48, 96, 96, 96, 0, 0}).Bytes(); },
     {{{70, 26}, kRed}, {{26, 70}, kWhite}, {{26, 26}, kWhite}, {{70, 70}, kWhite}}},
    {"WmfChordTopRight", false,
     [] { return RedWmf().Words(0x0830, {0, 48, 48, 96, 96, 96, 0, 0}).Bytes(); },
     {{{75, 20}, kRed}, {{48, 48}, kWhite}, {{20, 75}, kWhite}}},
    // Under a y-up window a counter-clockwise pie from the right to the top still opens
    // towards the top right of the picture.
    {"WmfPieUnderAYUpWindow", false,
     [] { return RedWmf().WindowOrg(0, 96).WindowExt(96, -96).Words(0x081A, {96, 48, 48, 96, 96, 96, 0, 0}).Bytes(); },
     {{{70, 26}, kRed}, {{26, 70}, kWhite}, {{70, 70}, kWhite}}},
    {"WmfWidePenLine", false,
     [] { return Wmf().Pen(0, 6, kBlue).Select(0).Words(0x0214, {48, 10}).Words(0x0213, {48, 86}).Bytes(); },
     {{{48, 48}, kBlue}, {{48, 40}, kWhite}}},
    {"WmfNullBrushOutline", false,
     [] { return Wmf().Pen(0, 1, kBlack).Select(0).Brush(1, 0).Select(1).Rectangle(10, 10, 86, 86).Bytes(); },
     {{{48, 10}, kBlack}, {{48, 48}, kWhite}}},
    {"WmfXorPen", false,
     [] {
         return RedWmf().Rectangle(0, 0, 96, 96).Brush(0, kWhite).Select(2).Words(0x0104, {7}).Rectangle(0, 0, 48, 96).Bytes();
     },
     {{{24, 48}, 0x00FFFF}, {{72, 48}, kRed}}},
    {"WmfStretchDib24", false,
     [] { return Wmf().StretchDib(QRect(0, 0, 96, 96), QRect(0, 0, 2, 2), Dib(2, 2, 24, Quadrant)).Bytes(); },
     {{{24, 24}, kRed}, {{72, 24}, kGreen}, {{24, 72}, kBlue}, {{72, 72}, kYellow}}},
    {"WmfDibBitBltStretchesASmallerBitmap", false,
     [] {
         QByteArray p;
         Put32(p, 0x00CC0020);
         for (int v : {0, 0, 96, 96, 0, 0})
             Put16(p, v);
         return Wmf().Rec(0x0940, p + Dib(2, 2, 24, Quadrant)).Bytes();
     },
     {{{24, 24}, kRed}, {{72, 72}, kYellow}}},
    {"EmfRectangle", true, [] { return RedEmf().Rectangle(20, 20, 60, 60).Bytes(); },
     {{{40, 40}, kRed}, {{10, 10}, kWhite}, {{70, 70}, kWhite}}},
    {"EmfEllipse", true, [] { return RedEmf().Ellipse(0, 0, 96, 96).Bytes(); },
     {{{48, 48}, kRed}, {{2, 2}, kWhite}}},
    {"EmfPolygon16", true, [] { return RedEmf().Poly16(86, {{0, 0}, {96, 0}, {0, 96}}).Bytes(); },
     {{{20, 20}, kRed}, {{80, 80}, kWhite}}},
    {"EmfPolyPolygon16WindingFillsTheHole", true,
     [] {
         QByteArray p(16, '\0');
         Put32(p, 2);
         Put32(p, 8);
         Put32(p, 4);
         Put32(p, 4);
         for (QPoint q : {QPoint(0, 0), QPoint(96, 0), QPoint(96, 96), QPoint(0, 96), QPoint(32, 32), QPoint(64, 32),
                          QPoint(64, 64), QPoint(32, 64)}) {
             Put16(p, q.x());
             Put16(p, q.y());
         }
         return RedEmf().Ints(19, {2}).Rec(91, p).Bytes();
     },
     {{{10, 10}, kRed}, {{48, 48}, kRed}}},
    {"EmfFilledPath", true,
     [] {
         return RedEmf()
             .Ints(59, {})
             .Ints(27, {10, 10})
             .Ints(54, {86, 10})
             .Ints(54, {48, 86})
             .Ints(61, {})
             .Ints(60, {})
             .Ints(62, {0, 0, 96, 96})
             .Bytes();
     },
     {{{48, 30}, kRed}, {{10, 80}, kWhite}, {{90, 80}, kWhite}}},
    {"EmfPieWithClockwiseDirection", true,
     [] { return RedEmf().Ints(57, {2}).Ints(47, {0, 0, 96, 96, 96, 48, 48, 0}).Bytes(); },
     {{{70, 26}, kWhite}, {{26, 70}, kRed}, {{70, 70}, kRed}}},
    {"EmfWorldTransformMoves", true,
     [] { return RedEmf().Transform(35, {1, 0, 0, 1, 40, 40}).Rectangle(0, 0, 20, 20).Bytes(); },
     {{{50, 50}, kRed}, {{10, 10}, kWhite}}},
    {"EmfModifyWorldTransformScales", true,
     [] { return RedEmf().Transform(36, {2, 0, 0, 2, 0, 0}, 2).Rectangle(0, 0, 20, 20).Bytes(); },
     {{{30, 30}, kRed}, {{50, 50}, kWhite}}},
    {"EmfStretchDibits1Bit", true,
     [] {
         return Emf()
             .StretchDibits(QRect(0, 0, 96, 96), QRect(0, 0, 2, 2), Dib(2, 2, 1, [](int x, int y) { return std::uint32_t((x + y) % 2); }, {kRed, kBlue}))
             .Bytes();
     },
     {{{24, 24}, kRed}, {{72, 24}, kBlue}, {{24, 72}, kBlue}, {{72, 72}, kRed}}},
    {"EmfStretchDibits4Bit", true,
     [] {
         return Emf()
             .StretchDibits(QRect(0, 0, 96, 96), QRect(0, 0, 2, 2), Dib(2, 2, 4, [](int x, int y) { return std::uint32_t(2 * y + x); }, {kRed, kGreen, kBlue, kYellow}))
             .Bytes();
     },
     {{{24, 24}, kRed}, {{72, 24}, kGreen}, {{24, 72}, kBlue}, {{72, 72}, kYellow}}},
    {"EmfStretchDibits8Bit", true,
     [] {
         return Emf()
             .StretchDibits(QRect(0, 0, 96, 96), QRect(0, 0, 2, 2), Dib(2, 2, 8, [](int x, int y) { return std::uint32_t(3 - (2 * y + x)); }, {kYellow, kBlue, kGreen, kRed}))
             .Bytes();
     },
     {{{24, 24}, kRed}, {{72, 24}, kGreen}, {{24, 72}, kBlue}, {{72, 72}, kYellow}}},
    {"EmfStretchDibits16Bit", true,
     [] { return Emf().StretchDibits(QRect(0, 0, 96, 96), QRect(0, 0, 2, 2), Dib(2, 2, 16, Quadrant)).Bytes(); },
     {{{24, 24}, kRed}, {{72, 24}, kGreen}, {{24, 72}, kBlue}, {{72, 72}, kYellow}}},
    {"EmfStretchDibits24BitTopDown", true,
     [] { return Emf().StretchDibits(QRect(0, 0, 96, 96), QRect(0, 0, 2, 2), Dib(2, 2, 24, Quadrant, {}, true)).Bytes(); },
     {{{24, 24}, kRed}, {{72, 24}, kGreen}, {{24, 72}, kBlue}, {{72, 72}, kYellow}}},
    {"EmfStretchDibits32Bit", true,
     [] { return Emf().StretchDibits(QRect(0, 0, 96, 96), QRect(0, 0, 2, 2), Dib(2, 2, 32, Quadrant)).Bytes(); },
     {{{24, 24}, kRed}, {{72, 24}, kGreen}, {{24, 72}, kBlue}, {{72, 72}, kYellow}}},
    {"EmfBitBltSrcInvertOverRed", true,
     [] {
         return RedEmf()
             .Rectangle(0, 0, 96, 96)
             .BitBlt(QRect(0, 0, 96, 96), Dib(2, 2, 24, [](int x, int) { return x ? kWhite : kBlack; }), 0x00660046)
             .Bytes();
     },
     {{{24, 48}, kRed}, {{72, 48}, 0x00FFFF}}},
};

INSTANTIATE_TEST_SUITE_P(Families, MetafileDrawing, ::testing::ValuesIn(kDrawCases),
                         [](const ::testing::TestParamInfo<DrawCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Pens, brushes and text

TEST(Metafile, HatchedBrushLeavesGapsAndDashedPenBreaksTheLine)
{
    Wmf w;
    w.Pen(5, 0, 0).Select(0).Brush(2, kBlue, 4).Select(1).Words(0x0102, {1}).Rectangle(0, 0, 48, 96);
    w.Pen(1, 1, kBlack).Select(2).Words(0x0214, {72, 50}).Words(0x0213, {72, 95});
    const TBitmap bmp = Render(w.Bytes(), false);
    const QRect hatch(4, 4, 40, 88);
    EXPECT_GT(CountColour(bmp, hatch, kBlue), 100);
    EXPECT_GT(CountColour(bmp, hatch, kWhite), 100);
    const QRect line(52, 72, 42, 1);
    EXPECT_GT(CountColour(bmp, line, kBlack), 10);
    EXPECT_GT(CountColour(bmp, line, kWhite), 2);
}

TEST(Metafile, TextIsDrawnNearItsReferencePoint)
{
    struct Case {
        const char* name;
        bool emf;
        QByteArray file;
    };
    Wmf w;
    w.Font(-20, "Arial").Select(0).TextOut(10, 10, "Hello");
    Emf e;
    e.Font(1, -20, QStringLiteral("Arial")).Select(1).TextW(10, 10, QStringLiteral("Hello"));
    Emf spaced;
    spaced.Font(1, -20, QStringLiteral("Times New Roman")).Select(1).Ints(24, {Emf::Color(kBlue)}).TextW(10, 10, QStringLiteral("Hello"), true);
    const Case cases[] = {{"WmfTextOut", false, w.Bytes()}, {"EmfExtTextOutW", true, e.Bytes()},
                          {"EmfExtTextOutWWithSpacing", true, spaced.Bytes()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TBitmap bmp = Render(c.file, c.emf);
        EXPECT_GT(CountNotWhite(bmp, QRect(10, 10, 70, 26)), 20);
        EXPECT_EQ(CountNotWhite(bmp, QRect(0, 50, 96, 46)), 0);
    }
}

TEST(Metafile, TextBaselineAlignmentPutsTheGlyphsAbove)
{
    Emf e;
    e.Font(1, -20, QStringLiteral("Arial")).Select(1).Ints(22, {24}).TextW(10, 60, QStringLiteral("HHHH"));
    const TBitmap bmp = Render(e.Bytes(), true);
    EXPECT_GT(CountNotWhite(bmp, QRect(10, 44, 60, 16)), 20);
    EXPECT_EQ(CountNotWhite(bmp, QRect(0, 62, 96, 34)), 0);
}

// ---------------------------------------------------------------------------------------
// Mapping modes

struct MappingCase {
    const char* name;
    bool emf;
    std::function<QByteArray()> file;
    QPoint inside;
    QPoint outside;
};

void PrintTo(const MappingCase& c, std::ostream* os) { *os << c.name; }

class MetafileMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(MetafileMapping, RectangleLandsWhereTheMappingSays)
{
    const MappingCase& c = GetParam();
    const TBitmap bmp = Render(c.file(), c.emf);
    EXPECT_EQ(PixelAt(bmp, c.inside.x(), c.inside.y()), kRed);
    EXPECT_EQ(PixelAt(bmp, c.outside.x(), c.outside.y()), kWhite);
}

const MappingCase kMappingCases[] = {
    {"EmfText", true, [] { return RedEmf().Rectangle(10, 10, 40, 40).Bytes(); }, {25, 25}, {60, 60}},
    // 0.1 mm units, y up: (0, 0)-(100, -100) is 37.8 pixels square at the top left.
    {"EmfLoMetric", true, [] { return RedEmf().MapMode(2).Rectangle(0, 0, 100, -100).Bytes(); }, {18, 18}, {50, 50}},
    // 15 twips a pixel at 96 dpi.
    {"EmfTwips", true, [] { return RedEmf().MapMode(6).Rectangle(300, -300, 900, -900).Bytes(); }, {40, 40}, {70, 70}},
    {"EmfAnisotropic", true,
     [] { return RedEmf().MapMode(8).WindowExt(200, 100).ViewportExt(96, 96).Rectangle(0, 0, 100, 50).Bytes(); },
     {24, 24}, {72, 24}},
    {"EmfAnisotropicStretchesY", true,
     [] { return RedEmf().MapMode(8).WindowExt(200, 100).ViewportExt(96, 96).Rectangle(0, 0, 100, 100).Bytes(); },
     {24, 72}, {72, 72}},
    {"EmfIsotropicKeepsTheAspect", true,
     [] { return RedEmf().MapMode(7).WindowExt(200, 100).ViewportExt(96, 96).Rectangle(0, 0, 100, 100).Bytes(); },
     {24, 24}, {24, 72}},
    {"EmfWindowOrigin", true,
     [] { return RedEmf().MapMode(8).WindowExt(96, 96).ViewportExt(96, 96).WindowOrg(-48, -48).Rectangle(0, 0, 20, 20).Bytes(); },
     {58, 58}, {10, 10}},
    {"WmfPlaceableInTwips", false,
     [] { return RedWmf().Rectangle(720, 720, 1440, 1440).Bytes(true, QRect(0, 0, 1440, 1440), 1440); }, {72, 72},
     {24, 24}},
    {"WmfWindowYUp", false,
     [] {
         return RedWmf().WindowOrg(0, 1000).WindowExt(1000, -1000).Rectangle(0, 0, 500, 500).Bytes(true, QRect(0, 0, 1000, 1000), 1000);
     },
     {24, 72}, {24, 24}},
    {"WmfWindowMapsOntoTheBox", false,
     [] { return RedWmf().WindowOrg(0, 0).WindowExt(200, 200).Rectangle(100, 0, 200, 100).Bytes(); }, {72, 24},
     {24, 24}},
};

INSTANTIATE_TEST_SUITE_P(Modes, MetafileMapping, ::testing::ValuesIn(kMappingCases),
                         [](const ::testing::TestParamInfo<MappingCase>& info) { return std::string(info.param.name); });

TEST(Metafile, NaturalSize)
{
    struct Case {
        const char* name;
        bool emf;
        QByteArray file;
        int width, height;
    };
    const Case cases[] = {
        {"PlaceableBoxAtItsResolution", false, RedWmf().Rectangle(0, 0, 10, 10).Bytes(true, QRect(0, 0, 2540, 1270), 2540), 96, 48},
        {"PlainWithWindowExtent", false, RedWmf().WindowExt(200, 100).Rectangle(0, 0, 10, 10).Bytes(false), 200, 100},
        {"PlainLargeWindowReadAsTwips", false, RedWmf().WindowExt(4800, 1440).Rectangle(0, 0, 10, 10).Bytes(false), 320, 96},
        {"PlainFromTheDrawing", false, RedWmf().Rectangle(10, 10, 60, 40).Bytes(false), 60, 40},
        {"EmfFromTheFrame", true, RedEmf().Bytes(QRect(0, 0, 10, 10), QRect(0, 0, 5080, 2540)), 192, 96},
        {"EmfWithoutFrameFromTheBounds", true, RedEmf().Bytes(QRect(0, 0, 50, 30), QRect(0, 0, 0, 0)), 50, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto g = Load(c.file, c.emf);
        EXPECT_EQ(g->Width(), c.width);
        EXPECT_EQ(g->Height(), c.height);
    }
}

// ---------------------------------------------------------------------------------------
// State stack and clipping

TEST(Metafile, SaveAndRestoreBringBackTheState)
{
    struct Case {
        const char* name;
        QByteArray file;
        QPoint at;
        std::uint32_t colour;
    };
    // Brush 0 red, brush 1 blue; the pen is null.
    auto base = [] {
        Wmf w;
        w.Brush(0, kRed).Brush(0, kBlue).Pen(5, 0, 0).Select(2).Select(0);
        return w;
    };
    const Case cases[] = {
        {"BrushComesBack", base().Words(0x001E, {}).Select(1).Words(0x0127, {-1}).Rectangle(0, 0, 96, 96).Bytes(), {48, 48}, kRed},
        {"ClipComesBack", base().Words(0x001E, {}).Words(0x0416, {96, 48, 0, 0}).Words(0x0127, {-1}).Rectangle(0, 0, 96, 96).Bytes(),
         {72, 48}, kRed},
        {"AbsoluteIndex", base().Words(0x001E, {}).Select(1).Words(0x001E, {}).Words(0x0127, {1}).Rectangle(0, 0, 96, 96).Bytes(),
         {48, 48}, kRed},
        {"RestoreBeyondTheStackIsIgnored", base().Select(1).Words(0x0127, {-5}).Rectangle(0, 0, 96, 96).Bytes(), {48, 48}, kBlue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TBitmap bmp = Render(c.file, false);
        EXPECT_EQ(PixelAt(bmp, c.at.x(), c.at.y()), c.colour);
    }
}

TEST(Metafile, Clipping)
{
    struct Case {
        const char* name;
        bool emf;
        QByteArray file;
        std::vector<Probe> probes;
    };
    Wmf region = RedWmf();
    {
        // One scan of one rectangle: the left half.
        QByteArray p;
        for (int v : {0, 6, 0, 0, 34, 1, 2, 0, 0, 48, 96, 2, 0, 96, 0, 48, 2})
            Put16(p, v);
        region.Rec(0x06FF, p).Words(0x012C, {2}).Rectangle(0, 0, 96, 96);
    }
    const Case cases[] = {
        {"WmfIntersect", false, RedWmf().Words(0x0416, {96, 48, 0, 0}).Rectangle(0, 0, 96, 96).Bytes(),
         {{{24, 48}, kRed}, {{72, 48}, kWhite}}},
        {"WmfExclude", false, RedWmf().Words(0x0415, {64, 64, 32, 32}).Rectangle(0, 0, 96, 96).Bytes(),
         {{{48, 48}, kWhite}, {{10, 10}, kRed}}},
        {"WmfOffsetClip", false, RedWmf().Words(0x0416, {48, 48, 0, 0}).Words(0x0220, {48, 48}).Rectangle(0, 0, 96, 96).Bytes(),
         {{{72, 72}, kRed}, {{24, 24}, kWhite}}},
        {"WmfRegion", false, region.Bytes(), {{{24, 48}, kRed}, {{72, 48}, kWhite}}},
        {"EmfRegionOfTwoRectangles", true,
         RedEmf().ClipRegion(5, {QRect(0, 0, 30, 30), QRect(60, 60, 36, 36)}).Rectangle(0, 0, 96, 96).Bytes(),
         {{{15, 15}, kRed}, {{80, 80}, kRed}, {{48, 48}, kWhite}, {{80, 15}, kWhite}}},
        {"EmfEmptyRegionResets", true,
         RedEmf().ClipRegion(5, {QRect(0, 0, 30, 30)}).ClipRegion(5, {}).Rectangle(0, 0, 96, 96).Bytes(),
         {{{80, 80}, kRed}}},
        {"EmfClipPath", true,
         RedEmf().Ints(59, {}).Ellipse(0, 0, 96, 96).Ints(60, {}).Ints(67, {5}).Rectangle(0, 0, 96, 96).Bytes(),
         {{{48, 48}, kRed}, {{3, 3}, kWhite}, {{92, 92}, kWhite}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TBitmap bmp = Render(c.file, c.emf);
        for (const Probe& p : c.probes)
            EXPECT_EQ(PixelAt(bmp, p.at.x(), p.at.y()), p.colour) << p.at.x() << "," << p.at.y();
    }
}

// ---------------------------------------------------------------------------------------
// Drawing targets

TEST(Metafile, DrawOntoPlacesThePictureAndKeepsTheRest)
{
    const auto g = ReadEmf(RedEmf().Rectangle(0, 0, 96, 96).Bytes());
    TBitmap big(200, 150);
    g->DrawOnto(big, 50, 40);
    EXPECT_EQ(PixelAt(big, 98, 88), kRed);
    EXPECT_EQ(PixelAt(big, 10, 10), kWhite);
    EXPECT_EQ(PixelAt(big, 160, 88), kWhite);
    EXPECT_EQ(PixelAt(big, 98, 140), kWhite);

    TBitmap small(40, 30); // smaller than the picture, and a negative offset
    g->DrawOnto(small, -20, -20);
    EXPECT_EQ(PixelAt(small, 39, 29), kRed);
}

TEST(Metafile, StretchDrawFillsTheRectangleOnly)
{
    const auto g = ReadWmf(RedWmf().Rectangle(0, 0, 96, 96).Bytes());
    QImage img(200, 100, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        g->StretchDraw(p, QRect(20, 10, 160, 40));
    }
    EXPECT_EQ(img.pixel(100, 30) & 0xFFFFFF, kRed);
    EXPECT_EQ(img.pixel(175, 45) & 0xFFFFFF, kRed);
    EXPECT_EQ(img.pixel(100, 70) & 0xFFFFFF, kWhite);
    EXPECT_EQ(img.pixel(10, 30) & 0xFFFFFF, kWhite);
}

TEST(Metafile, GraphicIdentity)
{
    const auto w = ReadWmf(RedWmf().Rectangle(0, 0, 10, 10).Bytes());
    const auto e = ReadEmf(RedEmf().Bytes());
    EXPECT_STREQ(w->ClassName(), "TMetafile");
    EXPECT_TRUE(w->IsMetafile());
    EXPECT_FALSE(static_cast<const TMetafile&>(*w).Enhanced());
    EXPECT_TRUE(static_cast<const TMetafile&>(*e).Enhanced());
    const auto copy = e->Clone();
    EXPECT_EQ(copy->Width(), e->Width());
    EXPECT_STREQ(copy->ClassName(), "TMetafile");
}

// Odd but well-formed values: playback must go through and leave sensible pixels.
TEST(Metafile, OddValuesPlayWithoutHarm)
{
    struct Case {
        const char* name;
        bool emf;
        QByteArray file;
    };
    Wmf deep = RedWmf();
    for (int i = 0; i < 5000; ++i)
        deep.Words(0x001E, {});
    deep.Rectangle(0, 0, 96, 96);
    for (int i = 0; i < 6000; ++i)
        deep.Words(0x0127, {-1});
    const Case cases[] = {
        {"HugeCoordinates", true, RedEmf().Rectangle(-2000000000, -2000000000, 2000000000, 2000000000).Bytes()},
        {"DegenerateWorldTransformIgnored", true, RedEmf().Transform(35, {0, 0, 0, 0, 0, 0}).Rectangle(0, 0, 96, 96).Bytes()},
        {"NotANumberTransformIgnored", true,
         RedEmf().Transform(35, {std::nanf(""), 0, 0, 1, 0, 0}).Rectangle(0, 0, 96, 96).Bytes()},
        {"ZeroWindowExtentIgnored", true, RedEmf().MapMode(8).WindowExt(0, 0).Rectangle(0, 0, 96, 96).Bytes()},
        {"DeepStateStack", false, deep.Bytes()},
        {"HugeFont", true,
         RedEmf().Rectangle(0, 0, 96, 96).Font(2, -2000000000, QStringLiteral("Arial")).Select(2).TextW(0, 0, QStringLiteral("x")).Bytes()},
        {"ExtremeClipRegion", true,
         RedEmf().Ints(75, {48, 5, 32, 1, 1, 16, 0, 0, 0, 0, -2147483647 - 1, -2147483647 - 1, 586, 586}).Rectangle(0, 0, 96, 96).Bytes()},
        {"LongDashedLine", true,
         RedEmf().Rectangle(0, 0, 96, 96).Pen(3, 1, 1, kBlack).Select(3).Ints(27, {-1000000, 1}).Ints(54, {1000000, 1}).Bytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TBitmap bmp = Render(c.file, c.emf);
        EXPECT_EQ(PixelAt(bmp, 48, 48), kRed);
    }
}

// Files made to be slow to play: the guards keep playback short and the result sensible.
TEST(Metafile, PaintingBeyondItsBudgetIsRefusedNotHalfDrawn)
{
    // Each rectangle covers the whole 3000 x 3000 picture; hundreds of them are more than
    // one playback may paint, and the file is refused rather than shown half drawn.
    const QRect bounds(0, 0, 3000, 3000), frame(0, 0, 79375, 79375);
    Emf e = RedEmf();
    for (int i = 0; i < 400; ++i)
        e.Rectangle(0, 0, 3000, 3000);
    EXPECT_THROW(Load(e.Bytes(bounds, frame), true), EInvalidGraphic);

    Emf few = RedEmf();
    for (int i = 0; i < 20; ++i)
        few.Rectangle(0, 0, 3000, 3000);
    few.Brush(2, 0, kBlue).Select(2).Rectangle(0, 0, 3000, 3000);
    const auto g = Load(few.Bytes(bounds, frame), true);
    TBitmap bmp(g->Width(), g->Height());
    g->DrawOnto(bmp, 0, 0);
    EXPECT_EQ(PixelAt(bmp, 1500, 1500), kBlue);
}

TEST(Metafile, ManyClipRectanglesStayCheap)
{
    Wmf w = RedWmf();
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 60; ++x)
            w.Words(0x0415, {y + 1, x + 1, y, x}); // 3000 one-pixel holes
    w.Rectangle(0, 0, 96, 96);
    const TBitmap bmp = Render(w.Bytes(), false);
    EXPECT_EQ(PixelAt(bmp, 90, 90), kRed);
}

// ---------------------------------------------------------------------------------------
// Damaged files

struct BadCase {
    const char* name;
    bool emf;
    std::function<QByteArray()> file;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class MetafileDamaged : public ::testing::TestWithParam<BadCase> {};

TEST_P(MetafileDamaged, IsRefusedWithAFrenchMessage)
{
    const BadCase& c = GetParam();
    try {
        Load(c.file(), c.emf);
        FAIL() << "accepted";
    } catch (const EInvalidGraphic& e) {
        EXPECT_TRUE(e.Text().startsWith(QStringLiteral("Métafichier")) || e.Text().startsWith(QStringLiteral("Image trop grande"))
                    || e.Text().startsWith(QStringLiteral("Dimensions")))
            << e.Text().toStdString();
    }
}

QByteArray Patched(QByteArray b, int offset, const QByteArray& bytes)
{
    b.replace(offset, bytes.size(), bytes);
    return b;
}

QByteArray Le32(qint64 v)
{
    QByteArray b;
    Put32(b, v);
    return b;
}

QByteArray Le16(int v)
{
    QByteArray b;
    Put16(b, v);
    return b;
}

const BadCase kBadCases[] = {
    {"WmfEmpty", false, [] { return QByteArray(); }},
    {"WmfNotAMetafile", false, [] { return QByteArray("GIF89a this is not a metafile at all"); }},
    {"WmfPlaceableTruncated", false, [] { return RedWmf().Bytes().left(15); }},
    {"WmfZeroUnitsPerInch", false, [] { return Patched(RedWmf().Bytes(), 14, Le16(0)); }},
    {"WmfEmptyBox", false, [] { return RedWmf().Bytes(true, QRect(0, 0, 0, 50)); }},
    {"WmfBadHeaderSize", false, [] { return Patched(RedWmf().Bytes(), 24, Le16(7)); }},
    {"WmfUnknownVersion", false, [] { return Patched(RedWmf().Bytes(), 26, Le16(0x0200)); }},
    {"WmfZeroSizeRecord", false, [] { return Patched(RedWmf().Bytes(), 40, Le32(0)); }},
    {"WmfRecordBeyondTheFile", false, [] { return Patched(RedWmf().Bytes(), 40, Le32(100000)); }},
    {"WmfTruncatedRecord", false, [] { return RedWmf().Rectangle(0, 0, 5, 5).Bytes().chopped(9); }},
    {"WmfUnknownRecord", false, [] { return RedWmf().Words(0x07AB, {1, 2}).Bytes(); }},
    {"WmfPolygonCountBeyondRecord", false,
     [] {
         QByteArray p;
         Put16(p, 30000);
         Put16(p, 1);
         Put16(p, 1);
         return RedWmf().Rec(0x0324, p).Bytes();
     }},
    {"WmfPolyPolygonCountsBeyondRecord", false, [] { return RedWmf().Words(0x0538, {2, 100, 100, 0, 0}).Bytes(); }},
    {"WmfNegativeTextLength", false, [] { return RedWmf().Words(0x0521, {-4, 0, 0, 0}).Bytes(); }},
    {"WmfObjectIndexOutOfRange", false, [] { return RedWmf().Select(200).Bytes(); }},
    {"WmfObjectTableFull", false,
     [] {
         Wmf w;
         w.objects = 2;
         w.Brush(0, kRed).Brush(0, kRed).Brush(0, kRed);
         return w.Bytes();
     }},
    {"WmfDibWithBadHeader", false, [] { return Wmf().StretchDib(QRect(0, 0, 9, 9), QRect(0, 0, 2, 2), Patched(Dib(2, 2, 24, Quadrant), 0, Le32(7))).Bytes(); }},
    {"WmfDibPixelsTruncated", false, [] { return Wmf().StretchDib(QRect(0, 0, 9, 9), QRect(0, 0, 2, 2), Dib(200, 200, 24, Quadrant).left(300)).Bytes(); }},
    {"WmfDibAbsurdSize", false, [] { return Wmf().StretchDib(QRect(0, 0, 9, 9), QRect(0, 0, 2, 2), Patched(Dib(2, 2, 24, Quadrant), 4, Le32(1000000))).Bytes(); }},
    {"WmfPlainDrawingNothing", false, [] { return Wmf().Brush(0, kRed).Bytes(false); }},
    {"WmfTooLarge", false, [] { return RedWmf().Bytes(true, QRect(0, 0, 30000, 30000), 1); }},
    {"EmfEmpty", true, [] { return QByteArray(); }},
    {"EmfTooShort", true, [] { return RedEmf().Bytes().left(60); }},
    {"EmfFirstRecordNotAHeader", true, [] { return Patched(RedEmf().Bytes(), 0, Le32(43)); }},
    {"EmfBadSignature", true, [] { return Patched(RedEmf().Bytes(), 40, QByteArray("XEMF")); }},
    {"EmfHeaderBeyondTheFile", true, [] { return Patched(RedEmf().Bytes(), 4, Le32(59296)); }},
    {"EmfDescriptionOutsideTheHeader", true, [] { return Patched(RedEmf().Bytes(), 60, Le32(0x8000001F) + Le32(100)); }},
    {"EmfRecordSizeZero", true, [] { return Patched(RedEmf().Bytes(), 112, Le32(0)); }},
    {"EmfRecordSizeNotAMultipleOf4", true, [] { return Patched(RedEmf().Bytes(), 112, Le32(26)); }},
    {"EmfRecordBeyondTheFile", true, [] { return Patched(RedEmf().Bytes(), 112, Le32(0x100000)); }},
    {"EmfUnknownRecordType", true, [] { return RedEmf().Ints(200, {1}).Bytes(); }},
    {"EmfSecondHeader", true, [] { return RedEmf().Ints(1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Bytes(); }},
    {"EmfRecordTooShortForItsType", true, [] { return RedEmf().Ints(84, {1}).Bytes(); }},
    {"EmfPolygonCountAbsurd", true, [] { return RedEmf().Ints(86, {0, 0, 0, 0, 0x7FFFFFFF, 0}).Bytes(); }},
    {"EmfPolyPolygonCountsDisagree", true, [] { return RedEmf().Ints(91, {0, 0, 0, 0, 1, 1, 5, 0}).Bytes(); }},
    {"EmfTextBeyondTheRecord", true,
     [] { return RedEmf().Ints(84, {0, 0, 0, 0, 1, 0, 0, 0, 0, 1000, 76, 0, 0, 0, 0, 0, 0}).Bytes(); }},
    {"EmfTextSpacingBeyondTheRecord", true,
     [] { return RedEmf().Ints(84, {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 76, 0, 0, 0, 0, 0, 80, 0}).Bytes(); }},
    {"EmfCreateBeyondTheHandleTable", true, [] { return RedEmf().Brush(500, 0, kRed).Bytes(); }},
    {"EmfSelectReservedIndexZero", true, [] { return RedEmf().Select(0).Bytes(); }},
    {"EmfUnknownStockObject", true, [] { return RedEmf().Select(Emf::Stock(77)).Bytes(); }},
    {"EmfRegionCountBeyondItsData", true,
     [] { return RedEmf().Ints(75, {48, 5, 32, 1, 1000, 16, 0, 0, 9, 9, 0, 0, 9, 9}).Bytes(); }},
    {"EmfDibPixelsTruncated", true,
     [] {
         const QByteArray dib = Dib(2, 2, 24, Quadrant);
         const QByteArray b = RedEmf().StretchDibits(QRect(0, 0, 9, 9), QRect(0, 0, 2, 2), dib).Bytes();
         return Patched(b, int(b.indexOf(dib)) + 4, Le32(64)); // the DIB claims 64 x 2 pixels
     }},
    {"EmfNoFrameNoBounds", true, [] { return RedEmf().Bytes(QRect(0, 0, 0, 0), QRect(0, 0, 0, 0)); }},
    {"EmfFrameTooLarge", true, [] { return RedEmf().Bytes(QRect(0, 0, 10, 10), QRect(0, 0, 2000000000, 2000000000)); }},
};

INSTANTIATE_TEST_SUITE_P(Files, MetafileDamaged, ::testing::ValuesIn(kBadCases),
                         [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// The shared samples

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Mean absolute difference per channel against a reference rendering scaled to our size.
double MeanDifference(const TBitmap& mine, const QString& refPath)
{
    const QImage ref(refPath);
    QImage flat(ref.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    {
        QPainter p(&flat);
        p.drawImage(0, 0, ref);
    }
    const QImage scaled = flat.scaled(mine.Width(), mine.Height(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    double sum = 0;
    for (int y = 0; y < mine.Height(); ++y)
        for (int x = 0; x < mine.Width(); ++x) {
            const std::uint32_t a = PixelAt(mine, x, y);
            const QRgb b = scaled.pixel(x, y);
            sum += std::abs(int(a >> 16) - qRed(b)) + std::abs(int((a >> 8) & 0xFF) - qGreen(b)) + std::abs(int(a & 0xFF) - qBlue(b));
        }
    return sum / (3.0 * mine.Width() * mine.Height());
}

TEST(MetafileCorpus, GoodFilesLoadAndDraw)
{
    SKIP_WITHOUT_CORPUS();
    // The differences accepted against other programs' renderings (mean per channel, 0-255).
    // They come from font substitution and anti-aliased text, one-pixel differences in
    // where edges fall, and for each file what its note says.
    struct Reference {
        const char* file;
        double bound;
    };
    const Reference references[] = {
        {"wmf/wmf2svg-fulltest.wmf", 10.0}, // the reference leaves out the old device-dependent bitmaps
        {"emf/wmf2svg-fulltest.emf", 11.5}, // the reference lacks the file's last three panels
        {"emf/pillow-drawing.emf", 4.0},
        // The circle lies partly outside the file's own bounding box; the reference was
        // framed on the drawing, we keep the box the header gives.
        {"wmf/pillow-drawing.wmf", 60.0},
    };
    int files = 0;
    for (const char* ext : {"wmf", "emf"}) {
        const QDir dir(CorpusDir() + QLatin1Char('/') + QLatin1String(ext));
        for (const QFileInfo& fi : dir.entryInfoList({QStringLiteral("*.") + QLatin1String(ext)}, QDir::Files, QDir::Name)) {
            SCOPED_TRACE(fi.fileName().toStdString());
            ++files;
            std::unique_ptr<TGraphic> g;
            try {
                g = Load(ReadAll(fi.filePath()), QLatin1String(ext) == QLatin1String("emf"));
            } catch (const ECorvandelError& e) {
                ADD_FAILURE() << e.Text().toStdString();
                continue;
            }
            ASSERT_GT(g->Width(), 0);
            ASSERT_GT(g->Height(), 0);
            if (std::int64_t(g->Width()) * g->Height() > 16LL * 1024 * 1024) {
                // Very large pictures are drawn scaled down.
                QImage img(1024, 1024, QImage::Format_RGB32);
                img.fill(Qt::white);
                QPainter p(&img);
                g->StretchDraw(p, QRect(0, 0, 1024, 1024));
                continue;
            }
            TBitmap bmp(g->Width(), g->Height());
            g->DrawOnto(bmp, 0, 0);
            const QString relative = QLatin1String(ext) + QLatin1Char('/') + fi.fileName();
            for (const Reference& r : references) {
                if (relative != QLatin1String(r.file))
                    continue;
                QString ref = fi.filePath();
                ref.chop(3);
                ref += QStringLiteral("ref.png");
                ASSERT_TRUE(QFile::exists(ref));
                const double difference = MeanDifference(bmp, ref);
                std::printf("  %s: mean difference %.2f (accepted %.1f)\n", r.file, difference, r.bound);
                EXPECT_LE(difference, r.bound);
            }
        }
    }
    EXPECT_GT(files, 40);
}

TEST(MetafileCorpus, DamagedFilesAreRefused)
{
    SKIP_WITHOUT_CORPUS();
    // This file's damage (one object selection changed to another valid one) leaves a
    // well-formed metafile: nothing in it can be told from a sound file, so it is read
    // and drawn like one.
    const QString wellFormed = QStringLiteral("emf2svg-bad_corrupted_2014-12-07-140817.emf");
    int files = 0;
    for (const char* ext : {"wmf", "emf"}) {
        const QDir dir(CorpusDir() + QStringLiteral("/bad/") + QLatin1String(ext));
        for (const QFileInfo& fi : dir.entryInfoList(QDir::Files, QDir::Name)) {
            SCOPED_TRACE(fi.fileName().toStdString());
            ++files;
            const QByteArray bytes = ReadAll(fi.filePath());
            const bool emf = QLatin1String(ext) == QLatin1String("emf");
            if (fi.fileName() == wellFormed) {
                const auto g = Load(bytes, emf);
                TBitmap bmp(g->Width(), g->Height());
                g->DrawOnto(bmp, 0, 0);
                EXPECT_GT(CountNotWhite(bmp, QRect(0, 0, bmp.Width(), bmp.Height())), 0);
                continue;
            }
            EXPECT_THROW(Load(bytes, emf), EInvalidGraphic);
        }
    }
    EXPECT_GT(files, 0);
}

} // namespace
