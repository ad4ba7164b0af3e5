#pragma once
// What one playback may paint. Every drawing call counts its visible area against it, so
// that a file of a million full-size fills cannot draw for hours.
#include <QRectF>
#include <algorithm>

namespace metafile {

class PaintBudget {
public:
    // In multiples of the visible area: far more than any real picture needs.
    static constexpr double kScreens = 4096;
    static constexpr double kMinimum = 1 << 24;

    PaintBudget() = default;
    // `visible`: the part of the output the painter's device shows.
    explicit PaintBudget(const QRectF& visible)
        : visible_(visible), left_(std::max(kMinimum, kScreens * visible.width() * visible.height()))
    {
    }

    const QRectF& Visible() const { return visible_; }
    double Left() const { return left_; }

    // Counts a call painting `outRect` (output pixels); false once the budget is spent.
    bool Spend(const QRectF& outRect)
    {
        const QRectF seen = outRect.normalized().intersected(visible_);
        left_ -= 1 + std::max(0.0, seen.width()) * std::max(0.0, seen.height());
        return left_ >= 0;
    }

private:
    QRectF visible_;
    double left_ = 0; // output pixels still to paint
};

} // namespace metafile
