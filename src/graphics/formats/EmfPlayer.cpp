// EMF records onto the canvas. Every read is bounded by its record; the reader has
// already refused records whose sizes, counts and offsets do not fit.
#include "graphics/formats/EmfRecords.h"
#include "graphics/formats/MetafileDib.h"
#include "graphics/formats/MetafileGdi.h"
#include "graphics/formats/MetafilePlayer.h"
#include "graphics/formats/MetafileText.h"
#include <algorithm>
#include <cmath>

namespace metafile {
namespace {

QPointF PointL(View r, std::size_t o) { return QPointF(r.s32(o), r.s32(o + 4)); }
QSizeF SizeL(View r, std::size_t o) { return QSizeF(r.s32(o), r.s32(o + 4)); }
QRectF RectL(View r, std::size_t o) { return QRectF(PointL(r, o), PointL(r, o + 8)); }

QTransform Xform(View r, std::size_t o)
{
    return QTransform(r.f32(o), r.f32(o + 4), r.f32(o + 8), r.f32(o + 12), r.f32(o + 16), r.f32(o + 20));
}

QPolygonF Points(View r, std::size_t o, std::size_t n, bool small)
{
    const std::size_t each = small ? 4 : 8;
    n = std::min(n, r.size() > o ? (r.size() - o) / each : 0);
    QPolygonF pts;
    pts.reserve(qsizetype(n));
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = o + each * i;
        pts << (small ? QPointF(r.s16(at), r.s16(at + 2)) : PointL(r, at));
    }
    return pts;
}

std::vector<QPolygonF> PolyPoints(View r, bool small)
{
    const std::size_t polys = r.u32(24);
    std::vector<QPolygonF> out;
    std::size_t at = 32 + 4 * polys;
    for (std::size_t i = 0; i < polys && i < r.size() / 4; ++i) {
        const std::size_t count = r.u32(32 + 4 * i);
        out.push_back(Points(r, at, count, small));
        at += count * (small ? 4 : 8);
    }
    return out;
}

// A region's rectangles, built in one pass and charged to the playback's budget first.
QRegion RegionRects(Canvas& c, View r, std::size_t at, std::uint32_t cb)
{
    if (cb < 32)
        return QRegion();
    const std::size_t count = std::min<std::size_t>(r.u32(at + 8), (cb - 32) / 16);
    c.Budget().RegionRects(double(count));
    std::vector<QRect> rects;
    rects.reserve(count);
    // Coordinates are kept well inside int so that QRect's sizes cannot overflow.
    auto bounded = [](std::int32_t v) { return int(std::clamp<std::int64_t>(v, -(1 << 29), 1 << 29)); };
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t o = at + 32 + 16 * i;
        const int left = bounded(r.s32(o)), top = bounded(r.s32(o + 4));
        const int right = bounded(r.s32(o + 8)), bottom = bounded(r.s32(o + 12));
        if (right > left && bottom > top)
            rects.push_back(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)));
    }
    return UniteRects(std::move(rects));
}

QImage Bitmap(Canvas& c, View r, std::size_t offBmiAt, std::size_t offBitsAt, std::uint32_t usage,
              bool keepAlpha, DibHeader* header = nullptr, int rows = -1)
{
    const std::uint32_t offBmi = r.u32(offBmiAt), cbBmi = r.u32(offBmiAt + 4);
    const std::uint32_t offBits = r.u32(offBitsAt), cbBits = r.u32(offBitsAt + 4);
    if (cbBmi == 0 || !r.has(offBmi, cbBmi) || !r.has(offBits, cbBits))
        return QImage();
    const View info = r.sub(offBmi, cbBmi);
    DibHeader h;
    if (ParseDibHeader(info, h, nullptr) != DibStatus::Ok || usage > kDibPalIndices)
        return QImage();
    if (header)
        *header = h;
    c.ChargeBitmap(h.width, rows < 0 ? h.height : std::min(rows, h.height));
    return DecodeDib(h, DibColors(info, h, usage, c.Palette()), r.sub(offBits, cbBits), keepAlpha, rows);
}

// The source rectangle of a blit, mapped into the bitmap by the source transform.
QRectF SourceRect(View r, std::size_t xy, QSizeF size, std::size_t xformAt)
{
    QTransform t = Xform(r, xformAt);
    if (!std::isfinite(t.m11()) || !std::isfinite(t.m22()) || !std::isfinite(t.dx()) || !std::isfinite(t.dy())
        || t.determinant() == 0)
        t = QTransform();
    return t.mapRect(QRectF(PointL(r, xy), size));
}

void Text(Canvas& c, View r, std::size_t emrText, bool wide, const QPointF* at = nullptr)
{
    const QPointF ref = at ? *at : PointL(r, emrText);
    const std::size_t chars = r.u32(emrText + 8);
    const std::uint32_t offString = r.u32(emrText + 12);
    const int options = int(r.u32(emrText + 16));
    const QRectF rect = RectL(r, emrText + 20);
    const std::uint32_t offDx = r.u32(emrText + 36);
    const GdiFont& f = c.CurrentFont();
    QString s;
    bool oneToOne = true;
    if (wide)
        s = DecodeUtf16(r.sub(offString, 2 * chars), chars, f.face);
    else
        s = DecodeAnsi(r.sub(offString, chars), f.charset, f.face, &oneToOne);
    std::vector<double> adv, dys;
    const bool pdy = options & kEtoPdy;
    if (offDx && chars && oneToOne && r.has(offDx, chars * 4 * (pdy ? 2 : 1)) && s.size() == qsizetype(chars)) {
        adv.resize(chars);
        if (pdy)
            dys.resize(chars);
        for (std::size_t i = 0; i < chars; ++i) {
            adv[i] = r.s32(offDx + (pdy ? 8 : 4) * i);
            if (pdy)
                dys[i] = r.s32(offDx + 8 * i + 4);
        }
    }
    const bool useRect = (options & (kEtoOpaque | kEtoClipped)) && rect.width() != 0 && rect.height() != 0;
    c.TextOut(ref, s, adv, dys, options, useRect ? &rect : nullptr, !(options & kEtoGlyphIndex));
}

// The source where the monochrome mask is set, transparent elsewhere. (The background
// operation of the four-operand code is taken to be "leave the destination", which is
// what the files that use masks want.)
QImage Masked(const QImage& source, const QImage& mask, QPoint maskOrigin)
{
    QImage img = source.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        const int my = y + maskOrigin.y();
        const QRgb* m = my >= 0 && my < mask.height() ? reinterpret_cast<const QRgb*>(mask.constScanLine(my)) : nullptr;
        for (int x = 0; x < img.width(); ++x) {
            const int mx = x + maskOrigin.x();
            if (!m || mx < 0 || mx >= mask.width() || (m[mx] & 0xFFFFFF) == 0)
                line[x] = 0;
        }
    }
    return img;
}

GdiBrush BrushFrom(Canvas& c, std::uint32_t index)
{
    if (index & 0x80000000u) {
        // Stock brushes: select on a scratch copy would change state, so build them here.
        GdiBrush b;
        const int grey[] = {255, 192, 128, 64, 0};
        const std::uint32_t k = index & 0x7FFFFFFFu;
        if (k < 5)
            b.color = qRgb(grey[k], grey[k], grey[k]);
        else if (k == 5)
            b.style = kBsNull;
        return b;
    }
    const GdiObject* o = c.Object(index);
    if (o && o->kind == GdiObject::Brush)
        return o->brush;
    GdiBrush none;
    none.style = kBsNull;
    return none;
}

} // namespace

void PlayEmfRecords(const Data& data, Canvas& c)
{
    const View all(data.bytes.constData(), std::size_t(data.bytes.size()));
    for (const Record& rec : data.records) {
        const View r = all.sub(rec.offset, rec.size);
        switch (rec.type) {
        case EMR_POLYBEZIER: c.PolyBezier(Points(r, 28, r.u32(24), false)); break;
        case EMR_POLYGON: c.Polygon(Points(r, 28, r.u32(24), false)); break;
        case EMR_POLYLINE: c.Polyline(Points(r, 28, r.u32(24), false)); break;
        case EMR_POLYBEZIERTO: c.PolyBezierTo(Points(r, 28, r.u32(24), false)); break;
        case EMR_POLYLINETO: c.PolylineTo(Points(r, 28, r.u32(24), false)); break;
        case EMR_POLYBEZIER16: c.PolyBezier(Points(r, 28, r.u32(24), true)); break;
        case EMR_POLYGON16: c.Polygon(Points(r, 28, r.u32(24), true)); break;
        case EMR_POLYLINE16: c.Polyline(Points(r, 28, r.u32(24), true)); break;
        case EMR_POLYBEZIERTO16: c.PolyBezierTo(Points(r, 28, r.u32(24), true)); break;
        case EMR_POLYLINETO16: c.PolylineTo(Points(r, 28, r.u32(24), true)); break;
        case EMR_POLYPOLYLINE: c.PolyPolyline(PolyPoints(r, false)); break;
        case EMR_POLYPOLYGON: c.PolyPolygon(PolyPoints(r, false)); break;
        case EMR_POLYPOLYLINE16: c.PolyPolyline(PolyPoints(r, true)); break;
        case EMR_POLYPOLYGON16: c.PolyPolygon(PolyPoints(r, true)); break;
        case EMR_POLYDRAW:
        case EMR_POLYDRAW16: {
            const bool small = rec.type == EMR_POLYDRAW16;
            const std::size_t n = r.u32(24);
            const QPolygonF pts = Points(r, 28, n, small);
            std::vector<std::uint8_t> types(std::size_t(pts.size()));
            const std::size_t typesAt = 28 + n * (small ? 4 : 8);
            for (std::size_t i = 0; i < types.size(); ++i)
                types[i] = r.u8(typesAt + i);
            c.PolyDraw(pts, types);
            break;
        }
        case EMR_SETWINDOWEXTEX: c.SetWindowExt(SizeL(r, 8)); break;
        case EMR_SETWINDOWORGEX: c.SetWindowOrg(PointL(r, 8)); break;
        case EMR_SETVIEWPORTEXTEX: c.SetViewportExt(SizeL(r, 8)); break;
        case EMR_SETVIEWPORTORGEX: c.SetViewportOrg(PointL(r, 8)); break;
        case EMR_EOF: return; // end of the picture
        case EMR_SETPIXELV: c.SetPixel(PointL(r, 8), r.u32(16)); break;
        case EMR_SETMAPMODE: c.SetMapMode(int(r.u32(8))); break;
        case EMR_SETBKMODE: c.SetBkMode(int(r.u32(8))); break;
        case EMR_SETPOLYFILLMODE: c.SetPolyFillMode(int(r.u32(8))); break;
        case EMR_SETROP2: c.SetRop2(int(r.u32(8))); break;
        case EMR_SETSTRETCHBLTMODE: c.SetStretchMode(int(r.u32(8))); break;
        case EMR_SETTEXTALIGN: c.SetTextAlign(int(r.u32(8))); break;
        case EMR_SETTEXTCOLOR: c.SetTextColor(r.u32(8)); break;
        case EMR_SETBKCOLOR: c.SetBkColor(r.u32(8)); break;
        case EMR_OFFSETCLIPRGN: c.OffsetClip(PointL(r, 8)); break;
        case EMR_MOVETOEX: c.MoveTo(PointL(r, 8)); break;
        case EMR_EXCLUDECLIPRECT: c.ExcludeClipRect(RectL(r, 8)); break;
        case EMR_INTERSECTCLIPRECT: c.IntersectClipRect(RectL(r, 8)); break;
        case EMR_SCALEVIEWPORTEXTEX: c.ScaleViewportExt(r.s32(8), r.s32(12), r.s32(16), r.s32(20)); break;
        case EMR_SCALEWINDOWEXTEX: c.ScaleWindowExt(r.s32(8), r.s32(12), r.s32(16), r.s32(20)); break;
        case EMR_SAVEDC: c.SaveDc(); break;
        case EMR_RESTOREDC: c.RestoreDc(r.s32(8)); break;
        case EMR_SETWORLDTRANSFORM: c.SetWorldTransform(Xform(r, 8)); break;
        case EMR_MODIFYWORLDTRANSFORM: c.ModifyWorldTransform(Xform(r, 8), int(r.u32(32))); break;
        case EMR_SELECTOBJECT: c.SelectObject(r.u32(8)); break;
        case EMR_SELECTPALETTE: c.SelectObject(r.u32(8)); break;
        case EMR_DELETEOBJECT: case EMR_DELETECOLORSPACE: c.DeleteObject(r.u32(8)); break;
        case EMR_CREATEPEN: {
            GdiObject o;
            o.kind = GdiObject::Pen;
            o.pen.style = int(r.u32(12));
            o.pen.width = std::abs(double(r.s32(16)));
            o.pen.color = c.ColorOf(r.u32(24));
            c.StoreObject(r.u32(8), std::move(o));
            break;
        }
        case EMR_EXTCREATEPEN: {
            GdiObject o;
            o.kind = GdiObject::Pen;
            o.pen.extended = true;
            o.pen.style = int(r.u32(28));
            o.pen.width = std::abs(double(r.s32(32)));
            o.pen.color = c.ColorOf(r.u32(40));
            if (r.u32(36) == std::uint32_t(kBsNull))
                o.pen.style = (o.pen.style & ~0xF) | kPsNull;
            const std::size_t n = std::min<std::size_t>(r.u32(48), 64);
            for (std::size_t i = 0; i < n; ++i)
                o.pen.dashes.push_back(r.u32(52 + 4 * i));
            c.StoreObject(r.u32(8), std::move(o));
            break;
        }
        case EMR_CREATEBRUSHINDIRECT: {
            GdiObject o;
            o.kind = GdiObject::Brush;
            o.brush.style = int(r.u32(12));
            o.brush.color = c.ColorOf(r.u32(16));
            o.brush.hatch = int(r.u32(20));
            if (o.brush.style == kBsPattern || o.brush.style == kBsDibPattern || o.brush.style == kBsDibPatternPt)
                o.brush.style = kBsSolid; // the bitmap comes with the other brush records
            c.StoreObject(r.u32(8), std::move(o));
            break;
        }
        case EMR_CREATEMONOBRUSH:
        case EMR_CREATEDIBPATTERNBRUSHPT: {
            GdiObject o;
            o.kind = GdiObject::Brush;
            o.brush.style = kBsDibPatternPt;
            o.brush.pattern = Bitmap(c, r, 16, 24, r.u32(12), false);
            if (o.brush.pattern.isNull()) {
                o.brush.style = kBsSolid;
                o.brush.color = qRgb(128, 128, 128);
            }
            c.StoreObject(r.u32(8), std::move(o));
            break;
        }
        case EMR_EXTCREATEFONTINDIRECTW: {
            GdiObject o;
            o.kind = GdiObject::Font;
            o.font.height = r.s32(12);
            o.font.width = r.s32(16);
            o.font.escapement = r.s32(20);
            o.font.weight = r.s32(28);
            o.font.italic = r.u8(32);
            o.font.underline = r.u8(33);
            o.font.strikeOut = r.u8(34);
            o.font.charset = r.u8(35);
            o.font.pitchFamily = r.u8(39);
            o.font.face = FaceName16(r.sub(40, 64), 32);
            c.StoreObject(r.u32(8), std::move(o));
            break;
        }
        case EMR_CREATEPALETTE: {
            GdiObject o;
            o.kind = GdiObject::Palette;
            const std::size_t n = r.u16(14);
            for (std::size_t i = 0; i < n; ++i)
                o.palette << qRgb(r.u8(16 + 4 * i), r.u8(17 + 4 * i), r.u8(18 + 4 * i));
            c.StoreObject(r.u32(8), std::move(o));
            break;
        }
        case EMR_SETPALETTEENTRIES: {
            QVector<QRgb> entries;
            const std::size_t n = r.u32(16);
            for (std::size_t i = 0; i < n && 20 + 4 * i + 3 < r.size(); ++i)
                entries << qRgb(r.u8(20 + 4 * i), r.u8(21 + 4 * i), r.u8(22 + 4 * i));
            c.SetPaletteEntries(r.u32(12), entries);
            break;
        }
        case EMR_RESIZEPALETTE: c.ResizePalette(r.u32(12)); break;
        case EMR_CREATECOLORSPACE:
        case EMR_CREATECOLORSPACEW: {
            GdiObject o;
            o.kind = GdiObject::Other;
            c.StoreObject(r.u32(8), std::move(o));
            break;
        }
        case EMR_ANGLEARC:
            c.AngleArc(PointL(r, 8), r.u32(16), r.f32(20), r.f32(24));
            break;
        case EMR_ELLIPSE: c.Ellipse(RectL(r, 8)); break;
        case EMR_RECTANGLE: c.Rectangle(RectL(r, 8)); break;
        case EMR_ROUNDRECT: c.RoundRect(RectL(r, 8), SizeL(r, 24)); break;
        case EMR_ARC: c.Arc(Canvas::ArcKind::Arc, RectL(r, 8), PointL(r, 24), PointL(r, 32)); break;
        case EMR_CHORD: c.Arc(Canvas::ArcKind::Chord, RectL(r, 8), PointL(r, 24), PointL(r, 32)); break;
        case EMR_PIE: c.Arc(Canvas::ArcKind::Pie, RectL(r, 8), PointL(r, 24), PointL(r, 32)); break;
        case EMR_ARCTO: c.Arc(Canvas::ArcKind::ArcTo, RectL(r, 8), PointL(r, 24), PointL(r, 32)); break;
        case EMR_LINETO: c.LineTo(PointL(r, 8)); break;
        case EMR_SETARCDIRECTION: c.SetArcDirection(int(r.u32(8))); break;
        case EMR_SETMITERLIMIT: {
            // Written as an integer by the format, as a float by GDI itself.
            const std::uint32_t v = r.u32(8);
            c.SetMiterLimit(v < 0x10000 ? double(v) : double(r.f32(8)));
            break;
        }
        case EMR_BEGINPATH: c.BeginPath(); break;
        case EMR_ENDPATH: c.EndPath(); break;
        case EMR_CLOSEFIGURE: c.CloseFigure(); break;
        case EMR_FILLPATH: c.FillPath(); break;
        case EMR_STROKEANDFILLPATH: c.StrokeAndFillPath(); break;
        case EMR_STROKEPATH: c.StrokePath(); break;
        case EMR_FLATTENPATH: c.FlattenPath(); break;
        case EMR_WIDENPATH: c.WidenPath(); break;
        case EMR_SELECTCLIPPATH: c.SelectClipPath(int(r.u32(8))); break;
        case EMR_ABORTPATH: c.AbortPath(); break;
        // Regions painted by FillRgn and its kin are in logical units; a clipping region
        // (EXTSELECTCLIPRGN) is in device units.
        case EMR_FILLRGN: {
            const QRegion region = RegionRects(c, r, 32, r.u32(24));
            if (!region.isEmpty())
                c.FillRegion(c.LogicalRegion(region), BrushFrom(c, r.u32(28)));
            break;
        }
        case EMR_FRAMERGN: {
            const QRegion region = RegionRects(c, r, 40, r.u32(24));
            if (!region.isEmpty())
                c.FrameRegion(region, true, BrushFrom(c, r.u32(28)), SizeL(r, 32));
            break;
        }
        case EMR_INVERTRGN:
        case EMR_PAINTRGN: {
            const QRegion region = RegionRects(c, r, 28, r.u32(24));
            if (region.isEmpty())
                break;
            if (rec.type == EMR_INVERTRGN)
                c.InvertRegion(c.LogicalRegion(region));
            else
                c.FillRegion(c.LogicalRegion(region), c.CurrentBrush());
            break;
        }
        case EMR_EXTSELECTCLIPRGN: {
            const std::uint32_t cb = r.u32(8);
            const int mode = int(r.u32(12));
            if (cb == 0) {
                if (mode == kRgnCopy)
                    c.ResetClip();
                break;
            }
            c.SelectClipRegion(c.DeviceRegionRects(RegionRects(c, r, 16, cb)), mode);
            break;
        }
        case EMR_BITBLT:
        case EMR_STRETCHBLT: {
            const QRectF dest(PointL(r, 24), SizeL(r, 32));
            const std::uint32_t rop = r.u32(40);
            if (r.u32(88) == 0) {
                c.PatBlt(dest, rop);
                break;
            }
            const QImage img = Bitmap(c, r, 84, 92, r.u32(80), false);
            QRectF src = SourceRect(r, 44, rec.type == EMR_STRETCHBLT ? SizeL(r, 100) : dest.size(), 52);
            if (rec.type == EMR_BITBLT)
                src = BlitSource(src.topLeft(), src.size(), img.size());
            c.DrawImage(dest, img, src, rop);
            break;
        }
        case EMR_ALPHABLEND: {
            // AlphaBlend: the blend function sits where the raster operation would.
            const QRectF dest(PointL(r, 24), SizeL(r, 32));
            const std::uint32_t blend = r.u32(40);
            const double constant = ((blend >> 16) & 0xFF) / 255.0;
            const bool perPixel = (blend >> 24) & 0x01;
            QImage img = Bitmap(c, r, 84, 92, r.u32(80), perPixel);
            if (perPixel && !img.isNull())
                img = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            c.DrawImage(dest, img, SourceRect(r, 44, SizeL(r, 100), 52), kSrcCopy, constant);
            break;
        }
        case EMR_TRANSPARENTBLT: {
            // TransparentBlt: one colour of the source is left out.
            const QRectF dest(PointL(r, 24), SizeL(r, 32));
            QImage img = Bitmap(c, r, 84, 92, r.u32(80), false);
            if (!img.isNull()) {
                const QRgb key = c.ColorOf(r.u32(40)) & 0xFFFFFF;
                img = img.convertToFormat(QImage::Format_ARGB32);
                for (int y = 0; y < img.height(); ++y) {
                    QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
                    for (int x = 0; x < img.width(); ++x)
                        if ((line[x] & 0xFFFFFF) == key)
                            line[x] = 0;
                }
            }
            c.DrawImage(dest, img, SourceRect(r, 44, SizeL(r, 100), 52), kSrcCopy);
            break;
        }
        case EMR_MASKBLT: {
            // MaskBlt: the source where the mask is set, the destination elsewhere.
            const QRectF dest(PointL(r, 24), SizeL(r, 32));
            QImage img = Bitmap(c, r, 84, 92, r.u32(80), false);
            const QImage mask = Bitmap(c, r, 112, 120, r.u32(108), false);
            if (img.isNull())
                break;
            if (!mask.isNull())
                img = Masked(img, mask, QPoint(r.s32(100), r.s32(104)));
            const QRectF src = SourceRect(r, 44, dest.size(), 52);
            c.DrawImage(dest, img, BlitSource(src.topLeft(), src.size(), img.size()), kSrcCopy);
            break;
        }
        case EMR_PLGBLT: {
            QImage img = Bitmap(c, r, 96, 104, r.u32(92), false);
            const QImage mask = Bitmap(c, r, 124, 132, r.u32(120), false);
            if (!img.isNull() && !mask.isNull())
                img = Masked(img, mask, QPoint(r.s32(112), r.s32(116)));
            const QPointF corners[3] = {PointL(r, 24), PointL(r, 32), PointL(r, 40)};
            c.DrawImageOnto(corners, img, QRectF(PointL(r, 48), SizeL(r, 56)));
            break;
        }
        case EMR_SETDIBITSTODEVICE: {
            const std::uint32_t scans = r.u32(72), startScan = r.u32(68);
            DibHeader h;
            const QImage band = Bitmap(c, r, 48, 56, r.u32(64), false, &h, int(std::min<std::uint32_t>(scans, 0x7FFFFFFF)));
            if (band.isNull())
                break;
            const QSizeF size = SizeL(r, 40);
            const QPointF src = PointL(r, 32);
            const double bandTop = h.topDown ? double(startScan) : double(h.height) - startScan - band.height();
            const QSizeF srcSize = BlitSource(QPointF(src.x(), 0), size, QSize(h.width, h.height)).size();
            const double srcTop = h.topDown ? src.y() : h.height - src.y() - srcSize.height();
            c.DrawImage(QRectF(PointL(r, 24), size), band, QRectF(QPointF(src.x(), srcTop - bandTop), srcSize), kSrcCopy);
            break;
        }
        case EMR_STRETCHDIBITS: {
            const QRectF dest(PointL(r, 24), SizeL(r, 72));
            const std::uint32_t rop = r.u32(68);
            DibHeader h;
            const QImage img = Bitmap(c, r, 48, 56, r.u32(64), false, &h);
            if (img.isNull()) {
                if (!RopUsesSource(rop))
                    c.PatBlt(dest, rop);
                break;
            }
            const QSizeF srcSize = SizeL(r, 40);
            QPointF src = PointL(r, 32);
            // The source origin of a bottom-up DIB is its lower-left corner.
            if (!h.topDown)
                src.setY(h.height - src.y() - srcSize.height());
            c.DrawImage(dest, img, QRectF(src, srcSize), rop);
            break;
        }
        case EMR_EXTTEXTOUTA: Text(c, r, 36, false); break;
        case EMR_EXTTEXTOUTW: Text(c, r, 36, true); break;
        case EMR_POLYTEXTOUTA:
        case EMR_POLYTEXTOUTW: {
            const std::size_t n = r.u32(36);
            for (std::size_t i = 0; i < n && 40 + 40 * i < r.size(); ++i)
                Text(c, r, 40 + 40 * i, rec.type == EMR_POLYTEXTOUTW);
            break;
        }
        case EMR_SMALLTEXTOUT: {
            const QPointF ref = PointL(r, 8);
            const std::size_t chars = r.u32(16);
            const int options = int(r.u32(20));
            const std::size_t at = (options & 0x100) ? 36 : 52;
            const GdiFont& f = c.CurrentFont();
            QString s;
            if (options & 0x200) {
                bool oneToOne = true;
                s = DecodeAnsi(r.sub(at, chars), f.charset, f.face, &oneToOne);
            } else {
                s = DecodeUtf16(r.sub(at, 2 * chars), chars, f.face);
            }
            const QRectF rect = RectL(r, 36);
            const bool useRect = !(options & 0x100) && (options & (kEtoOpaque | kEtoClipped));
            c.TextOut(ref, s, {}, {}, options, useRect ? &rect : nullptr, !(options & kEtoGlyphIndex));
            break;
        }
        case EMR_GRADIENTFILL: {
            const std::size_t vertices = r.u32(24), objects = r.u32(28);
            const std::uint32_t mode = r.u32(32);
            auto vertex = [&](std::size_t i, QPointF* p, QRgb* col) {
                if (i >= vertices)
                    return false;
                const std::size_t o = 36 + 16 * i;
                *p = PointL(r, o);
                *col = qRgb(r.u16(o + 8) >> 8, r.u16(o + 10) >> 8, r.u16(o + 12) >> 8);
                return true;
            };
            const std::size_t objAt = 36 + 16 * vertices;
            for (std::size_t k = 0; k < objects; ++k) {
                if (mode == 2) {
                    QPointF p[3];
                    QRgb col[3];
                    const std::size_t o = objAt + 12 * k;
                    if (vertex(r.u32(o), &p[0], &col[0]) && vertex(r.u32(o + 4), &p[1], &col[1])
                        && vertex(r.u32(o + 8), &p[2], &col[2]))
                        c.GradientTriangle(p, col);
                } else if (mode <= 1) {
                    QPointF a, b;
                    QRgb ca, cb;
                    const std::size_t o = objAt + 8 * k;
                    if (vertex(r.u32(o), &a, &ca) && vertex(r.u32(o + 4), &b, &cb))
                        c.GradientRect(QRectF(a, b), ca, cb, mode == 1);
                }
            }
            break;
        }
        default:
            break; // comments (EMF+ included), colour management, escapes, flood fills
        }
    }
}

} // namespace metafile
