#include "compare/ComparisonView.h"
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace {
constexpr int kPaneGap = 6;
constexpr double kMaxZoom = 32.0;
constexpr int kDividerGrip = 5;

// The panes for a view of the given size.
QVector<QRect> PanesFor(TComparisonView::Mode mode, QSize size)
{
    if (mode != TComparisonView::Mode::SideBySide)
        return {QRect(QPoint(0, 0), size)};
    // Both panes get the same width, so one camera shows the same place in each.
    const int w = std::max(1, (size.width() - kPaneGap) / 2);
    return {QRect(0, 0, w, size.height()), QRect(w + kPaneGap, 0, w, size.height())};
}

double ClampAxis(double origin, double picture, double visible)
{
    if (picture <= visible + 1e-9)
        return (picture - visible) / 2.0;
    return std::clamp(origin, 0.0, picture - visible);
}
} // namespace

TComparisonView::TComparisonView(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(160, 120);
    setCursor(Qt::OpenHandCursor);
}

const QVector<double>& TComparisonView::ZoomSteps()
{
    static const QVector<double> steps = {1.0 / 32, 1.0 / 16, 1.0 / 12, 1.0 / 8, 1.0 / 6, 1.0 / 4, 1.0 / 3,
                                          1.0 / 2,  2.0 / 3,  1.0,      2.0,     3.0,     4.0,     6.0,
                                          8.0,      12.0,     16.0,     24.0,    32.0};
    return steps;
}

void TComparisonView::SetPictures(TBitmap retouched, TBitmap jpeg)
{
    const QSize before = PictureSize();
    for (TBitmap* b : {&retouched, &jpeg})
        if (!b->Empty() && b->PixelFormat() != TPixelFormat::pf24bit)
            b->SetPixelFormat(TPixelFormat::pf24bit);
    // Made when the difference is first shown: most conversions are looked at side by side.
    difference_ = TPixelLevels();
    differenceMade_ = false;
    retouched_ = TPixelLevels(std::move(retouched));
    jpeg_ = TPixelLevels(std::move(jpeg));
    // A new JPEG of the same picture keeps the place and the zoom, so qualities can be
    // compared on the same spot; another picture starts at 100 %, centred.
    if (PictureSize() != before) {
        fitted_ = false;
        camera_.scale = 1.0;
        const QSizeF dev = PaneDeviceSize();
        camera_.originX = (PictureSize().width() - dev.width()) / 2.0;
        camera_.originY = (PictureSize().height() - dev.height()) / 2.0;
    }
    if (fitted_)
        Fit();
    Clamp();
    Changed();
}

void TComparisonView::SetMode(Mode mode)
{
    if (mode == mode_)
        return;
    // Keep the picture point at the centre of the first pane where it was.
    const QRect oldPane = Panes().first();
    const double dpr = devicePixelRatioF();
    const double cx = camera_.PictureX(oldPane.width() * dpr / 2.0);
    const double cy = camera_.PictureY(oldPane.height() * dpr / 2.0);
    mode_ = mode;
    const QRect pane = Panes().first();
    camera_.originX = cx - pane.width() * dpr / 2.0 / camera_.scale;
    camera_.originY = cy - pane.height() * dpr / 2.0 / camera_.scale;
    if (fitted_)
        camera_.scale = FitScale();
    Clamp();
    Changed();
}

QSize TComparisonView::PictureSize() const
{
    return QSize(std::max(Retouched().Width(), Jpeg().Width()), std::max(Retouched().Height(), Jpeg().Height()));
}

QVector<QRect> TComparisonView::Panes() const
{
    return PanesFor(mode_, size());
}

QSizeF TComparisonView::PaneDeviceSize() const
{
    return QSizeF(Panes().first().size()) * devicePixelRatioF();
}

double TComparisonView::FitScale() const
{
    const QSize pic = PictureSize();
    if (pic.isEmpty())
        return 1.0;
    const QSizeF dev = PaneDeviceSize();
    return std::min(dev.width() / pic.width(), dev.height() / pic.height());
}

double TComparisonView::MinZoom() const
{
    return std::min(FitScale(), 1.0);
}

void TComparisonView::Clamp()
{
    const QSize pic = PictureSize();
    const QSizeF dev = PaneDeviceSize();
    camera_.originX = ClampAxis(camera_.originX, pic.width(), dev.width() / camera_.scale);
    camera_.originY = ClampAxis(camera_.originY, pic.height(), dev.height() / camera_.scale);
}

void TComparisonView::Changed()
{
    update();
    emit ViewChanged();
}

void TComparisonView::SetZoom(double scale)
{
    SetZoomAt(scale, QPointF(Panes().first().center()) + QPointF(0.5, 0.5));
}

void TComparisonView::SetZoomAt(double scale, QPointF anchor)
{
    scale = std::clamp(scale, MinZoom(), kMaxZoom);
    const QVector<QRect> panes = Panes();
    QRect pane = panes.first();
    for (const QRect& p : panes)
        if (p.contains(anchor.toPoint()))
            pane = p;
    const double dpr = devicePixelRatioF();
    const QPointF a = (anchor - QPointF(pane.topLeft())) * dpr;
    const double px = camera_.PictureX(a.x()), py = camera_.PictureY(a.y());
    camera_.scale = scale;
    camera_.originX = px - a.x() / scale;
    camera_.originY = py - a.y() / scale;
    fitted_ = false;
    Clamp();
    Changed();
}

double TComparisonView::StepFrom(double scale, bool in) const
{
    double target = in ? kMaxZoom : MinZoom();
    for (double s : ZoomSteps()) {
        if (in && s > scale * (1 + 1e-9))
            target = std::min(target, s);
        if (!in && s < scale * (1 - 1e-9))
            target = std::max(target, s);
    }
    return target;
}

void TComparisonView::ZoomIn()
{
    const double target = StepFrom(camera_.scale, true);
    if (target > camera_.scale)
        SetZoom(target);
}

void TComparisonView::ZoomOut()
{
    const double target = StepFrom(camera_.scale, false);
    if (target < camera_.scale)
        SetZoom(target);
}

void TComparisonView::Fit()
{
    camera_.scale = FitScale();
    fitted_ = true;
    Clamp();
    Changed();
}

void TComparisonView::PanBy(QPointF delta)
{
    const double dpr = devicePixelRatioF();
    const TPaneCamera before = camera_;
    camera_.originX -= delta.x() * dpr / camera_.scale;
    camera_.originY -= delta.y() * dpr / camera_.scale;
    Clamp();
    if (camera_.originX == before.originX && camera_.originY == before.originY)
        return;
    fitted_ = false;
    Changed();
}

void TComparisonView::SetDivider(double fraction)
{
    fraction = std::clamp(fraction, 0.0, 1.0);
    if (fraction == divider_)
        return;
    divider_ = fraction;
    update();
}

void TComparisonView::SetAmplification(int factor)
{
    factor = std::max(1, factor);
    if (factor == amplification_)
        return;
    amplification_ = factor;
    Changed();
}

int TComparisonView::DividerX() const
{
    const QRect pane = Panes().first();
    return pane.left() + int(std::lround(divider_ * pane.width()));
}

QPoint TComparisonView::PicturePixelAt(QPoint viewPoint) const
{
    const QSize pic = PictureSize();
    const double dpr = devicePixelRatioF();
    for (const QRect& pane : Panes()) {
        if (!pane.contains(viewPoint))
            continue;
        // The first device pixel under the view point, at its centre, as the drawing samples it.
        const double x = camera_.PictureX(std::floor((viewPoint.x() - pane.left()) * dpr) + 0.5);
        const double y = camera_.PictureY(std::floor((viewPoint.y() - pane.top()) * dpr) + 0.5);
        if (x >= 0 && y >= 0 && x < pic.width() && y < pic.height())
            return QPoint(int(x), int(y));
        break;
    }
    return QPoint(-1, -1);
}

void TComparisonView::resizeEvent(QResizeEvent* event)
{
    // The picture point at the centre of the first pane stays there.
    const double dpr = devicePixelRatioF();
    if (event->oldSize().isValid() && !event->oldSize().isEmpty()) {
        const QRect old = PanesFor(mode_, event->oldSize()).first();
        const double cx = camera_.PictureX(old.width() * dpr / 2.0);
        const double cy = camera_.PictureY(old.height() * dpr / 2.0);
        const QRect pane = Panes().first();
        camera_.originX = cx - pane.width() * dpr / 2.0 / camera_.scale;
        camera_.originY = cy - pane.height() * dpr / 2.0 / camera_.scale;
    }
    if (fitted_)
        camera_.scale = FitScale();
    else
        camera_.scale = std::max(camera_.scale, MinZoom());
    Clamp();
    emit ViewChanged();
}

void TComparisonView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRect dirty = event->rect();
    const QVector<QRect> panes = Panes();
    if (mode_ == Mode::SideBySide) {
        painter.fillRect(QRect(panes[0].right() + 1, 0, kPaneGap, height()), palette().color(QPalette::Window));
        PaintPane(painter, 0, TPaneContent::Retouched, dirty);
        PaintPane(painter, 1, TPaneContent::Jpeg, dirty);
        PaintCaption(painter, panes[0], QStringLiteral("Image retouchée"), false);
        PaintCaption(painter, panes[1], QStringLiteral("JPEG"), false);
    } else if (mode_ == Mode::Split) {
        PaintPane(painter, 0, TPaneContent::Split, dirty);
        const int x = DividerX();
        painter.fillRect(QRect(x - 1, 0, 2, height()), QColor(255, 255, 255));
        painter.fillRect(QRect(x - 2, 0, 1, height()), QColor(0, 0, 0, 120));
        painter.fillRect(QRect(x + 1, 0, 1, height()), QColor(0, 0, 0, 120));
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(0, 0, 0, 160), 1));
        painter.setBrush(QColor(255, 255, 255));
        painter.drawEllipse(QPointF(x, height() / 2.0), 8, 8);
        painter.setRenderHint(QPainter::Antialiasing, false);
        PaintCaption(painter, panes[0], QStringLiteral("Image retouchée"), false);
        PaintCaption(painter, panes[0], QStringLiteral("JPEG"), true);
    } else {
        PaintPane(painter, 0, TPaneContent::Difference, dirty);
        PaintCaption(painter, panes[0], QStringLiteral("Différence (× %1)").arg(amplification_), false);
    }
}

void TComparisonView::PaintPane(QPainter& painter, int index, TPaneContent content, const QRect& dirty)
{
    const QRect pane = Panes()[index];
    const QRect area = pane & dirty;
    if (area.isEmpty())
        return;
    const double dpr = devicePixelRatioF();
    // The dirty part of the pane in the pane's device pixels.
    const int x0 = int(std::floor((area.left() - pane.left()) * dpr));
    const int y0 = int(std::floor((area.top() - pane.top()) * dpr));
    const int x1 = int(std::ceil((area.right() + 1 - pane.left()) * dpr));
    const int y1 = int(std::ceil((area.bottom() + 1 - pane.top()) * dpr));
    QImage& image = buffers_[index];
    if (image.size() != QSize(x1 - x0, y1 - y0))
        image = QImage(x1 - x0, y1 - y0, QImage::Format_RGB32);
    TPaneJob job;
    job.retouched = &retouched_;
    job.jpeg = &jpeg_;
    if (content == TPaneContent::Difference && !differenceMade_) {
        difference_ = TPixelLevels(DifferenceMap(Retouched(), Jpeg()));
        differenceMade_ = true;
    }
    job.difference = &difference_;
    job.content = content;
    job.camera = camera_;
    job.splitColumn = int(std::lround((DividerX() - pane.left()) * dpr));
    job.amplification = amplification_;
    RenderPane(job, QPoint(x0, y0), image);
    image.setDevicePixelRatio(dpr);
    painter.drawImage(QPointF(pane.left() + x0 / dpr, pane.top() + y0 / dpr), image);

    const bool missing = (content == TPaneContent::Retouched && retouched_.Empty())
                         || (content != TPaneContent::Retouched && jpeg_.Empty());
    if (missing) {
        painter.setPen(QColor(230, 230, 230));
        painter.drawText(pane, Qt::AlignCenter | Qt::TextWordWrap,
                         retouched_.Empty() ? QStringLiteral("Aucune image")
                                            : QStringLiteral("Aucun JPEG : cliquez sur Convertir dans la fenêtre principale"));
    }
}

void TComparisonView::PaintCaption(QPainter& painter, const QRect& pane, const QString& text, bool right)
{
    const QFontMetrics fm(font());
    const QRect box(0, 0, fm.horizontalAdvance(text) + 12, fm.height() + 6);
    const QRect placed = right ? box.translated(pane.right() - box.width() - 6, pane.top() + 6)
                               : box.translated(pane.left() + 6, pane.top() + 6);
    painter.fillRect(placed, QColor(0, 0, 0, 150));
    painter.setPen(QColor(255, 255, 255));
    painter.drawText(placed, Qt::AlignCenter, text);
}

bool TComparisonView::NearDivider(QPointF p) const
{
    return mode_ == Mode::Split && std::abs(p.x() - DividerX()) <= kDividerGrip;
}

void TComparisonView::wheelEvent(QWheelEvent* event)
{
    wheelRest_ += event->angleDelta().y();
    while (std::abs(wheelRest_) >= 120) {
        const bool in = wheelRest_ > 0;
        wheelRest_ += in ? -120 : 120;
        const double target = StepFrom(camera_.scale, in);
        SetZoomAt(target, event->position());
    }
    event->accept();
}

void TComparisonView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    drag_ = NearDivider(event->position()) ? Drag::Divider : Drag::Pan;
    dragFrom_ = event->position();
    if (drag_ == Drag::Pan)
        setCursor(Qt::ClosedHandCursor);
}

void TComparisonView::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF p = event->position();
    if (drag_ == Drag::Pan) {
        PanBy(p - dragFrom_);
        dragFrom_ = p;
    } else if (drag_ == Drag::Divider) {
        const QRect pane = Panes().first();
        SetDivider((p.x() - pane.left()) / std::max(1, pane.width()));
    } else {
        setCursor(NearDivider(p) ? Qt::SplitHCursor : Qt::OpenHandCursor);
    }
}

void TComparisonView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    drag_ = Drag::None;
    setCursor(NearDivider(event->position()) ? Qt::SplitHCursor : Qt::OpenHandCursor);
}

void TComparisonView::keyPressEvent(QKeyEvent* event)
{
    const QRect pane = Panes().first();
    const double stepX = std::max(16, pane.width() / 8), stepY = std::max(16, pane.height() / 8);
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        ZoomIn();
        break;
    case Qt::Key_Minus:
        ZoomOut();
        break;
    case Qt::Key_0:
        Fit();
        break;
    case Qt::Key_1:
        SetZoom(1.0);
        break;
    case Qt::Key_2:
        SetZoom(2.0);
        break;
    case Qt::Key_4:
        SetZoom(4.0);
        break;
    case Qt::Key_Left:
        PanBy(QPointF(stepX, 0));
        break;
    case Qt::Key_Right:
        PanBy(QPointF(-stepX, 0));
        break;
    case Qt::Key_Up:
        PanBy(QPointF(0, stepY));
        break;
    case Qt::Key_Down:
        PanBy(QPointF(0, -stepY));
        break;
    default:
        event->ignore();
        return;
    }
    event->accept();
}
