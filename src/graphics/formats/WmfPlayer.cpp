// WMF records onto the canvas. Every read is bounded by its record; the reader has
// already refused records whose sizes and counts do not fit.
#include "graphics/formats/MetafileDib.h"
#include "graphics/formats/MetafileGdi.h"
#include "graphics/formats/MetafilePlayer.h"
#include "graphics/formats/MetafileText.h"
#include "graphics/formats/WmfInternal.h"
#include <cmath>

namespace metafile {
namespace {

QPointF Pt(View p, std::size_t o) { return QPointF(p.s16(o), p.s16(o + 2)); }   // x, y
QPointF PtYX(View p, std::size_t o) { return QPointF(p.s16(o + 2), p.s16(o)); } // y, x
QSizeF SizeYX(View p, std::size_t o) { return QSizeF(p.s16(o + 2), p.s16(o)); }

// Bottom, right, top, left: the order of WMF rectangle parameters.
QRectF RectBRTL(View p, std::size_t o)
{
    const double b = p.s16(o), r = p.s16(o + 2), t = p.s16(o + 4), l = p.s16(o + 6);
    return QRectF(QPointF(l, t), QPointF(r, b));
}

QPolygonF Points(View p, std::size_t o, std::size_t n)
{
    QPolygonF pts;
    n = std::min(n, p.size() > o ? (p.size() - o) / 4 : 0);
    pts.reserve(qsizetype(n));
    for (std::size_t i = 0; i < n; ++i)
        pts << Pt(p, o + 4 * i);
    return pts;
}

QVector<QRgb> PaletteEntries(View p, std::size_t o, std::size_t n)
{
    QVector<QRgb> out;
    n = std::min(n, p.size() > o ? (p.size() - o) / 4 : 0);
    out.reserve(qsizetype(n));
    for (std::size_t i = 0; i < n; ++i)
        out << qRgb(p.u8(o + 4 * i), p.u8(o + 4 * i + 1), p.u8(o + 4 * i + 2));
    return out;
}

void Text(Canvas& c, QPointF ref, View bytes, View dx, int options, const QRectF* rect)
{
    const GdiFont& f = c.CurrentFont();
    bool oneToOne = true;
    const QString s = DecodeAnsi(bytes, f.charset, f.face, &oneToOne);
    std::vector<double> adv;
    if (oneToOne && dx.size() >= 2 * bytes.size() && !bytes.empty()) {
        adv.resize(bytes.size());
        for (std::size_t i = 0; i < bytes.size(); ++i)
            adv[i] = dx.s16(2 * i);
    }
    c.TextOut(ref, s, adv, {}, options, rect);
}

// The bitmap decoders, each charged to the playback's budget before it runs.
QImage PackedDib(Canvas& c, View dib, unsigned usage)
{
    DibHeader h;
    if (ParseDibHeader(dib, h, nullptr) == DibStatus::Ok)
        c.ChargeBitmap(h.width, h.height);
    return DecodePackedDib(dib, usage, c.Palette());
}

QImage Bitmap16(Canvas& c, View p, std::size_t headerAt, std::size_t bitsAt)
{
    c.ChargeBitmap(p.s16(headerAt + 2), p.s16(headerAt + 4));
    return DecodeBitmap16(p, headerAt, bitsAt, qRgb(0, 0, 0), qRgb(255, 255, 255));
}

void Blit(Canvas& c, const QRectF& dest, const QImage& img, const QRectF& src, std::uint32_t rop)
{
    if (img.isNull()) {
        if (!RopUsesSource(rop))
            c.PatBlt(dest, rop);
        return;
    }
    c.DrawImage(dest, img, src, rop);
}

} // namespace

void PlayWmfRecords(const Data& data, Canvas& c)
{
    const View all(data.bytes.constData(), std::size_t(data.bytes.size()));
    for (const Record& r : data.records) {
        const View p = all.sub(r.offset + 6, r.size - 6);
        switch (r.type) {
        case kWmfSetBkMode: c.SetBkMode(p.u16(0)); break;
        case kWmfSetMapMode: c.SetMapMode(p.u16(0)); break;
        case kWmfSetRop2: c.SetRop2(p.u16(0)); break;
        case kWmfSetPolyFillMode: c.SetPolyFillMode(p.u16(0)); break;
        case kWmfSetStretchBltMode: c.SetStretchMode(p.u16(0)); break;
        case kWmfSetTextCharExtra: c.SetTextCharExtra(p.s16(0)); break;
        case kWmfSetTextAlign: c.SetTextAlign(p.u16(0)); break;
        case kWmfSetBkColor: c.SetBkColor(p.u32(0)); break;
        case kWmfSetTextColor: c.SetTextColor(p.u32(0)); break;
        case kWmfSetWindowOrg: c.SetWindowOrg(PtYX(p, 0)); break;
        case kWmfSetWindowExt: c.SetWindowExt(SizeYX(p, 0)); break;
        case kWmfSetViewportOrg: c.SetViewportOrg(PtYX(p, 0)); break;
        case kWmfSetViewportExt: c.SetViewportExt(SizeYX(p, 0)); break;
        case kWmfOffsetWindowOrg: c.OffsetWindowOrg(PtYX(p, 0)); break;
        case kWmfOffsetViewportOrg: c.OffsetViewportOrg(PtYX(p, 0)); break;
        case kWmfScaleWindowExt: c.ScaleWindowExt(p.s16(6), p.s16(4), p.s16(2), p.s16(0)); break;
        case kWmfScaleViewportExt: c.ScaleViewportExt(p.s16(6), p.s16(4), p.s16(2), p.s16(0)); break;
        case kWmfSaveDc: c.SaveDc(); break;
        case kWmfRestoreDc: c.RestoreDc(p.s16(0)); break;
        case kWmfMoveTo: c.MoveTo(PtYX(p, 0)); break;
        case kWmfLineTo: c.LineTo(PtYX(p, 0)); break;
        case kWmfPolygon: c.Polygon(Points(p, 2, p.u16(0))); break;
        case kWmfPolyline: c.Polyline(Points(p, 2, p.u16(0))); break;
        case kWmfPolyPolygon: {
            const std::size_t n = p.u16(0);
            std::vector<QPolygonF> polys;
            std::size_t o = 2 + 2 * n;
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t count = p.u16(2 + 2 * i);
                polys.push_back(Points(p, o, count));
                o += 4 * count;
            }
            c.PolyPolygon(polys);
            break;
        }
        case kWmfRectangle: c.Rectangle(RectBRTL(p, 0)); break;
        case kWmfEllipse: c.Ellipse(RectBRTL(p, 0)); break;
        case kWmfRoundRect: c.RoundRect(RectBRTL(p, 4), SizeYX(p, 0)); break;
        case kWmfArc:
        case kWmfPie:
        case kWmfChord: {
            const Canvas::ArcKind kind = r.type == kWmfArc ? Canvas::ArcKind::Arc
                                         : r.type == kWmfPie ? Canvas::ArcKind::Pie : Canvas::ArcKind::Chord;
            c.Arc(kind, RectBRTL(p, 8), PtYX(p, 4), PtYX(p, 0));
            break;
        }
        case kWmfSetPixel: c.SetPixel(PtYX(p, 4), p.u32(0)); break;
        case kWmfTextOut: {
            const std::size_t len = std::size_t(std::max<int>(0, p.s16(0)));
            const std::size_t padded = (len + 1) & ~std::size_t(1);
            const std::size_t at = p.has(2 + padded, 4) ? 2 + padded : 2 + len;
            Text(c, PtYX(p, at), p.sub(2, len), View(), 0, nullptr);
            break;
        }
        case kWmfExtTextOut: {
            const QPointF ref = PtYX(p, 0);
            const std::size_t len = std::size_t(std::max<int>(0, p.s16(4)));
            const int opts = p.u16(6);
            std::size_t o = 8;
            QRectF rect;
            bool hasRect = false;
            if ((opts & (kEtoOpaque | kEtoClipped)) && p.has(8, 8 + len)) {
                rect = QRectF(QPointF(p.s16(8), p.s16(10)), QPointF(p.s16(12), p.s16(14)));
                hasRect = true;
                o = 16;
            }
            const std::size_t dxAt = o + ((len + 1) & ~std::size_t(1));
            Text(c, ref, p.sub(o, len), p.from(dxAt), opts, hasRect ? &rect : nullptr);
            break;
        }
        case kWmfSelectObject: c.SelectObject(p.u16(0)); break;
        case kWmfSelectPalette: c.SelectObject(p.u16(0)); break;
        case kWmfDeleteObject: c.DeleteObject(p.u16(0)); break;
        case kWmfSelectClipRegion: {
            GdiObject* o = c.Object(p.u16(0));
            if (o && o->kind == GdiObject::Region)
                c.SelectObject(p.u16(0));
            else
                c.ResetClip();
            break;
        }
        case kWmfCreatePenIndirect:
        case kWmfCreateBrushIndirect:
        case kWmfCreateFontIndirect:
        case kWmfCreatePalette:
        case kWmfCreatePatternBrush:
        case kWmfDibCreatePatternBrush:
        case kWmfCreateRegion: {
            if (r.type == kWmfCreateRegion && !WmfRegionValid(p))
                break;
            const int slot = c.FreeSlot();
            if (slot < 0)
                break;
            GdiObject o;
            if (r.type == kWmfCreatePenIndirect) {
                o.kind = GdiObject::Pen;
                o.pen.style = p.u16(0);
                o.pen.width = std::abs(p.s16(2));
                o.pen.color = c.ColorOf(p.u32(6));
            } else if (r.type == kWmfCreateBrushIndirect) {
                o.kind = GdiObject::Brush;
                o.brush.style = p.u16(0);
                o.brush.color = c.ColorOf(p.u32(2));
                o.brush.hatch = p.u16(6);
                if (o.brush.style == kBsPattern || o.brush.style == kBsDibPattern || o.brush.style == kBsDibPatternPt)
                    o.brush.style = kBsSolid; // no bitmap comes with this record
            } else if (r.type == kWmfCreateFontIndirect) {
                o.kind = GdiObject::Font;
                o.font.height = p.s16(0);
                o.font.width = p.s16(2);
                o.font.escapement = p.s16(4);
                o.font.weight = p.s16(8);
                o.font.italic = p.u8(10);
                o.font.underline = p.u8(11);
                o.font.strikeOut = p.u8(12);
                o.font.charset = p.u8(13);
                o.font.pitchFamily = p.u8(17);
                o.font.face = FaceName8(p.from(18), 32);
            } else if (r.type == kWmfCreatePalette) {
                o.kind = GdiObject::Palette;
                o.palette = PaletteEntries(p, 4, p.u16(2));
            } else if (r.type == kWmfCreatePatternBrush) {
                o.kind = GdiObject::Brush;
                o.brush.style = kBsPattern;
                o.brush.pattern = Bitmap16(c, p, 0, 32);
                if (o.brush.pattern.isNull())
                    o.brush.style = kBsSolid, o.brush.color = qRgb(128, 128, 128);
            } else if (r.type == kWmfDibCreatePatternBrush) {
                o.kind = GdiObject::Brush;
                o.brush.style = kBsDibPattern;
                o.brush.pattern = WmfPatternIsBitmap16(p)
                                      ? Bitmap16(c, p, 4, 14)
                                      : PackedDib(c, p.from(4), p.u16(2) == 1 ? kDibPalColors : kDibRgbColors);
                if (o.brush.pattern.isNull())
                    o.brush.style = kBsSolid, o.brush.color = qRgb(128, 128, 128);
            } else {
                o.kind = GdiObject::Region;
                c.Budget().RegionRects(double(p.size()) / 4); // at most one rectangle per two coordinates
                o.region = ParseWmfRegion(p);
            }
            c.StoreObject(std::uint32_t(slot), std::move(o));
            break;
        }
        case kWmfResizePalette: c.ResizePalette(p.u16(0)); break;
        case kWmfSetPalEntries:
        case kWmfAnimatePalette:
            c.SetPaletteEntries(p.u16(0), PaletteEntries(p, 4, p.u16(2)));
            break;
        case kWmfExcludeClipRect: c.ExcludeClipRect(RectBRTL(p, 0)); break;
        case kWmfIntersectClipRect: c.IntersectClipRect(RectBRTL(p, 0)); break;
        case kWmfOffsetClipRgn: c.OffsetClip(PtYX(p, 0)); break;
        case kWmfFillRegion:
        case kWmfFrameRegion:
        case kWmfPaintRegion:
        case kWmfInvertRegion: {
            const GdiObject* rg = c.Object(p.u16(0));
            if (!rg || rg->kind != GdiObject::Region || rg->region.isEmpty())
                break;
            const QRegion region = rg->region;
            if (r.type == kWmfInvertRegion) {
                c.InvertRegion(c.LogicalRegion(region));
            } else if (r.type == kWmfPaintRegion) {
                c.FillRegion(c.LogicalRegion(region), c.CurrentBrush());
            } else {
                const GdiObject* br = c.Object(p.u16(2));
                if (!br || br->kind != GdiObject::Brush)
                    break;
                const GdiBrush brush = br->brush;
                if (r.type == kWmfFillRegion)
                    c.FillRegion(c.LogicalRegion(region), brush);
                else
                    c.FrameRegion(region, true, brush, SizeYX(p, 4));
            }
            break;
        }
        case kWmfPatBlt:
            c.PatBlt(QRectF(PtYX(p, 8), SizeYX(p, 4)), p.u32(0));
            break;
        case kWmfBitBlt:
        case kWmfDibBitBlt: {
            const std::uint32_t rop = p.u32(0);
            if (!WmfHasBitmap(r.type, r.size)) {
                c.PatBlt(QRectF(PtYX(p, 14), SizeYX(p, 10)), rop);
                break;
            }
            const QPointF src = PtYX(p, 4);
            const QSizeF size = SizeYX(p, 8);
            const QImage img = r.type == kWmfBitBlt ? Bitmap16(c, p, 16, 26)
                                                    : PackedDib(c, p.from(16), kDibRgbColors);
            Blit(c, QRectF(PtYX(p, 12), size), img, BlitSource(src, size, img.size()), rop);
            break;
        }
        case kWmfStretchBlt:
        case kWmfDibStretchBlt: {
            const std::uint32_t rop = p.u32(0);
            if (!WmfHasBitmap(r.type, r.size)) {
                c.PatBlt(QRectF(PtYX(p, 18), SizeYX(p, 14)), rop);
                break;
            }
            const QImage img = r.type == kWmfStretchBlt ? Bitmap16(c, p, 20, 30)
                                                        : PackedDib(c, p.from(20), kDibRgbColors);
            Blit(c, QRectF(PtYX(p, 16), SizeYX(p, 12)), img, QRectF(PtYX(p, 8), SizeYX(p, 4)), rop);
            break;
        }
        case kWmfStretchDib: {
            const std::uint32_t rop = p.u32(0);
            const unsigned usage = p.u16(4) == 1 ? kDibPalColors : kDibRgbColors;
            const QImage img = PackedDib(c, p.from(22), usage);
            const QSizeF srcSize = SizeYX(p, 6);
            QPointF src = PtYX(p, 10);
            // The source origin of a bottom-up DIB is its lower-left corner.
            DibHeader h;
            if (ParseDibHeader(p.from(22), h, nullptr) == DibStatus::Ok && !h.topDown)
                src.setY(h.height - src.y() - srcSize.height());
            Blit(c, QRectF(PtYX(p, 18), SizeYX(p, 14)), img, QRectF(src, srcSize), rop);
            break;
        }
        case kWmfSetDibToDev: {
            const unsigned usage = p.u16(0) == 1 ? kDibPalColors : kDibRgbColors;
            const int scans = p.u16(2);
            const int startScan = p.u16(4);
            const View dib = p.from(18);
            DibHeader h;
            if (ParseDibHeader(dib, h, nullptr) != DibStatus::Ok)
                break;
            c.ChargeBitmap(h.width, std::min(scans, h.height));
            const std::size_t start = PackedBitsOffset(dib, h, usage, std::min(scans, h.height));
            const QImage band = DecodeDib(h, DibColors(dib, h, usage, c.Palette()), dib.from(start), false,
                                          std::min(scans, h.height));
            if (band.isNull())
                break;
            // The band holds rows startScan.. of the bitmap counted from its bottom.
            const QSizeF size = SizeYX(p, 10);
            const QPointF src = PtYX(p, 6);
            const double bandTop = h.topDown ? startScan : h.height - startScan - band.height();
            const QSizeF srcSize = BlitSource(QPointF(src.x(), 0), size, QSize(h.width, h.height)).size();
            const double srcTop = h.topDown ? src.y() : h.height - src.y() - srcSize.height();
            c.DrawImage(QRectF(PtYX(p, 14), size), band, QRectF(QPointF(src.x(), srcTop - bandTop), srcSize), kSrcCopy);
            break;
        }
        default:
            break; // escapes, flood fills and settings with no visible effect
        }
    }
}

} // namespace metafile
