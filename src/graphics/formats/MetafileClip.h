#pragma once
// The clip in output pixels: rectangles combined as a region while they stay rectangles,
// paths otherwise, kept small enough that long runs of clip records stay cheap; and its
// hand-over to the painter.
#include "graphics/formats/MetafileBudget.h"
#include "graphics/formats/MetafileDc.h"
#include <vector>

class QPainter;

namespace metafile {

// A region in logical or device units as an outline in output pixels.
QPainterPath RegionPath(const QRegion& region, const QTransform& toOut);
// The same as rectangles, for a mapping that keeps rectangles rectangles.
QRegion RegionRects(const QRegion& region, const QTransform& toOut);
// The union of `rects`, built in one pass over them sorted by rows, so that it costs
// about n log n where adding them one by one costs n squared.
QRegion UniteRects(std::vector<QRect> rects);

class Clipper {
public:
    // `target` is the output rectangle; a clipper that is not `active` (a measuring
    // playback) combines nothing. Each combination is charged to `budget` before it is made.
    Clipper(const QRectF& target, bool active, WorkBudget& budget) : target_(target), active_(active), budget_(budget) {}

    void Combine(Clip& clip, const QPainterPath* outPath, const QRegion* outRegion, int mode);
    void Select(Clip& clip, const QPainterPath& outPath, int mode);
    // `r` in logical units, mapped by `toOut`.
    void CombineRect(Clip& clip, const QTransform& toOut, const QRectF& r, int mode);
    void Offset(Clip& clip, const QTransform& toOut, QPointF d);
    void Reset(Clip& clip);
    // The painter's clip no longer matches the state (a restored state).
    void Invalidate() { dirty_ = true; }
    // Sets the painter's clip when it changed; `base` is the caller's painter transform.
    // The painter's saved level under the clip is restored and saved again.
    void Apply(QPainter& painter, const QTransform& base, const Clip& clip);

private:
    QPainterPath WholeArea() const;

    QRectF target_;
    bool active_;
    WorkBudget& budget_;
    bool dirty_ = true;
    int pathOperations_ = 0;
};

} // namespace metafile
