#pragma once
// Small metafiles made to cost a player much time or memory, or cut short, one per kind of
// attack; `n` sets how many of the costly records they hold. Shared by the tests, which
// check that they are refused within the budget, and the benchmarks, which time that.
#include "MetafileWriters.h"
#include <QByteArray>
#include <algorithm>
#include <QPoint>
#include <QRect>
#include <cstdint>
#include <initializer_list>

namespace hostile {

using metafile_writer::Put16;
using metafile_writer::Put32;

// An EMF whose frame shows `w` x `h` pixels at 96 dpi.
struct Emf : metafile_writer::EmfWriter<Emf> {
    int w = 100, h = 100;
    QByteArray Bytes() const
    {
        return EmfWriter::Bytes(QRect(0, 0, w, h), QRect(0, 0, int(qint64(w) * 2540 / 96), int(qint64(h) * 2540 / 96)));
    }
};

// A placeable WMF of `w` x `h` pixels (logical units are pixels).
struct Wmf : metafile_writer::WmfWriter<Wmf> {
    int w = 100, h = 100;
    QByteArray Bytes() const { return WmfWriter::Bytes(true, QRect(0, 0, w, h), 96); }
};

// A BITMAPINFO of `side` x `side` RLE8 pixels whose bits end at once: a few bytes that
// decode to a large picture.
inline QByteArray TinyRle8(int side, int* headerBytes = nullptr)
{
    QByteArray b;
    Put32(b, 40);
    Put32(b, side);
    Put32(b, side);
    Put16(b, 1);
    Put16(b, 8);
    Put32(b, 1); // BI_RLE8
    Put32(b, 2);
    Put32(b, 3780);
    Put32(b, 3780);
    Put32(b, 2);
    Put32(b, 0);
    Put32(b, 0x000000FF); // two colours
    Put32(b, 0x0000FF00);
    if (headerBytes)
        *headerBytes = b.size();
    b.append('\0').append('\1'); // end of bitmap
    return b;
}

// 1. Pattern brushes of 4096 x 4096 RLE8 pixels, each selected and used.
inline QByteArray EmfPatternBrushes(int n)
{
    Emf e;
    int bmi = 0;
    const QByteArray dib = TinyRle8(4096, &bmi);
    for (int i = 0; i < n; ++i) {
        QByteArray p;
        for (qint64 v : {qint64(1 + i % 7), 0LL, 32LL, qint64(bmi), qint64(32 + bmi), qint64(dib.size() - bmi)})
            Put32(p, v);
        e.handles = 8;
        e.Rec(94, p + dib); // CREATEDIBPATTERNBRUSHPT into slots 1..7, kept in the table
    }
    e.Ints(37, {1}).Ints(43, {0, 0, 100, 100});
    return e.Bytes();
}

inline QByteArray WmfPatternBrushes(int n)
{
    Wmf w;
    w.objects = 1024;
    const QByteArray dib = TinyRle8(4096);
    for (int i = 0; i < n; ++i) {
        QByteArray p;
        Put16(p, 5); // BS_DIBPATTERN
        Put16(p, 0);
        w.Rec(0x0142, p + dib);
    }
    return w.Words(0x012D, {0}).Words(0x041B, {100, 100, 0, 0}).Bytes(); // select, rectangle
}

// 2. One self-crossing polygon of `n` points, every edge from top to bottom.
inline QByteArray EmfCrossingPolygon(int n, int side = 100)
{
    Emf e;
    e.w = e.h = side;
    QByteArray p(16, '\0');
    Put32(p, n);
    for (int i = 0; i < n; ++i) {
        Put16(p, int((qint64(i) * 37) % side));
        Put16(p, i % 2 ? side - 1 : 0);
    }
    e.Ints(19, {2}); // winding fill
    e.Ints(38, {1, 0, 8, 0, 0}).Ints(37, {1}); // a pen 8 units wide
    return e.Rec(86, p).Bytes();          // POLYGON16
}

// 3. A clip region of `n` one-pixel rectangles (EMF), or a WMF region of `n` scans.
inline QByteArray EmfManyRectRegion(int n)
{
    Emf e;
    QByteArray rgn;
    Put32(rgn, 32);
    Put32(rgn, 1);
    Put32(rgn, n);
    Put32(rgn, qint64(n) * 16);
    for (int v : {0, 0, 100, 100})
        Put32(rgn, v);
    for (int i = 0; i < n; ++i) {
        const int x = (i * 2) % 100, y = (i / 50) % 100;
        for (int v : {x, y, x + 1, y + 1})
            Put32(rgn, v);
    }
    QByteArray p;
    Put32(p, rgn.size());
    Put32(p, 5); // RGN_COPY
    e.Rec(75, p + rgn);
    return e.Ints(43, {0, 0, 100, 100}).Bytes();
}

inline QByteArray WmfManyScanRegion(int n)
{
    Wmf w;
    QByteArray p;
    Put16(p, 0);
    Put16(p, 6);
    Put32(p, 0);
    Put16(p, 0);
    Put16(p, n);
    Put16(p, 4);
    for (int v : {0, 0, 100, 100})
        Put16(p, v);
    for (int i = 0; i < n; ++i) {
        const int y = i % 100;
        Put16(p, 2);
        Put16(p, y);
        Put16(p, y + 1);
        Put16(p, (i * 3) % 99);
        Put16(p, (i * 3) % 99 + 1);
        Put16(p, 2);
    }
    w.Rec(0x06FF, p);
    return w.Words(0x012C, {0}).Words(0x041B, {100, 100, 0, 0}).Bytes(); // select clip region, rectangle
}

// 4. `n` exclusive-or selections of a triangle path as the clip.
inline QByteArray EmfXorClipPaths(int n)
{
    Emf e;
    for (int i = 0; i < n; ++i) {
        e.Ints(59, {}); // BEGINPATH
        QByteArray p(16, '\0');
        Put32(p, 3);
        for (int v : {i % 100, 0, 99 - i % 100, 99, (i * 7) % 100, (i * 13) % 100})
            Put16(p, v);
        e.Rec(86, p);
        e.Ints(60, {});  // ENDPATH
        e.Ints(67, {3}); // SELECTCLIPPATH, RGN_XOR
    }
    return e.Ints(43, {0, 0, 100, 100}).Bytes();
}

// 5. `n` gradient-triangle records over the whole picture, or `n` full fills of a large frame.
inline QByteArray EmfGradientTriangles(int n, int side = 1000)
{
    Emf e;
    e.w = e.h = side;
    for (int i = 0; i < n; ++i) {
        QByteArray p(16, '\0');
        Put32(p, 3);
        Put32(p, 1);
        Put32(p, 2); // GRADIENT_FILL_TRIANGLE
        const int pts[3][2] = {{0, 0}, {side, 0}, {0, side}};
        for (const auto& v : pts) {
            Put32(p, v[0]);
            Put32(p, v[1]);
            for (int c : {0xFF00, 0x8000 + i % 256, 0x0000, 0})
                Put16(p, c);
        }
        for (int k : {0, 1, 2})
            Put32(p, k);
        e.Rec(118, p);
    }
    return e.Bytes();
}

inline QByteArray EmfFullFills(int n, int side = 5000)
{
    Emf e;
    e.w = e.h = side;
    for (int i = 0; i < n; ++i)
        e.Ints(43, {0, 0, side, side});
    return e.Bytes();
}

// 6. `n` STRETCHDIBITS records, each a 4096 x 4096 RLE8 picture of a few bytes.
inline QByteArray EmfRleStretchDibits(int n)
{
    Emf e;
    int bmi = 0;
    const QByteArray dib = TinyRle8(4096, &bmi);
    for (int i = 0; i < n; ++i) {
        QByteArray p(16, '\0');
        for (int v : {0, 0, 0, 0, 4096, 4096})
            Put32(p, v);
        for (qint64 v : {80LL, qint64(bmi), qint64(80 + bmi), qint64(dib.size() - bmi), 0LL, 0x00CC0020LL, 100LL, 100LL})
            Put32(p, v);
        e.Rec(81, p + dib);
    }
    return e.Bytes();
}

// The same in a plain WMF, sized by playing it once without drawing.
inline QByteArray WmfRleStretchDibs(int n)
{
    Wmf w;
    const QByteArray dib = TinyRle8(4096);
    for (int i = 0; i < n; ++i) {
        QByteArray p;
        Put32(p, 0x00CC0020);
        Put16(p, 0); // DIB_RGB_COLORS
        for (int v : {4096, 4096, 0, 0, 100, 100, 0, 0})
            Put16(p, v);
        w.Rec(0x0F43, p + dib);
    }
    return w.WmfWriter::Bytes(false);
}

// 7. A good file cut to its first `keep` bytes: its header still declares the whole size.
inline QByteArray Cut(const QByteArray& file, int keep) { return file.left(keep); }

} // namespace hostile
