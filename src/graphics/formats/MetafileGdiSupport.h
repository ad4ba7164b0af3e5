#pragma once
// Small numeric helpers the parts of the metafile canvas share.
#include <QRect>
#include <QRectF>
#include <QTransform>
#include <algorithm>
#include <cmath>

namespace metafile {

constexpr double kPi = 3.14159265358979323846;
// Output coordinates beyond this are clipped before drawing: far outside any target, and
// large enough values make the rasteriser's fixed-point arithmetic misbehave.
constexpr double kCoordLimit = 4.0e6;

inline bool Finite(double v) { return std::isfinite(v); }

inline bool FiniteRect(const QRectF& r)
{
    return Finite(r.x()) && Finite(r.y()) && Finite(r.width()) && Finite(r.height());
}

inline bool FiniteTransform(const QTransform& t)
{
    return Finite(t.m11()) && Finite(t.m12()) && Finite(t.m21()) && Finite(t.m22()) && Finite(t.dx()) && Finite(t.dy());
}

inline bool WithinLimits(const QRectF& r)
{
    return FiniteRect(r) && r.left() > -kCoordLimit && r.top() > -kCoordLimit && r.right() < kCoordLimit
           && r.bottom() < kCoordLimit;
}

inline bool AxisAligned(const QTransform& t)
{
    return t.m12() == 0 && t.m21() == 0 && t.type() <= QTransform::TxScale;
}

inline QRect RoundedRect(const QRectF& r)
{
    const QRectF n = r.normalized();
    const int l = int(std::lround(std::clamp(n.left(), -kCoordLimit, kCoordLimit)));
    const int t = int(std::lround(std::clamp(n.top(), -kCoordLimit, kCoordLimit)));
    const int rr = int(std::lround(std::clamp(n.right(), -kCoordLimit, kCoordLimit)));
    const int b = int(std::lround(std::clamp(n.bottom(), -kCoordLimit, kCoordLimit)));
    return QRect(QPoint(l, t), QPoint(rr - 1, b - 1));
}

} // namespace metafile
