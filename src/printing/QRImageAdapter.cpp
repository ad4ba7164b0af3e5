#include "printing/QRImageAdapter.h"
#include "graphics/Bitmap.h"
#include <QGuiApplication>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPen>
#include <QScreen>
#include <cmath>

int RoundHalfEven(long double value)
{
    if (!std::isfinite(value))
        return 0;
    // Snap to a multiple of 2^-20 first so that 962.4999999... counts as the half it stands for.
    constexpr long double kGrid = 1048576.0L;
    long double snapped = std::nearbyint(value * kGrid) / kGrid;
    snapped = std::nearbyint(snapped);
    // Page coordinates never come near the int range; keep absurd input from overflowing.
    constexpr long double kLimit = 1 << 30;
    if (snapped > kLimit)
        snapped = kLimit;
    if (snapped < -kLimit)
        snapped = -kLimit;
    return int(snapped);
}

TQRPrinterCanvas::TQRPrinterCanvas(QPainter& painter, const QPagedPaintDevice& device)
    : painter_(painter), dpiX_(device.logicalDpiX()), dpiY_(device.logicalDpiY())
{
    // The painter's origin is the corner of the paint rectangle; what lies between it and the
    // paper's edge is the margin the positions are measured against.
    const QPageLayout layout = device.pageLayout();
    marginLeft_ = layout.paintRectPixels(dpiX_).left() - layout.fullRectPixels(dpiX_).left();
    marginTop_ = layout.paintRectPixels(dpiY_).top() - layout.fullRectPixels(dpiY_).top();
}

TQRPrinterCanvas::TQRPrinterCanvas(QPainter& painter, int dpiX, int dpiY, int marginLeft, int marginTop)
    : painter_(painter), dpiX_(dpiX), dpiY_(dpiY), marginLeft_(marginLeft), marginTop_(marginTop)
{
}

int TQRPrinterCanvas::XPos(long double x) const
{
    return RoundHalfEven(x * XFactor() - marginLeft_);
}

int TQRPrinterCanvas::YPos(long double y) const
{
    return RoundHalfEven(y * YFactor() - marginTop_);
}

int TQRPrinterCanvas::XSize(long double x) const
{
    return RoundHalfEven(x * XFactor());
}

int TQRPrinterCanvas::YSize(long double y) const
{
    return RoundHalfEven(y * YFactor());
}

QRect ProportionalFit(int l, int t, int r, int b, int pw, int ph)
{
    if (pw <= 0 || ph <= 0)
        return QRect(l, t, r - l, b - t);
    const qint64 w = qint64(r) - l;
    const qint64 h = qint64(b) - t;
    const double rx = double(pw) / double(w);
    const double ry = double(ph) / double(h);
    if (rx > ry) {
        // Integer quotients equal the truncated real ones for these magnitudes.
        const qint64 fitH = qint64(ph) * w / pw;
        const qint64 off = (h - fitH) / 2;
        return QRect(l, int(t + off), int(w), int(fitH));
    }
    const qint64 fitW = qint64(pw) * h / ph;
    const qint64 off = (w - fitW) / 2;
    return QRect(int(l + off), t, int(fitW), int(h));
}

int ScreenPixelsPerInch()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 96;
    const int ppi = qRound(screen->logicalDotsPerInch());
    return ppi > 0 ? ppi : 96;
}

TQRImageAdapter::TQRImageAdapter(QWidget* parent, int ppi)
    : QWidget(parent), ppi_(ppi > 0 ? ppi : ScreenPixelsPerInch())
{
    picture_.OnChange = [this] { PictureChanged(); };
    setPixelBounds(0, 0, 105, 105);
    center_ = true;
    stretch_ = true;
}

TQRImageAdapter::~TQRImageAdapter()
{
    picture_.OnChange = nullptr;
}

void TQRImageAdapter::setStretch(bool on)
{
    if (on == stretch_)
        return;
    stretch_ = on;
    PictureChanged();
}

void TQRImageAdapter::setCenter(bool on)
{
    if (on == center_)
        return;
    center_ = on;
    PictureChanged();
}

void TQRImageAdapter::setAutoSize(bool on)
{
    autoSize_ = on;
    PictureChanged();
}

void TQRImageAdapter::setSize(const TQRPrintableSize& size)
{
    size_ = size;
    const long double k = (long double)ppi_ / 254.0L;
    setGeometry(RoundHalfEven(size.Left * k), RoundHalfEven(size.Top * k),
                RoundHalfEven(size.Width * k), RoundHalfEven(size.Height * k));
}

void TQRImageAdapter::setPixelsPerInch(int ppi)
{
    if (ppi <= 0 || ppi == ppi_)
        return;
    ppi_ = ppi;
    setSize(size_);
}

void TQRImageAdapter::setPixelBounds(int left, int top, int width, int height)
{
    setGeometry(left, top, width, height);
    const long double k = 254.0L / (long double)ppi_;
    size_ = {left * k, top * k, width * k, height * k};
}

void TQRImageAdapter::PictureChanged()
{
    const int pw = picture_.Width();
    const int ph = picture_.Height();
    if (autoSize_ && pw > 0 && ph > 0)
        setPixelBounds(x(), y(), pw, ph);
    const TBitmap* bitmap = picture_.AsBitmap();
    opaque_ = bitmap && bitmap->Width() >= width() && bitmap->Height() >= height();
    setAttribute(Qt::WA_OpaquePaintEvent, opaque_);
    update();
}

QVector<QRgb> TQRImageAdapter::GraphicPalette() const
{
    if (const TBitmap* bitmap = picture_.AsBitmap())
        return bitmap->Palette();
    return {};
}

void TQRImageAdapter::Print(const TQRPrinterCanvas& printer, long double offsetX, long double offsetY)
{
    QPainter& canvas = printer.Canvas();
    // Brush, clip and whatever the drawing changes are put back on every way out, throws
    // included. Qt carries a bitmap's palette with the image itself, so there is no device
    // palette to select and give back.
    struct StateGuard {
        QPainter& p;
        explicit StateGuard(QPainter& painter) : p(painter) { p.save(); }
        ~StateGuard() { p.restore(); }
    } guard(canvas);

    canvas.setBrush(QBrush(color_, Qt::SolidPattern));
    canvas.setPen(Qt::NoPen);
    // A PDF job (what Qt hands to CUPS) would otherwise carry the picture as JPEG: the
    // printed page must hold the picture's own pixels.
    canvas.setRenderHint(QPainter::LosslessImageRendering, true);

    // Drawn from a copy, so nothing the drawing triggers can change the picture under it.
    TPicture copy;
    copy.Assign(&picture_);

    const int left = printer.XPos(size_.Left + offsetX);
    const int top = printer.YPos(size_.Top + offsetY);
    const int right = printer.XPos(size_.Left + size_.Width + offsetX);
    const int bottom = printer.YPos(size_.Top + size_.Height + offsetY);
    const QRect box(left, top, right - left, bottom - top);

    const TGraphic* graphic = copy.Graphic();
    if (!graphic || graphic->Empty()) {
        canvas.fillRect(box, canvas.brush());
        return;
    }

    const int pw = graphic->Width();
    const int ph = graphic->Height();
    // Compared with the box's size on screen: a picture that fits there is never enlarged.
    if (stretch_ && (ph > height() || pw > width())) {
        graphic->StretchDraw(canvas, ProportionalFit(left, top, right, bottom, pw, ph));
        return;
    }

    canvas.setClipRect(box, Qt::ReplaceClip);
    const int w = RoundHalfEven((long double)pw / ppi_ * 254.0L * printer.XFactor());
    const int h = RoundHalfEven((long double)ph / ppi_ * 254.0L * printer.YFactor());
    QRect target(left, top, w, h);
    if (center_) {
        // Negative for a picture bigger than the box: the clip then cuts it on every side.
        const int dx = (printer.XSize(size_.Width) - w) / 2;
        const int dy = (printer.YSize(size_.Height) - h) / 2;
        target.translate(dx, dy);
    }
    graphic->StretchDraw(canvas, target);
    canvas.setClipping(false);
}

QRect TQRImageAdapter::ScreenDestinationRect() const
{
    const int cw = width();
    const int ch = height();
    const int pw = picture_.Width();
    const int ph = picture_.Height();
    if (stretch_) {
        if (!picture_.HasGraphic())
            return rect();
        int w = pw;
        int h = ph;
        if (w > cw) {
            h = RoundHalfEven((long double)cw / w * h);
            w = cw;
        }
        if (h > ch) {
            w = RoundHalfEven((long double)ch / h * w);
            h = ch;
        }
        QRect r(0, 0, w, h);
        if (center_)
            r.translate((cw - w) / 2, (ch - h) / 2);
        return r;
    }
    if (center_)
        return QRect((cw - pw) / 2, (ch - ph) / 2, pw, ph);
    return QRect(0, 0, pw, ph);
}

void TQRImageAdapter::Paint(QPainter& painter)
{
    if (layoutMode_) {
        painter.save();
        painter.setPen(QPen(Qt::black, 0, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(0, 0, width() - 1, height() - 1);
        painter.restore();
    }
    if (const TGraphic* graphic = picture_.Graphic(); graphic && !graphic->Empty())
        graphic->StretchDraw(painter, ScreenDestinationRect());
}

void TQRImageAdapter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Paint(painter);
}
