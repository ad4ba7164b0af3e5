#include "graphics/formats/MetafileDc.h"
#include "graphics/formats/MetafileGdiSupport.h"
#include <algorithm>

namespace metafile {
namespace {

constexpr std::size_t kMaxSavedStates = 4096;

bool FixedMode(int mode) { return mode != kMmIsotropic && mode != kMmAnisotropic; }

} // namespace

DeviceContext::DeviceContext(const Data& data, const QTransform& deviceToOut)
    : data_(data), deviceToOut_(deviceToOut)
{
    objects_.resize(std::size_t(std::max(0, data.objectCount)));
    if (data.kind == Kind::Wmf) {
        // A WMF is played as an anisotropic picture: its window is mapped onto the frame.
        const QRectF f = data.frame;
        wmf_ = true;
        state_.mapMode = kMmAnisotropic;
        state_.winOrg = data.window.topLeft();
        state_.winExt = data.window.size();
        state_.vpOrg = f.topLeft();
        state_.vpExt = f.size();
        if (state_.winExt.width() == 0 || state_.winExt.height() == 0 || state_.vpExt.width() == 0
            || state_.vpExt.height() == 0) {
            state_.winExt = state_.vpExt = QSizeF(1, 1);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Objects and attributes

GdiObject* DeviceContext::Object(std::uint32_t index)
{
    return index < objects_.size() ? &objects_[index] : nullptr;
}

void DeviceContext::StoreObject(std::uint32_t index, GdiObject object)
{
    if (index < objects_.size())
        objects_[index] = std::move(object);
}

int DeviceContext::FreeSlot() const
{
    for (std::size_t i = 0; i < objects_.size(); ++i)
        if (objects_[i].kind == GdiObject::Empty)
            return int(i);
    return -1;
}

void DeviceContext::DeleteObject(std::uint32_t index)
{
    // What is selected stays in use: the state holds copies.
    if (index < objects_.size())
        objects_[index] = GdiObject();
}

const GdiObject* DeviceContext::SelectObject(std::uint32_t index)
{
    if (index & 0x80000000u) {
        auto solid = [&](int grey) {
            state_.brush = GdiBrush();
            state_.brush.color = qRgb(grey, grey, grey);
        };
        switch (index & 0x7FFFFFFFu) {
        case 0: solid(255); break;
        case 1: solid(192); break;
        case 2: solid(128); break;
        case 3: solid(64); break;
        case 4: solid(0); break;
        case 5: state_.brush = GdiBrush(); state_.brush.style = kBsNull; break;
        case 6: state_.pen = GdiPen(); state_.pen.color = qRgb(255, 255, 255); break;
        case 7: state_.pen = GdiPen(); break;
        case 8: state_.pen = GdiPen(); state_.pen.style = kPsNull; break;
        case 10: case 11: case 16:
            state_.font = GdiFont();
            state_.font.face = QStringLiteral("Courier New");
            break;
        case 12: case 13: case 14: case 17:
            state_.font = GdiFont();
            break;
        case 15: state_.palette.clear(); break;
        case 18: state_.brush = GdiBrush(); break;
        case 19: state_.pen = GdiPen(); break;
        default: break;
        }
        return nullptr;
    }
    const GdiObject* o = Object(index);
    if (!o)
        return nullptr;
    switch (o->kind) {
    case GdiObject::Pen: state_.pen = o->pen; break;
    case GdiObject::Brush: state_.brush = o->brush; break;
    case GdiObject::Font: state_.font = o->font; break;
    case GdiObject::Palette: state_.palette = o->palette; break;
    case GdiObject::Region: return o;
    default: break;
    }
    return nullptr;
}

void DeviceContext::SetPaletteEntries(std::uint32_t start, const QVector<QRgb>& entries)
{
    for (int i = 0; i < entries.size(); ++i) {
        const std::uint64_t at = std::uint64_t(start) + std::uint64_t(i);
        if (at < std::uint64_t(state_.palette.size()))
            state_.palette[int(at)] = entries[i];
    }
}

void DeviceContext::ResizePalette(std::uint32_t count)
{
    if (count <= 1024)
        state_.palette.resize(int(count), qRgb(0, 0, 0));
}

QRgb DeviceContext::ColorOf(std::uint32_t c) const
{
    if ((c >> 24) == 1) {
        const int index = int(c & 0xFFFF);
        return index < state_.palette.size() ? state_.palette[index] : qRgb(0, 0, 0);
    }
    return qRgb(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

void DeviceContext::SetMiterLimit(double limit)
{
    if (Finite(limit) && limit >= 1 && limit < 1e6)
        state_.miterLimit = limit;
}

// ---------------------------------------------------------------------------------------
// Mapping

QTransform DeviceContext::PageTransform() const
{
    double sx = 1, sy = 1;
    const double mx = data_.devicePerMmX, my = data_.devicePerMmY;
    switch (state_.mapMode) {
    case kMmLoMetric: sx = mx * 0.1; sy = -my * 0.1; break;
    case kMmHiMetric: sx = mx * 0.01; sy = -my * 0.01; break;
    case kMmLoEnglish: sx = mx * 0.254; sy = -my * 0.254; break;
    case kMmHiEnglish: sx = mx * 0.0254; sy = -my * 0.0254; break;
    case kMmTwips: sx = mx * 25.4 / 1440; sy = -my * 25.4 / 1440; break;
    case kMmIsotropic:
    case kMmAnisotropic:
        sx = state_.vpExt.width() / state_.winExt.width();
        sy = state_.vpExt.height() / state_.winExt.height();
        if (state_.mapMode == kMmIsotropic) {
            const double m = std::min(std::fabs(sx), std::fabs(sy));
            sx = std::copysign(m, sx);
            sy = std::copysign(m, sy);
        }
        break;
    default: break;
    }
    if (!Finite(sx) || !Finite(sy)) {
        sx = 1;
        sy = 1;
    }
    return QTransform(sx, 0, 0, sy, state_.vpOrg.x() - state_.winOrg.x() * sx, state_.vpOrg.y() - state_.winOrg.y() * sy);
}

const QTransform& DeviceContext::Full()
{
    if (!fullValid_) {
        full_ = state_.world * PageTransform() * deviceToOut_;
        if (!FiniteTransform(full_))
            full_ = QTransform(0, 0, 0, 0, 0, 0);
        fullValid_ = true;
    }
    return full_;
}

void DeviceContext::SetMapMode(int mode)
{
    if (mode < kMmText || mode > kMmAnisotropic || mode == state_.mapMode)
        return;
    if (!FixedMode(mode) && FixedMode(state_.mapMode)) {
        // The extents of the old mode carry over, as GDI does: (1, 1) for MM_TEXT, the
        // device's size in the mode's units and in pixels for the metric modes.
        const QTransform p = PageTransform();
        const double mm = 1000; // any device size gives the same ratio
        if (state_.mapMode == kMmText) {
            state_.winExt = state_.vpExt = QSizeF(1, 1);
        } else {
            const double px = data_.devicePerMmX * mm, py = data_.devicePerMmY * mm;
            state_.winExt = QSizeF(px / p.m11(), py / std::fabs(p.m22()));
            state_.vpExt = QSizeF(px, p.m22() < 0 ? -py : py);
        }
    }
    state_.mapMode = mode;
    MappingChanged();
}

void DeviceContext::SetWindowOrg(QPointF p)
{
    state_.winOrg = p;
    MappingChanged();
}

void DeviceContext::SetViewportOrg(QPointF p)
{
    state_.vpOrg = p;
    MappingChanged();
}

void DeviceContext::SetWindowExt(QSizeF s)
{
    if (FixedMode(state_.mapMode) || s.width() == 0 || s.height() == 0 || !Finite(s.width()) || !Finite(s.height()))
        return;
    state_.winExt = s;
    MappingChanged();
}

void DeviceContext::SetViewportExt(QSizeF s)
{
    // A WMF's viewport extent is the playing program's business: the picture frame
    // decides where the window goes.
    if (wmf_)
        return;
    if (FixedMode(state_.mapMode) || s.width() == 0 || s.height() == 0 || !Finite(s.width()) || !Finite(s.height()))
        return;
    state_.vpExt = s;
    MappingChanged();
}

void DeviceContext::OffsetWindowOrg(QPointF d)
{
    state_.winOrg += d;
    MappingChanged();
}

void DeviceContext::OffsetViewportOrg(QPointF d)
{
    state_.vpOrg += d;
    MappingChanged();
}

void DeviceContext::ScaleWindowExt(double xNum, double xDen, double yNum, double yDen)
{
    ScaleExtent(state_.winExt, xNum, xDen, yNum, yDen);
}

void DeviceContext::ScaleViewportExt(double xNum, double xDen, double yNum, double yDen)
{
    if (wmf_)
        return;
    ScaleExtent(state_.vpExt, xNum, xDen, yNum, yDen);
}

void DeviceContext::ScaleExtent(QSizeF& ext, double xNum, double xDen, double yNum, double yDen)
{
    if (FixedMode(state_.mapMode) || xDen == 0 || yDen == 0 || xNum == 0 || yNum == 0)
        return;
    ext = QSizeF(ext.width() * xNum / xDen, ext.height() * yNum / yDen);
    if (ext.width() == 0 || ext.height() == 0)
        ext = QSizeF(1, 1);
    MappingChanged();
}

void DeviceContext::SetWorldTransform(const QTransform& t)
{
    if (!FiniteTransform(t) || t.determinant() == 0)
        return;
    state_.world = t;
    MappingChanged();
}

void DeviceContext::ModifyWorldTransform(const QTransform& t, int mode)
{
    if (mode == 1) {
        state_.world = QTransform();
    } else {
        if (!FiniteTransform(t))
            return;
        QTransform w;
        if (mode == 2)
            w = t * state_.world; // the new transform applies first
        else if (mode == 3)
            w = state_.world * t;
        else if (mode == 4)
            w = t;
        else
            return;
        if (!FiniteTransform(w) || w.determinant() == 0)
            return;
        state_.world = w;
    }
    MappingChanged();
}

// ---------------------------------------------------------------------------------------
// State stack

void DeviceContext::SaveDc()
{
    if (saved_.size() < kMaxSavedStates)
        saved_.push_back(state_);
}

bool DeviceContext::RestoreDc(int which)
{
    std::size_t keep;
    if (which < 0) {
        const std::size_t back = std::size_t(-std::int64_t(which));
        if (back > saved_.size())
            return false;
        keep = saved_.size() - back;
    } else if (which > 0) {
        if (std::size_t(which) > saved_.size())
            return false;
        keep = std::size_t(which) - 1;
    } else {
        return false;
    }
    state_ = saved_[keep];
    saved_.resize(keep);
    MappingChanged();
    return true;
}

} // namespace metafile
