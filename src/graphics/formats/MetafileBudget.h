#pragma once
// What one playback may cost, in time and in memory. Every drawing call charges what it
// is about to do before doing it, in work units of about one output pixel painted each:
// pixels touched, polygon edges and the scanlines they cross, region rectangles, path
// elements combined, bitmap bytes decoded. A playback that would go over is stopped with
// the program's error, so a hostile file is refused quickly instead of drawing for
// minutes or filling the memory.
#include "graphics/Exceptions.h"
#include <QPolygonF>
#include <QRectF>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace metafile {

// What each kind of work costs, in units.
struct WorkCost {
    static constexpr double kCall = 16;           // any drawing call
    static constexpr double kEdge = 48;           // an edge handed to the rasteriser
    static constexpr double kScanline = 64;       // an edge crossing a scanline, times log2 of their number
    static constexpr double kGradientPixel = 4;   // a pixel of a linear gradient
    static constexpr double kShadedPixel = 24;    // a gradient pixel computed one by one
    static constexpr double kRegionRect = 64;     // a rectangle of a region built or mapped
    static constexpr double kPathElement = 2048;  // a path element in a clip combination
    static constexpr double kBitmapByte = 2;      // a byte of a bitmap decoded
};

class WorkBudget {
public:
    // About two seconds of work on a common machine, whatever the picture...
    static constexpr double kBase = 3.0e9;
    // ...and a few passes over a larger output on top.
    static constexpr double kScreens = 4;
    // Bytes the object table and the bitmaps decoded for one record may hold at once.
    static constexpr std::int64_t kMemory = std::int64_t(512) << 20;
    // Polygons taller than this many visible rows are charged without counting row by row.
    static constexpr double kMaxCountedRows = 1 << 16;

    WorkBudget() = default;
    // `visible`: the part of the output the painter's device shows.
    explicit WorkBudget(const QRectF& visible)
        : visible_(visible), left_(kBase + kScreens * std::max(0.0, visible.width() * visible.height()))
    {
    }

    const QRectF& Visible() const { return visible_; }
    double Left() const { return left_; }

    // Charges `units`; throws the program's error when the budget cannot pay for them.
    void Charge(double units)
    {
        if (!(units >= 0) || units > left_)
            Refuse();
        left_ -= units;
    }
    // The visible pixels of `outRect` (output pixels).
    double Area(const QRectF& outRect) const
    {
        const QRectF seen = outRect.normalized().intersected(visible_);
        return std::max(0.0, seen.width()) * std::max(0.0, seen.height());
    }
    // A call painting `outRect`.
    void Fill(const QRectF& outRect, double perPixel = 1) { Charge(WorkCost::kCall + perPixel * Area(outRect)); }
    // The edges of a polygon in output pixels. The rasteriser sorts the edges that cross
    // each scanline, so a scanline crossed by k edges costs about k log k, whatever area the
    // polygon encloses: a few thousand edges from top to bottom cost more than any fill.
    void Edges(const QPolygonF& outPts)
    {
        const qsizetype n = outPts.size();
        double units = WorkCost::kEdge * double(n);
        double top = visible_.bottom(), bottom = visible_.top();
        for (const QPointF& p : outPts) {
            top = std::min(top, p.y());
            bottom = std::max(bottom, p.y());
        }
        top = std::max(top, visible_.top());
        bottom = std::min(bottom, visible_.bottom());
        if (n < 2 || !(bottom > top)) {
            Charge(units);
            return;
        }
        const double rows = std::ceil(bottom) - std::floor(top);
        if (rows > kMaxCountedRows) {
            // Too tall to count row by row: as if every edge crossed all of them.
            Charge(units + WorkCost::kScanline * rows * double(n) * std::log2(2.0 + double(n)));
            return;
        }
        // Edges starting and ending on each row, then the running count of edges per row.
        std::vector<int> change(std::size_t(rows) + 1, 0);
        const double base = std::floor(top);
        for (qsizetype i = 0; i < n; ++i) {
            const QPointF a = outPts[i], b = outPts[(i + 1) % n];
            const double lo = std::max(top, std::min(a.y(), b.y())), hi = std::min(bottom, std::max(a.y(), b.y()));
            if (!(hi > lo))
                continue;
            ++change[std::size_t(std::floor(lo) - base)];
            --change[std::size_t(std::ceil(hi) - base)];
        }
        long long active = 0;
        for (std::size_t r = 0; r + 1 < change.size(); ++r) {
            active += change[r];
            if (active > 0)
                units += WorkCost::kScanline * double(active) * std::log2(2.0 + double(active));
        }
        Charge(units);
    }
    void Elements(double count) { Charge(WorkCost::kPathElement * count); }
    void RegionRects(double count) { Charge(WorkCost::kRegionRect * count); }
    void BitmapBytes(double bytes) { Charge(WorkCost::kBitmapByte * bytes); }

    // Memory held by the object table: `delta` bytes more (or fewer).
    void Hold(std::int64_t delta)
    {
        held_ += delta;
        if (held_ > kMemory)
            Refuse();
        peakHeld_ = std::max(peakHeld_, held_);
    }
    std::int64_t Held() const { return held_; }
    std::int64_t PeakHeld() const { return peakHeld_; }

    [[noreturn]] static void Refuse()
    {
        throw EInvalidGraphic(QStringLiteral("Métafichier refusé : son dessin demanderait trop de calcul ou de mémoire"));
    }

private:
    QRectF visible_;
    double left_ = 0; // work units still to spend
    std::int64_t held_ = 0;
    std::int64_t peakHeld_ = 0;
};

} // namespace metafile
