#include "controls/PictureView.h"
#include "controls/Accessibility.h"
#include "graphics/Picture.h"
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

TRect DestinationRect(const ViewGeometry& g, int pw, int ph, int cw, int ch)
{
    int w = pw, h = ph;
    if (g.proportional && (pw > cw || ph > ch)) {
        if (pw <= 0 || ph <= 0) {
            w = cw;
            h = ch;
        } else {
            const double aspect = double(pw) / double(ph);
            if (pw > ph) {
                w = cw;
                h = int(std::trunc(cw / aspect));
                if (h > ch) {
                    h = ch;
                    w = int(std::trunc(ch * aspect));
                }
            } else {
                h = ch;
                w = int(std::trunc(ch * aspect));
                if (w > cw) {
                    w = cw;
                    h = int(std::trunc(cw / aspect));
                }
            }
        }
    }
    TRect r{0, 0, w, h};
    if (g.stretch) {
        r = TRect{0, 0, cw, ch};
    } else if (g.center) {
        const int ox = (cw - w) / 2, oy = (ch - h) / 2;
        r = TRect{ox, oy, ox + w, oy + h};
    } else {
        r = TRect{0, 0, pw, ph};
    }
    // Growth from the natural size; the quotient is formed first, in extended precision.
    const long double qx = (long double)g.zoomX / 100.0L;
    const long double qy = (long double)g.zoomY / 100.0L;
    const int dx = int(std::truncl((long double)pw * qx)) - pw;
    const int dy = int(std::truncl((long double)ph * qy)) - ph;
    if (g.center) {
        r.Left -= dx / 2;
        r.Right += dx / 2;
        r.Top -= dy / 2;
        r.Bottom += dy / 2;
    } else {
        r.Right += dx;
        r.Bottom += dy;
    }
    return r;
}

TPictureView::TPictureView(QWidget* parent) : QWidget(parent)
{
    resize(105, 105);
    InstallAccessibleControls();
}

void TPictureView::setGeometryDirect(bool center, bool proportional, bool stretch)
{
    geometry_.center = center;
    geometry_.proportional = proportional;
    geometry_.stretch = stretch;
}

void TPictureView::setCenter(bool on)
{
    if (on == geometry_.center)
        return;
    geometry_.center = on;
    HandlePictureChange();
}

void TPictureView::setProportional(bool on)
{
    if (on == geometry_.proportional)
        return;
    geometry_.proportional = on;
    HandlePictureChange();
}

void TPictureView::setStretch(bool on)
{
    if (on == geometry_.stretch)
        return;
    geometry_.stretch = on;
    HandlePictureChange();
}

void TPictureView::setTransparent(bool on)
{
    if (on == transparent_)
        return;
    transparent_ = on;
    HandlePictureChange();
}

void TPictureView::setZoomX(int percent)
{
    if (percent == geometry_.zoomX)
        return;
    geometry_.zoomX = percent;
    if (zoomEven_)
        geometry_.zoomY = percent;
    HandlePictureChange();
}

void TPictureView::setZoomY(int percent)
{
    if (percent == geometry_.zoomY)
        return;
    geometry_.zoomY = percent;
    if (zoomEven_)
        geometry_.zoomX = percent;
    HandlePictureChange();
}

void TPictureView::setZoomEven(bool on)
{
    if (on == zoomEven_)
        return;
    zoomEven_ = on;
    if (on)
        geometry_.zoomY = geometry_.zoomX;
    HandlePictureChange();
}

void TPictureView::setAutoSize(bool on)
{
    if (on == autoSize_)
        return;
    autoSize_ = on;
    HandlePictureChange();
}

TRect TPictureView::DestinationRect() const
{
    const TPicture& pic = ShownPicture();
    return ::DestinationRect(geometry_, pic.Width(), pic.Height(), width(), height());
}

void TPictureView::HoldAutoSize()
{
    // With AutoSize on, every size the control is given becomes the picture's (what the
    // auto-size query answers), not only the one set when the picture changes.
    const TPicture& pic = ShownPicture();
    const bool hold = autoSize_ && pic.Width() > 0 && pic.Height() > 0;
    if (hold) {
        setFixedSize(pic.Width(), pic.Height());
        heldSize_ = true;
    } else if (heldSize_) {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        heldSize_ = false;
    }
}

QSize TPictureView::sizeHint() const
{
    const TPicture& pic = ShownPicture();
    if (autoSize_ && pic.Width() > 0 && pic.Height() > 0)
        return QSize(pic.Width(), pic.Height());
    return QWidget::sizeHint();
}

void TPictureView::HandlePictureChange()
{
    const TPicture& pic = ShownPicture();
    if (autoSize_ && pic.Width() > 0 && pic.Height() > 0)
        setGeometry(x(), y(), pic.Width(), pic.Height());
    HoldAutoSize();
    if (TGraphic* g = pic.Graphic()) {
        if (!g->IsMetafile())
            g->SetTransparent(transparent_);
        opaque_ = !g->Transparent() && geometry_.stretch && !geometry_.proportional;
        // Palettes do not exist on this toolkit's displays: the hand-over always answers no.
    } else {
        opaque_ = false;
    }
    setAttribute(Qt::WA_OpaquePaintEvent, opaque_);
    if (!drawing_) {
        ++scheduledRepaints_;
        update();
    }
}

void TPictureView::paintEvent(QPaintEvent*)
{
    const TPicture& pic = ShownPicture();
    const TGraphic* g = pic.Graphic();
    if (!g || g->Empty())
        return;
    QPainter painter(this);
    const bool saved = drawing_;
    drawing_ = true;
    struct Restore {
        bool& flag;
        bool value;
        ~Restore() { flag = value; }
    } restore{drawing_, saved};
    const QRect r = DestinationRect().ToQRect();
    PrepareDraw(painter, r);
    g->StretchDraw(painter, r);
}

void TPictureView::PrepareDraw(QPainter&, const QRect&) {}

void TPictureView::enterEvent(QEnterEvent*)
{
    emit OnMouseEnter(this);
}

void TPictureView::leaveEvent(QEvent*)
{
    emit OnMouseExit(this);
}

void TPictureView::mousePressEvent(QMouseEvent* event)
{
    pressed_ = event->button() == Qt::LeftButton;
    if (event->button() != Qt::LeftButton)
        event->ignore();
}

void TPictureView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const bool inside = rect().contains(event->position().toPoint());
    if (pressed_ && inside)
        emit OnClick();
    pressed_ = false;
}
