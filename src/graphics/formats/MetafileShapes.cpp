// Lines, shapes, arcs and the path bracket.
#include "graphics/formats/MetafileGdi.h"
#include "graphics/formats/MetafileGdiSupport.h"
#include <QPainter>
#include <QPainterPathStroker>
#include <algorithm>
#include <cmath>

namespace metafile {

void Canvas::MoveTo(QPointF p)
{
    state().cur = p;
    if (inPath_) {
        path_.moveTo(Full().map(p));
        pathOpen_ = true;
    }
}

void Canvas::LineTo(QPointF p)
{
    if (inPath_) {
        if (!pathOpen_)
            path_.moveTo(Full().map(state().cur));
        path_.lineTo(Full().map(p));
        pathOpen_ = true;
    } else {
        QPainterPath l;
        l.moveTo(state().cur);
        l.lineTo(p);
        Draw(l, false, true);
    }
    state().cur = p;
}

void Canvas::Polyline(const QPolygonF& pts)
{
    DrawPolygonFast(pts, false);
}

void Canvas::PolylineTo(const QPolygonF& pts)
{
    if (pts.isEmpty())
        return;
    if (inPath_) {
        const QTransform& t = Full();
        if (!pathOpen_)
            path_.moveTo(t.map(state().cur));
        for (const QPointF& p : pts)
            path_.lineTo(t.map(p));
        pathOpen_ = true;
    } else {
        QPolygonF all;
        all.reserve(pts.size() + 1);
        all << state().cur << pts;
        DrawPolygonFast(all, false);
    }
    state().cur = pts.last();
}

void Canvas::Polygon(const QPolygonF& pts)
{
    DrawPolygonFast(pts, true);
}

void Canvas::PolyPolygon(const std::vector<QPolygonF>& polys)
{
    QPainterPath p;
    for (const QPolygonF& poly : polys) {
        if (poly.size() < 2)
            continue;
        p.addPolygon(poly);
        p.closeSubpath();
    }
    if (!p.isEmpty())
        Draw(p, true, true);
}

void Canvas::PolyPolyline(const std::vector<QPolygonF>& polys)
{
    QPainterPath p;
    for (const QPolygonF& poly : polys)
        if (poly.size() >= 2)
            p.addPolygon(poly);
    if (!p.isEmpty())
        Draw(p, false, true);
}

void Canvas::PolyBezier(const QPolygonF& pts)
{
    if (pts.size() < 4)
        return;
    QPainterPath p;
    p.moveTo(pts[0]);
    for (int i = 1; i + 2 < pts.size(); i += 3)
        p.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
    Draw(p, false, true);
}

void Canvas::PolyBezierTo(const QPolygonF& pts)
{
    if (pts.size() < 3)
        return;
    const int n = pts.size() - pts.size() % 3;
    if (inPath_) {
        const QTransform& t = Full();
        if (!pathOpen_)
            path_.moveTo(t.map(state().cur));
        for (int i = 0; i + 2 < n; i += 3)
            path_.cubicTo(t.map(pts[i]), t.map(pts[i + 1]), t.map(pts[i + 2]));
        pathOpen_ = true;
    } else {
        QPainterPath p;
        p.moveTo(state().cur);
        for (int i = 0; i + 2 < n; i += 3)
            p.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
        Draw(p, false, true);
    }
    state().cur = pts[n - 1];
}

void Canvas::PolyDraw(const QPolygonF& pts, const std::vector<std::uint8_t>& types)
{
    QPainterPath p;
    QPointF cur = state().cur;
    bool open = false;
    const int n = std::min<int>(pts.size(), int(types.size()));
    for (int i = 0; i < n; ++i) {
        const int type = types[std::size_t(i)] & 0x06;
        if (type == 0x06) { // PT_MOVETO
            p.moveTo(pts[i]);
            open = true;
            cur = pts[i];
        } else if (type == 0x02) { // PT_LINETO
            if (!open)
                p.moveTo(cur);
            p.lineTo(pts[i]);
            open = true;
            cur = pts[i];
        } else if (type == 0x04 && i + 2 < n) { // PT_BEZIERTO
            if (!open)
                p.moveTo(cur);
            p.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
            open = true;
            cur = pts[i + 2];
            i += 2;
        }
        if (types[std::size_t(i)] & 0x01) { // PT_CLOSEFIGURE
            p.closeSubpath();
            open = false;
        }
    }
    state().cur = cur;
    if (!p.isEmpty())
        Draw(p, false, true);
}

void Canvas::Rectangle(const QRectF& r)
{
    QPainterPath p;
    p.addRect(r.normalized());
    Draw(p, true, true);
}

void Canvas::RoundRect(const QRectF& r, QSizeF corner)
{
    const QRectF n = r.normalized();
    const double rx = std::min(std::fabs(corner.width()) / 2, n.width() / 2);
    const double ry = std::min(std::fabs(corner.height()) / 2, n.height() / 2);
    QPainterPath p;
    p.addRoundedRect(n, rx, ry);
    Draw(p, true, true);
}

void Canvas::Ellipse(const QRectF& r)
{
    QPainterPath p;
    p.addEllipse(r.normalized());
    Draw(p, true, true);
}

QPainterPath Canvas::ArcPath(ArcKind kind, const QRectF& box, QPointF start, QPointF end, QPointF* endPoint)
{
    QPainterPath p;
    const QRectF b = box.normalized();
    if (!(b.width() > 0) || !(b.height() > 0) || !FiniteRect(b))
        return p;
    const QPointF c = b.center();
    const double rx = b.width() / 2, ry = b.height() / 2;
    auto angleOf = [&](QPointF q) {
        const double dx = (q.x() - c.x()) / rx, dy = (q.y() - c.y()) / ry;
        if (!Finite(dx) || !Finite(dy) || (dx == 0 && dy == 0))
            return 0.0;
        return std::atan2(-dy, dx) * 180 / kPi;
    };
    const double a0 = angleOf(start), a1 = angleOf(end);
    // GDI's direction is seen on the device; Qt's positive sweep is counter-clockwise on a
    // y-down surface, so a mapping that flips reverses it.
    const QTransform& t = Full();
    const double det = t.m11() * t.m22() - t.m12() * t.m21();
    const bool positive = (state().arcDirection != kAdClockwise) == (det >= 0);
    double sweep = a1 - a0;
    if (positive) {
        while (sweep <= 0)
            sweep += 360;
        while (sweep > 360)
            sweep -= 360;
    } else {
        while (sweep >= 0)
            sweep -= 360;
        while (sweep < -360)
            sweep += 360;
    }
    switch (kind) {
    case ArcKind::Pie:
        p.moveTo(c);
        p.arcTo(b, a0, sweep);
        p.closeSubpath();
        break;
    case ArcKind::Chord:
        p.arcMoveTo(b, a0);
        p.arcTo(b, a0, sweep);
        p.closeSubpath();
        break;
    default:
        p.arcMoveTo(b, a0);
        p.arcTo(b, a0, sweep);
        break;
    }
    if (endPoint) {
        const double e = (a0 + sweep) * kPi / 180;
        *endPoint = QPointF(c.x() + rx * std::cos(e), c.y() - ry * std::sin(e));
    }
    return p;
}

// Appends a figure that starts at the path's current point without a new subpath.
// (QPainterPath::connectPath drops a trailing moveTo, which would join the wrong points.)
static void Extend(QPainterPath& dst, const QPainterPath& src, bool open)
{
    if (!open || dst.isEmpty()) {
        dst.addPath(src);
        return;
    }
    for (int i = 1; i < src.elementCount(); ++i) {
        const QPainterPath::Element e = src.elementAt(i);
        if (e.isCurveTo() && i + 2 < src.elementCount()) {
            dst.cubicTo(e, src.elementAt(i + 1), src.elementAt(i + 2));
            i += 2;
        } else if (e.isMoveTo()) {
            dst.moveTo(e);
        } else {
            dst.lineTo(e);
        }
    }
}

void Canvas::Arc(ArcKind kind, const QRectF& box, QPointF start, QPointF end)
{
    QPointF endPoint;
    QPainterPath p = ArcPath(kind, box, start, end, &endPoint);
    if (kind != ArcKind::ArcTo) {
        if (!p.isEmpty())
            Draw(p, kind != ArcKind::Arc, true);
        return;
    }
    // ArcTo: a line from the current position to the arc, which then moves the position.
    if (p.isEmpty())
        return;
    QPainterPath figure;
    figure.moveTo(state().cur);
    for (int i = 0; i < p.elementCount(); ++i) {
        const QPainterPath::Element e = p.elementAt(i);
        if (e.isCurveTo() && i + 2 < p.elementCount()) {
            figure.cubicTo(e, p.elementAt(i + 1), p.elementAt(i + 2));
            i += 2;
        } else {
            figure.lineTo(e);
        }
    }
    ContinueFigure(figure, endPoint);
}

void Canvas::ContinueFigure(const QPainterPath& figure, QPointF endPoint)
{
    if (inPath_) {
        Extend(path_, Full().map(figure), pathOpen_);
        pathOpen_ = true;
    } else {
        Draw(figure, false, true);
    }
    state().cur = endPoint;
}

void Canvas::AngleArc(QPointF center, double radius, double startDeg, double sweepDeg)
{
    if (!Finite(radius) || !Finite(startDeg) || !Finite(sweepDeg) || radius < 0)
        return;
    sweepDeg = std::clamp(sweepDeg, -3600.0, 3600.0);
    const QRectF box(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius);
    QPainterPath figure;
    figure.moveTo(state().cur);
    figure.arcTo(box, startDeg, sweepDeg); // begins with a line to the arc
    const double e = (startDeg + sweepDeg) * kPi / 180;
    const QPointF endPoint(center.x() + radius * std::cos(e), center.y() - radius * std::sin(e));
    ContinueFigure(figure, endPoint);
}

void Canvas::SetPixel(QPointF p, std::uint32_t colorRef)
{
    const QPointF d = Full().map(p);
    const QSizeF px(std::max(1.0, std::fabs(dc_.DeviceToOut().m11())), std::max(1.0, std::fabs(dc_.DeviceToOut().m22())));
    const QRectF r(d, px);
    if (!Reach(r))
        return;
    ApplyClip();
    ResetCompositing();
    painter_->setTransform(base_);
    painter_->fillRect(r, QColor(ColorOf(colorRef)));
}

// ---------------------------------------------------------------------------------------
// Paths

void Canvas::BeginPath()
{
    path_ = QPainterPath();
    inPath_ = true;
    pathOpen_ = false;
}

void Canvas::AbortPath()
{
    path_ = QPainterPath();
    inPath_ = false;
    pathOpen_ = false;
}

void Canvas::CloseFigure()
{
    if (inPath_) {
        path_.closeSubpath();
        pathOpen_ = false;
    }
}

QPainterPath Canvas::TakePath()
{
    inPath_ = false;
    QPainterPath p = path_;
    path_ = QPainterPath();
    pathOpen_ = false;
    p.setFillRule(state().polyFillMode == kWinding ? Qt::WindingFill : Qt::OddEvenFill);
    return p;
}

void Canvas::DrawPath(bool fill, bool stroke)
{
    const QPainterPath p = TakePath();
    if (p.isEmpty())
        return;
    if (!measuring_ && WithinLimits(p.boundingRect()))
        ChargeEdges(p);
    if (!Reach(p.boundingRect(), stroke ? state().pen.width * DeviceScale() / 2 : 0) || !Prepare(fill, stroke, nullptr, true))
        return;
    painter_->drawPath(p);
}

void Canvas::FillPath()
{
    DrawPath(true, false);
}

void Canvas::StrokePath()
{
    DrawPath(false, true);
}

void Canvas::StrokeAndFillPath()
{
    DrawPath(true, true);
}

void Canvas::SelectClipPath(int mode)
{
    SelectClip(TakePath(), mode);
}

void Canvas::WidenPath()
{
    if (path_.isEmpty())
        return;
    QPainterPathStroker stroker;
    stroker.setWidth(std::clamp(state().pen.width * DeviceScale(), 1.0, 1.0e4));
    path_ = stroker.createStroke(path_);
    pathOpen_ = false;
}

} // namespace metafile
