#include "graphics/formats/MetafileGdi.h"
#include "graphics/formats/MetafileGdiSupport.h"
#include <QPaintEngine>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace metafile {
namespace {

// Device space onto the target rectangle; a measuring canvas stays in device space.
QTransform DeviceToOut(const Data& data, const QRectF& target, bool measuring)
{
    const QRectF f = data.frame;
    if (measuring || !(f.width() > 0 && f.height() > 0 && target.width() > 0 && target.height() > 0))
        return QTransform();
    return QTransform::fromTranslate(-f.x(), -f.y())
           * QTransform::fromScale(target.width() / f.width(), target.height() / f.height())
           * QTransform::fromTranslate(target.x(), target.y());
}

QPainter::CompositionMode Rop2Mode(int rop2)
{
    switch (rop2) {
    case 2: return QPainter::RasterOp_NotSourceAndNotDestination;
    case 3: return QPainter::RasterOp_NotSourceAndDestination;
    case 4: return QPainter::RasterOp_NotSource;
    case 5: return QPainter::RasterOp_SourceAndNotDestination;
    case 6: return QPainter::RasterOp_NotDestination;
    case 7: return QPainter::RasterOp_SourceXorDestination;
    case 8: return QPainter::RasterOp_NotSourceOrNotDestination;
    case 9: return QPainter::RasterOp_SourceAndDestination;
    case 10: return QPainter::RasterOp_NotSourceXorDestination;
    case 12: return QPainter::RasterOp_NotSourceOrDestination;
    case 14: return QPainter::RasterOp_SourceOrNotDestination;
    case 15: return QPainter::RasterOp_SourceOrDestination;
    default: return QPainter::CompositionMode_SourceOver;
    }
}

} // namespace

Canvas::Canvas(const Data& data, QPainter* painter, const QRectF& target, bool costOnly)
    : data_(data), painter_(painter), target_(target), measuring_(painter == nullptr && !costOnly),
      dc_(data, DeviceToOut(data, target, measuring_)), clipper_(target, !measuring_, budget_),
      budget_(target), heldBytes_(std::size_t(std::max(0, data.objectCount)), 0)
{
    const QRectF f = data.frame;
    if (!measuring_ && f.width() > 0 && f.height() > 0 && target.width() > 0 && target.height() > 0 && data.width > 0)
        outPerNatural_ = target.width() / data.width;
    if (painter_) {
        painter_->save();
        base_ = painter_->worldTransform();
        QRectF visible = target_;
        bool invertible = false;
        const QTransform toTarget = base_.inverted(&invertible);
        if (invertible && painter_->device())
            visible = visible.intersected(toTarget.mapRect(QRectF(0, 0, painter_->device()->width(), painter_->device()->height())));
        budget_ = WorkBudget(visible);
        painter_->setRenderHint(QPainter::Antialiasing, false);
        painter_->setRenderHint(QPainter::TextAntialiasing, true);
        painter_->save(); // the level ApplyClip returns to
    }
}

Canvas::~Canvas()
{
    if (painter_) {
        painter_->restore();
        painter_->restore();
    }
}

// ---------------------------------------------------------------------------------------
// Device context

std::int64_t Canvas::HeldBytes(const GdiObject& object)
{
    return object.brush.pattern.sizeInBytes() + std::int64_t(object.region.rectCount()) * std::int64_t(sizeof(QRect))
           + std::int64_t(object.palette.size()) * 4;
}

void Canvas::StoreObject(std::uint32_t index, GdiObject object)
{
    if (index >= heldBytes_.size())
        return;
    if (!measuring_) {
        // A pattern is laid from the output's origin, so what lies beyond the visible part
        // of the output never shows: keep only that much of it.
        QImage& pattern = object.brush.pattern;
        const QRectF shown = base_.mapRect(budget_.Visible());
        const int w = int(std::clamp(std::ceil(shown.right()), 1.0, 65536.0));
        const int h = int(std::clamp(std::ceil(shown.bottom()), 1.0, 65536.0));
        if (!pattern.isNull() && (pattern.width() > w || pattern.height() > h))
            pattern = pattern.copy(0, 0, std::min(w, pattern.width()), std::min(h, pattern.height()));
    }
    const std::int64_t bytes = HeldBytes(object);
    budget_.Hold(bytes - heldBytes_[index]);
    heldBytes_[index] = bytes;
    dc_.StoreObject(index, std::move(object));
}

void Canvas::DeleteObject(std::uint32_t index)
{
    if (index < heldBytes_.size()) {
        budget_.Hold(-heldBytes_[index]);
        heldBytes_[index] = 0;
    }
    dc_.DeleteObject(index);
}

void Canvas::ChargeBitmap(std::int64_t width, std::int64_t height)
{
    // The sizing pass decodes bitmaps too, so it is charged as well.
    const double bytes = 4.0 * double(std::max<std::int64_t>(0, width)) * double(std::max<std::int64_t>(0, height));
    budget_.BitmapBytes(bytes);
    // The decoded bitmap is held while its record plays.
    if (budget_.Held() + bytes > double(WorkBudget::kMemory))
        WorkBudget::Refuse();
}

void Canvas::SelectObject(std::uint32_t index)
{
    const GdiObject* region = dc_.SelectObject(index);
    if (!region)
        return;
    bool ok = false;
    const QRegion out = LogicalRegionRects(region->region, &ok);
    if (ok)
        SelectClipRegion(out, kRgnCopy);
    else
        SelectClip(LogicalRegion(region->region), kRgnCopy);
}

void Canvas::RestoreDc(int which)
{
    if (dc_.RestoreDc(which))
        clipper_.Invalidate();
}

double Canvas::DeviceScale()
{
    const QTransform t = Full() * base_;
    const double sx = std::hypot(t.m11(), t.m12());
    const double sy = std::hypot(t.m21(), t.m22());
    // GDI widens pens by the x scale; an anisotropic mapping that squeezes x would
    // otherwise thin every line to nothing, so take the mean of both axes.
    return Finite(sx + sy) ? (sx + sy) / 2 : 0;
}

// ---------------------------------------------------------------------------------------
// Painter set-up

QPen Canvas::MakePen()
{
    const GdiPen& p = state().pen;
    const int kind = p.style & 0x0F;
    if (kind == kPsNull)
        return QPen(Qt::NoPen);
    QColor color(p.color);
    if (state().rop2 == 1)
        color = Qt::black;
    else if (state().rop2 == 16)
        color = Qt::white;
    const double scale = DeviceScale();
    double width = p.width * scale;
    if (!Finite(width) || width < 1)
        width = 1;
    width = std::min(width, 1.0e4); // Qt refuses pens of 32768 pixels and more
    QPen pen(color);
    pen.setCosmetic(true); // the width is already in output pixels
    pen.setWidthF(width);
    const bool geometric = p.extended && (p.style & 0x10000);
    const int cap = p.style & 0xF00, join = p.style & 0xF000;
    if (width <= 1.5 && !geometric) {
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
    } else {
        pen.setCapStyle(cap == 0x100 ? Qt::SquareCap : cap == 0x200 ? Qt::FlatCap : Qt::RoundCap);
        pen.setJoinStyle(join == 0x1000 ? Qt::BevelJoin : join == 0x2000 ? Qt::MiterJoin : Qt::RoundJoin);
        pen.setMiterLimit(state().miterLimit);
    }
    // Dashes: a plain pen wider than a pixel is drawn solid, as GDI does.
    if (kind >= kPsDash && kind <= kPsDashDotDot && (width <= 1.5 || p.extended)) {
        QVector<qreal> d;
        if (width <= 1.5) {
            switch (kind) {
            case kPsDash: d = {18, 6}; break;
            case kPsDot: d = {3, 3}; break;
            case kPsDashDot: d = {9, 6, 3, 6}; break;
            default: d = {9, 3, 3, 3, 3, 3}; break;
            }
            for (qreal& v : d)
                v /= width;
            pen.setDashPattern(d);
        } else {
            pen.setStyle(kind == kPsDash ? Qt::DashLine : kind == kPsDot ? Qt::DotLine
                         : kind == kPsDashDot ? Qt::DashDotLine : Qt::DashDotDotLine);
        }
    } else if (kind == kPsAlternate) {
        pen.setDashPattern(QVector<qreal>{1 / width, 1 / width});
    } else if (kind == kPsUserStyle && !p.dashes.isEmpty()) {
        QVector<qreal> d;
        const double unit = geometric ? scale : 1.0;
        for (double v : p.dashes)
            d.push_back(std::max(0.05, std::min(1.0e4, std::fabs(v) * unit / width)));
        if (d.size() % 2)
            d += d;
        pen.setDashPattern(d);
    }
    return pen;
}

QBrush Canvas::MakeBrush(const GdiBrush& b)
{
    QColor color(b.color);
    if (state().rop2 == 1)
        color = Qt::black;
    else if (state().rop2 == 16)
        color = Qt::white;
    switch (b.style) {
    case kBsNull:
        return QBrush(Qt::NoBrush);
    case kBsHatched: {
        static const Qt::BrushStyle hatches[] = {Qt::HorPattern, Qt::VerPattern, Qt::FDiagPattern,
                                                 Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
        if (b.hatch >= 0 && b.hatch < 6)
            return QBrush(color, hatches[b.hatch]);
        return QBrush(color);
    }
    case kBsPattern:
    case kBsDibPattern:
    case kBsDibPatternPt:
        if (!b.pattern.isNull() && state().rop2 != 1 && state().rop2 != 16) {
            QBrush brush(b.pattern);
            // Patterns are laid in output pixels, not stretched with the drawing.
            bool invertible = false;
            const QTransform inv = painter_ ? painter_->worldTransform().inverted(&invertible) : QTransform();
            if (invertible)
                brush.setTransform(inv);
            return brush;
        }
        return QBrush(color);
    default:
        return QBrush(color);
    }
}

void Canvas::ResetCompositing()
{
    painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter_->setOpacity(1.0);
    painter_->setBackgroundMode(Qt::TransparentMode);
}

bool Canvas::Prepare(bool fill, bool stroke, const GdiBrush* brushOverride, bool outputSpace)
{
    if (!painter_ || state().rop2 == 11)
        return false;
    ApplyClip();
    painter_->setTransform(outputSpace ? base_ : Full() * base_);
    const QPen pen = stroke ? MakePen() : QPen(Qt::NoPen);
    const QBrush brush = fill ? MakeBrush(brushOverride ? *brushOverride : state().brush) : QBrush(Qt::NoBrush);
    if (pen.style() == Qt::NoPen && brush.style() == Qt::NoBrush)
        return false;
    const bool raster = painter_->paintEngine() && painter_->paintEngine()->type() == QPaintEngine::Raster;
    painter_->setCompositionMode(raster ? Rop2Mode(state().rop2) : QPainter::CompositionMode_SourceOver);
    painter_->setOpacity(1.0);
    painter_->setPen(pen);
    painter_->setBrush(brush);
    painter_->setBackgroundMode(state().bkMode == kOpaque ? Qt::OpaqueMode : Qt::TransparentMode);
    painter_->setBackground(QColor(state().bkColor));
    return true;
}

bool Canvas::Reach(const QRectF& outRect, double margin)
{
    if (measuring_) {
        Measure(outRect, margin);
        return false;
    }
    if (!WithinLimits(outRect))
        return false;
    budget_.Fill(outRect);
    return painter_ != nullptr;
}

void Canvas::Measure(const QRectF& r, double margin)
{
    if (!FiniteRect(r))
        return;
    const QRectF m = r.normalized().adjusted(-margin, -margin, margin, margin);
    if (!WithinLimits(m))
        return;
    measured_ = measured_.isNull() ? m : measured_.united(m);
}

void Canvas::Draw(const QPainterPath& p, bool fill, bool stroke)
{
    if (inPath_) {
        AddToPath(p);
        return;
    }
    const QTransform& t = Full();
    if (measuring_) {
        Measure(t.map(p).boundingRect(), stroke && (state().pen.style & 0xF) != kPsNull ? state().pen.width * DeviceScale() / 2 : 0);
        return;
    }
    QPainterPath path = p;
    path.setFillRule(state().polyFillMode == kWinding ? Qt::WindingFill : Qt::OddEvenFill);
    const QRectF out = t.map(path.boundingRect()).boundingRect();
    if (!FiniteRect(out))
        return;
    ChargePath(path, t, out);
    if (!WithinLimits(out)) {
        // Far outside: cut the shape down in output space before it reaches the rasteriser.
        if (!fill || !painter_)
            return;
        budget_.Elements(path.elementCount());
        QPainterPath limit;
        limit.addRect(QRectF(-kCoordLimit / 2, -kCoordLimit / 2, kCoordLimit, kCoordLimit));
        const QPainterPath mapped = t.map(path).intersected(limit);
        if (!Prepare(true, false, nullptr, true))
            return;
        painter_->drawPath(mapped);
        return;
    }
    if (!Prepare(fill, stroke))
        return;
    // Very long dashed lines would be cut into millions of dashes.
    if (stroke && painter_->pen().style() != Qt::SolidLine && out.width() + out.height() > 2.0e5) {
        QPen solid = painter_->pen();
        solid.setStyle(Qt::SolidLine);
        painter_->setPen(solid);
    }
    painter_->drawPath(path);
}

void Canvas::DrawPolygonFast(const QPolygonF& pts, bool closed)
{
    if (pts.size() < 2)
        return;
    const auto general = [&] {
        QPainterPath p;
        p.addPolygon(pts);
        if (closed)
            p.closeSubpath();
        Draw(p, closed, true);
    };
    if (inPath_ || measuring_)
        return general();
    const QRectF out = Full().map(pts).boundingRect();
    if (!WithinLimits(out) || (out.width() + out.height() > 2.0e5 && (state().pen.style & 0xF) != kPsSolid))
        return general(); // the general path copes with both
    budget_.Fill(out);
    budget_.Edges(Full().map(pts));
    if (!Prepare(closed, true))
        return;
    if (closed)
        painter_->drawPolygon(pts, state().polyFillMode == kWinding ? Qt::WindingFill : Qt::OddEvenFill);
    else
        painter_->drawPolyline(pts);
}

void Canvas::ChargePath(const QPainterPath& path, const QTransform& t, const QRectF& out)
{
    budget_.Fill(out);
    ChargeEdges(path, t);
}

void Canvas::ChargeEdges(const QPainterPath& path, const QTransform& t)
{
    // Curves are flattened into many edges; a polygon of the elements stands for them.
    QPolygonF outline;
    outline.reserve(path.elementCount());
    for (int i = 0; i < path.elementCount(); ++i)
        outline << t.map(QPointF(path.elementAt(i)));
    budget_.Edges(outline);
}

void Canvas::AddToPath(const QPainterPath& logical)
{
    path_.addPath(Full().map(logical));
    pathOpen_ = false;
}

// ---------------------------------------------------------------------------------------
// Regions and clipping

QPainterPath Canvas::LogicalRegion(const QRegion& region) const
{
    return RegionPath(region, const_cast<Canvas*>(this)->Full());
}

QPainterPath Canvas::DeviceRegion(const QRegion& region) const
{
    return RegionPath(region, dc_.DeviceToOut());
}

QRegion Canvas::LogicalRegionRects(const QRegion& region, bool* ok)
{
    const QTransform& t = Full();
    *ok = AxisAligned(t);
    if (!*ok)
        return QRegion();
    return RegionRects(region, t);
}

QRegion Canvas::DeviceRegionRects(const QRegion& region) const
{
    return RegionRects(region, dc_.DeviceToOut());
}

void Canvas::SelectClip(const QPainterPath& outPath, int mode)
{
    clipper_.Select(state().clip, outPath, mode);
}

void Canvas::SelectClipRegion(const QRegion& outRegion, int mode)
{
    CombineClip(nullptr, &outRegion, mode);
}

void Canvas::ResetClip()
{
    clipper_.Reset(state().clip);
}

void Canvas::IntersectClipRect(const QRectF& r)
{
    clipper_.CombineRect(state().clip, Full(), r, kRgnAnd);
}

void Canvas::ExcludeClipRect(const QRectF& r)
{
    clipper_.CombineRect(state().clip, Full(), r, kRgnDiff);
}

void Canvas::OffsetClip(QPointF d)
{
    clipper_.Offset(state().clip, Full(), d);
}

void Canvas::ApplyClip()
{
    if (painter_)
        clipper_.Apply(*painter_, base_, state().clip);
}

} // namespace metafile
