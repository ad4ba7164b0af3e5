// Bitmaps, pattern blits, gradients and region fills.
#include "graphics/formats/MetafileGdi.h"
#include "graphics/formats/MetafileGdiSupport.h"
#include <QLinearGradient>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPathStroker>
#include <algorithm>
#include <cmath>

namespace metafile {

void Canvas::PatBlt(const QRectF& dest, std::uint32_t rop)
{
    QPainterPath p;
    p.addRect(dest.normalized());
    const QRectF out = Full().map(p).boundingRect();
    if (measuring_ && rop == 0x00AA0029)
        return; // the destination itself adds nothing to the size
    if (!Reach(out))
        return;
    ApplyClip();
    ResetCompositing();
    painter_->setTransform(Full() * base_);
    painter_->setPen(Qt::NoPen);
    const bool raster = painter_->paintEngine() && painter_->paintEngine()->type() == QPaintEngine::Raster;
    switch (rop) {
    case 0x00000042: // BLACKNESS
        painter_->fillPath(p, Qt::black);
        return;
    case 0x00FF0062: // WHITENESS
        painter_->fillPath(p, Qt::white);
        return;
    case 0x00550009: // DSTINVERT
        if (raster) {
            painter_->setCompositionMode(QPainter::RasterOp_NotDestination);
            painter_->fillPath(p, Qt::black);
        }
        return;
    case 0x00AA0029: // the destination itself
        return;
    case 0x005A0049: // PATINVERT
        if (raster)
            painter_->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        break;
    default:
        if (!RopUsesPattern(rop))
            return;
        break;
    }
    const QBrush brush = MakeBrush(state().brush);
    if (brush.style() == Qt::NoBrush)
        return;
    painter_->setBackgroundMode(state().bkMode == kOpaque ? Qt::OpaqueMode : Qt::TransparentMode);
    painter_->setBackground(QColor(state().bkColor));
    painter_->fillPath(p, brush);
}

void Canvas::DrawImage(const QRectF& dest, const QImage& image, const QRectF& src, std::uint32_t rop, double opacity)
{
    if (!RopUsesSource(rop)) {
        PatBlt(dest, rop);
        return;
    }
    if (image.isNull() || src.width() == 0 || src.height() == 0 || !FiniteRect(src) || !FiniteRect(dest))
        return;
    const QRectF visible = src.normalized().intersected(QRectF(image.rect()));
    if (visible.isEmpty())
        return;
    const double sx = dest.width() / src.width(), sy = dest.height() / src.height();
    const QTransform m(sx, 0, 0, sy, dest.x() - src.x() * sx, dest.y() - src.y() * sy);
    const QTransform mt = m * Full();
    const QRectF out = mt.mapRect(visible);
    // A transform that is not finite gives an output box beyond the limits.
    if (!Reach(out) || !FiniteTransform(mt))
        return;
    ApplyClip();
    ResetCompositing();
    const bool raster = painter_->paintEngine() && painter_->paintEngine()->type() == QPaintEngine::Raster;
    QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
    switch (rop) {
    case 0x00EE0086: mode = QPainter::RasterOp_SourceOrDestination; break;      // SRCPAINT
    case 0x008800C6: mode = QPainter::RasterOp_SourceAndDestination; break;     // SRCAND
    case 0x00660046: mode = QPainter::RasterOp_SourceXorDestination; break;     // SRCINVERT
    case 0x00440328: mode = QPainter::RasterOp_SourceAndNotDestination; break;  // SRCERASE
    case 0x00330008: mode = QPainter::RasterOp_NotSource; break;                // NOTSRCCOPY
    case 0x001100A6: mode = QPainter::RasterOp_NotSourceAndNotDestination; break; // NOTSRCERASE
    case 0x00BB0226: mode = QPainter::RasterOp_NotSourceOrDestination; break;   // MERGEPAINT
    default: break;
    }
    if (raster)
        painter_->setCompositionMode(mode);
    painter_->setOpacity(std::clamp(opacity, 0.0, 1.0));
    painter_->setRenderHint(QPainter::SmoothPixmapTransform, state().stretchMode == kStretchHalftone);
    painter_->setTransform(mt * base_);
    painter_->drawImage(visible, image, visible);
    painter_->setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter_->setOpacity(1.0);
}

void Canvas::DrawImageOnto(const QPointF corners[3], const QImage& image, const QRectF& src)
{
    if (image.isNull() || src.width() == 0 || src.height() == 0)
        return;
    // The affine map taking src's top-left, top-right and bottom-left corners onto corners.
    const QPointF a = corners[0], b = corners[1], c = corners[2];
    const double m11 = (b.x() - a.x()) / src.width(), m12 = (b.y() - a.y()) / src.width();
    const double m21 = (c.x() - a.x()) / src.height(), m22 = (c.y() - a.y()) / src.height();
    const QTransform m = QTransform::fromTranslate(-src.x(), -src.y()) * QTransform(m11, m12, m21, m22, a.x(), a.y());
    const QTransform mt = m * Full();
    const QRectF visible = src.normalized().intersected(QRectF(image.rect()));
    if (visible.isEmpty() || !FiniteTransform(mt))
        return;
    const QRectF out = mt.mapRect(visible);
    if (!Reach(out))
        return;
    ApplyClip();
    ResetCompositing();
    painter_->setTransform(mt * base_);
    painter_->drawImage(visible, image, visible);
}

void Canvas::GradientRect(const QRectF& r, QRgb c0, QRgb c1, bool vertical)
{
    QPainterPath p;
    p.addRect(r.normalized());
    const QRectF out = Full().map(p).boundingRect();
    if (!measuring_ && WithinLimits(out))
        budget_.Fill(out, WorkCost::kGradientPixel);
    if (!Reach(out))
        return;
    QLinearGradient g(r.topLeft(), vertical ? r.bottomLeft() : r.topRight());
    g.setColorAt(0, QColor(c0));
    g.setColorAt(1, QColor(c1));
    ApplyClip();
    ResetCompositing();
    painter_->setTransform(Full() * base_);
    painter_->fillPath(p, QBrush(g));
}

void Canvas::GradientTriangle(const QPointF pts[3], const QRgb colors[3])
{
    const QTransform& t = Full();
    const QPointF a = t.map(pts[0]), b = t.map(pts[1]), c = t.map(pts[2]);
    QPolygonF tri;
    tri << a << b << c;
    const QRectF out = tri.boundingRect();
    if (!measuring_ && WithinLimits(out))
        budget_.Fill(out, WorkCost::kShadedPixel);
    if (!Reach(out))
        return;
    const QRect area = out.toAlignedRect().intersected(budget_.Visible().toAlignedRect());
    const double det = (b.y() - c.y()) * (a.x() - c.x()) + (c.x() - b.x()) * (a.y() - c.y());
    if (area.isEmpty() || std::fabs(det) < 1e-9)
        return;
    ApplyClip();
    ResetCompositing();
    painter_->setTransform(base_);
    if (std::int64_t(area.width()) * area.height() > 16LL * 1024 * 1024) {
        // Too large to shade pixel by pixel: the mean colour.
        const int r = (qRed(colors[0]) + qRed(colors[1]) + qRed(colors[2])) / 3;
        const int g = (qGreen(colors[0]) + qGreen(colors[1]) + qGreen(colors[2])) / 3;
        const int bl = (qBlue(colors[0]) + qBlue(colors[1]) + qBlue(colors[2])) / 3;
        painter_->setPen(Qt::NoPen);
        painter_->setBrush(QColor(r, g, bl));
        painter_->drawPolygon(tri);
        return;
    }
    QImage img(area.size(), QImage::Format_ARGB32);
    if (img.isNull())
        return;
    for (int y = 0; y < area.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        const double py = area.top() + y + 0.5;
        for (int x = 0; x < area.width(); ++x) {
            const double px = area.left() + x + 0.5;
            const double w0 = ((b.y() - c.y()) * (px - c.x()) + (c.x() - b.x()) * (py - c.y())) / det;
            const double w1 = ((c.y() - a.y()) * (px - c.x()) + (a.x() - c.x()) * (py - c.y())) / det;
            const double w2 = 1 - w0 - w1;
            if (w0 < -1e-9 || w1 < -1e-9 || w2 < -1e-9) {
                line[x] = 0;
                continue;
            }
            auto mix = [&](int (*ch)(QRgb)) {
                return std::clamp(int(std::lround(w0 * ch(colors[0]) + w1 * ch(colors[1]) + w2 * ch(colors[2]))), 0, 255);
            };
            line[x] = qRgba(mix(qRed), mix(qGreen), mix(qBlue), 255);
        }
    }
    painter_->drawImage(area.topLeft(), img);
}

void Canvas::FillRegion(const QPainterPath& outPath, const GdiBrush& brush)
{
    if (!measuring_)
        ChargeEdges(outPath);
    if (!Reach(outPath.boundingRect()) || !Prepare(true, false, &brush, true))
        return;
    painter_->drawPath(outPath);
}

void Canvas::FrameRegion(const QRegion& region, bool logical, const GdiBrush& brush, QSizeF stroke)
{
    const QPainterPath outline = logical ? LogicalRegion(region) : DeviceRegion(region);
    if (measuring_) {
        Measure(outline.boundingRect());
        return;
    }
    // Stroking and cutting the outline cost in proportion to its elements.
    budget_.Elements(3.0 * outline.elementCount());
    if (!painter_) {
        Reach(outline.boundingRect());
        return;
    }
    const QTransform& t = logical ? Full() : dc_.DeviceToOut();
    const double w = std::max(1.0, std::fabs(stroke.width() * std::hypot(t.m11(), t.m12())));
    const double h = std::max(1.0, std::fabs(stroke.height() * std::hypot(t.m21(), t.m22())));
    QPainterPathStroker stroker;
    stroker.setWidth(std::min(2 * std::max(w, h), 1.0e4));
    stroker.setJoinStyle(Qt::MiterJoin);
    const QPainterPath border = stroker.createStroke(outline).intersected(outline);
    FillRegion(border, brush);
}

void Canvas::InvertRegion(const QPainterPath& outPath)
{
    if (!measuring_)
        ChargeEdges(outPath);
    if (!Reach(outPath.boundingRect()))
        return;
    ApplyClip();
    ResetCompositing();
    if (painter_->paintEngine() && painter_->paintEngine()->type() == QPaintEngine::Raster) {
        painter_->setTransform(base_);
        painter_->setCompositionMode(QPainter::RasterOp_NotDestination);
        painter_->fillPath(outPath, Qt::black);
        painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
}

} // namespace metafile
