#include "graphics/formats/MetafileClip.h"
#include "graphics/formats/MetafileGdiSupport.h"
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace metafile {
namespace {

// Clip paths are simplified to their bounding box past this many elements, so that long
// runs of clip records cannot make each drawing call slower and slower.
constexpr int kMaxClipElements = 4000;
// Likewise for rectangle lists, and for the number of clip shapes combined as paths.
constexpr int kMaxClipRects = 1000;
constexpr int kMaxClipPathOperations = 1000;

} // namespace

QPainterPath RegionPath(const QRegion& region, const QTransform& toOut)
{
    QPainterPath p;
    p.addRegion(region);
    return toOut.map(p);
}

QRegion RegionRects(const QRegion& region, const QTransform& toOut)
{
    std::vector<QRect> out;
    out.reserve(std::size_t(region.rectCount()));
    for (const QRect& r : region)
        out.push_back(RoundedRect(toOut.mapRect(QRectF(r))));
    return UniteRects(std::move(out));
}

namespace {

// The union of rects[lo, hi): halves of rows sorted by their tops overlap little, so each
// union is close to putting two band lists one after the other.
QRegion UniteRange(const std::vector<QRect>& rects, std::size_t lo, std::size_t hi)
{
    if (hi - lo <= 8) {
        QRegion r;
        for (std::size_t i = lo; i < hi; ++i)
            r += rects[i];
        return r;
    }
    const std::size_t mid = lo + (hi - lo) / 2;
    return UniteRange(rects, lo, mid).united(UniteRange(rects, mid, hi));
}

} // namespace

QRegion UniteRects(std::vector<QRect> rects)
{
    rects.erase(std::remove_if(rects.begin(), rects.end(), [](const QRect& r) { return r.isEmpty(); }), rects.end());
    std::sort(rects.begin(), rects.end(), [](const QRect& a, const QRect& b) {
        return a.top() != b.top() ? a.top() < b.top() : a.left() < b.left();
    });
    return rects.empty() ? QRegion() : UniteRange(rects, 0, rects.size());
}

QPainterPath Clipper::WholeArea() const
{
    QPainterPath p;
    p.addRect(target_.adjusted(-1, -1, 1, 1));
    return p;
}

void Clipper::Combine(Clip& clip, const QPainterPath* outPath, const QRegion* outRegion, int mode)
{
    if (!active_)
        return;
    if (mode < kRgnAnd || mode > kRgnCopy)
        return;
    if (outRegion && clip.kind != Clip::Path) {
        budget_.RegionRects(double(outRegion->rectCount()) + (clip.kind == Clip::Region ? clip.region.rectCount() : 1));
        QRegion cur = clip.kind == Clip::None ? QRegion(target_.toAlignedRect().adjusted(-1, -1, 1, 1)) : clip.region;
        switch (mode) {
        case kRgnAnd: cur = clip.kind == Clip::None ? *outRegion : cur.intersected(*outRegion); break;
        case kRgnOr: cur = cur.united(*outRegion); break;
        case kRgnXor: cur = cur.xored(*outRegion); break;
        case kRgnDiff: cur = cur.subtracted(*outRegion); break;
        default: cur = *outRegion; break;
        }
        if (cur.rectCount() > kMaxClipRects)
            cur = QRegion(cur.boundingRect());
        clip.kind = Clip::Region;
        clip.region = cur;
        dirty_ = true;
        return;
    }
    if (++pathOperations_ > kMaxClipPathOperations) {
        // Past this many, shapes count by their bounding boxes.
        const QRegion box(RoundedRect(outPath ? outPath->boundingRect() : QRectF(outRegion->boundingRect())));
        if (clip.kind != Clip::Path) {
            Combine(clip, nullptr, &box, mode);
            return;
        }
        clip.kind = Clip::Region;
        clip.region = QRegion(RoundedRect(clip.path.boundingRect()));
        Combine(clip, nullptr, &box, mode);
        return;
    }
    QPainterPath shape;
    if (outPath) {
        shape = *outPath;
    } else {
        shape.addRegion(*outRegion);
    }
    shape.setFillRule(Qt::WindingFill);
    QPainterPath cur;
    if (clip.kind == Clip::None)
        cur = WholeArea();
    else if (clip.kind == Clip::Region)
        cur.addRegion(clip.region);
    else
        cur = clip.path;
    // A boolean operation of paths costs about the product of their sizes where they cross;
    // exclusive or makes three of them.
    if (mode != kRgnCopy && !(mode == kRgnAnd && clip.kind == Clip::None)) {
        const double n = double(cur.elementCount()) + shape.elementCount();
        budget_.Elements((mode == kRgnXor ? 3 : 1) * n * std::log2(2 + n));
    }
    switch (mode) {
    case kRgnAnd: cur = clip.kind == Clip::None ? shape : cur.intersected(shape); break;
    case kRgnOr: cur = cur.united(shape); break;
    case kRgnXor: cur = cur.united(shape).subtracted(cur.intersected(shape)); break;
    case kRgnDiff: cur = cur.subtracted(shape); break;
    default: cur = shape; break;
    }
    if (cur.elementCount() > kMaxClipElements) {
        const QRectF b = cur.boundingRect();
        cur = QPainterPath();
        cur.addRect(b);
    }
    clip.kind = Clip::Path;
    clip.path = cur;
    dirty_ = true;
}

void Clipper::Select(Clip& clip, const QPainterPath& outPath, int mode)
{
    if (!WithinLimits(outPath.boundingRect()) && !outPath.isEmpty()) {
        // A clip beyond the limits clips nothing of the target: keep its part inside.
        QPainterPath inside = WholeArea().intersected(outPath);
        Combine(clip, &inside, nullptr, mode);
        return;
    }
    Combine(clip, &outPath, nullptr, mode);
}

void Clipper::CombineRect(Clip& clip, const QTransform& t, const QRectF& r, int mode)
{
    if (AxisAligned(t)) {
        const QRegion out(RoundedRect(t.mapRect(r.normalized())));
        Combine(clip, nullptr, &out, mode);
    } else {
        QPainterPath p;
        p.addRect(r.normalized());
        Select(clip, t.map(p), mode);
    }
}

void Clipper::Offset(Clip& clip, const QTransform& t, QPointF d)
{
    const QPointF v = t.map(d) - t.map(QPointF(0, 0));
    if (!Finite(v.x()) || !Finite(v.y()) || std::fabs(v.x()) > kCoordLimit || std::fabs(v.y()) > kCoordLimit)
        return;
    if (clip.kind == Clip::Region)
        clip.region.translate(int(std::lround(v.x())), int(std::lround(v.y())));
    else if (clip.kind == Clip::Path)
        clip.path.translate(v);
    dirty_ = true;
}

void Clipper::Reset(Clip& clip)
{
    clip = Clip();
    dirty_ = true;
}

void Clipper::Apply(QPainter& painter, const QTransform& base, const Clip& clip)
{
    if (!dirty_)
        return;
    dirty_ = false;
    painter.restore();
    painter.save();
    painter.setTransform(base);
    painter.setClipRect(target_, Qt::IntersectClip);
    if (clip.kind == Clip::Region)
        painter.setClipRegion(clip.region, Qt::IntersectClip);
    else if (clip.kind == Clip::Path)
        painter.setClipPath(clip.path, Qt::IntersectClip);
}

} // namespace metafile
