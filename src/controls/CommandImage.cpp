#include "controls/CommandImage.h"
#include "controls/Accessibility.h"
#include <QSvgRenderer>
#include <QImage>
#include <QIcon>
#include <QFileInfo>
#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QGuiApplication>
#include <cmath>

TCommandImage::TCommandImage(QWidget* parent) : QWidget(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    InstallAccessibleControls();
}

void TCommandImage::setPicture(const QPixmap& pixmap)
{
    pixmap_ = pixmap;
    update();
}

void TCommandImage::setHint(const QString& hint)
{
    hint_ = hint;
    // Screen readers read the hint even while it is not shown.
    setAccessibleDescription(hint);
    UpdateToolTip();
}

void TCommandImage::setShowHint(bool on)
{
    showHint_ = on;
    UpdateToolTip();
}

void TCommandImage::UpdateToolTip()
{
    setToolTip(showHint_ ? hint_ : QString());
}

void TCommandImage::paintEvent(QPaintEvent*)
{
    if (pixmap_.isNull())
        return;
    QPainter painter(this);
    // The picture keeps its own size, centred when the control is larger.
    const QSize s = pixmap_.deviceIndependentSize().toSize();
    painter.drawPixmap(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), pixmap_);
}

void TCommandImage::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        pressed_ = true;
    else
        QWidget::mousePressEvent(event);
}

void TCommandImage::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const bool click = pressed_ && rect().contains(event->position().toPoint());
    pressed_ = false;
    if (click)
        emit OnClick();
}

QPixmap CommandIconPixmap(const QString& name, const QColor& tint, int size, int drawn)
{
    QImage image = DeviceImage(QSize(size, size));
    QPainter painter(&image);
    const QRectF box((size - drawn) / 2.0, (size - drawn) / 2.0, drawn, drawn);
    const QString compiledIn = QStringLiteral(":/corvandel/icons/%1.svg").arg(name);
    if (QFile::exists(compiledIn)) {
        QSvgRenderer(compiledIn).render(&painter, box);
    } else {
        QIcon icon = QIcon::fromTheme(name);
        if (icon.isNull()) {
            for (const QString& dir : QIcon::themeSearchPaths()) {
                const QString path = dir + QStringLiteral("/Adwaita/scalable/actions/") + name + QStringLiteral(".svg");
                if (QFileInfo::exists(path)) {
                    icon = QIcon(path);
                    break;
                }
            }
        }
        icon.paint(&painter, box.toRect());
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRect(0, 0, size, size), tint);
    painter.end();
    return QPixmap::fromImage(image);
}

QImage DeviceImage(const QSize& size)
{
    // The screens' highest density: the window may be shown on any of them.
    const qreal dpr = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? qGuiApp->devicePixelRatio() : 1.0;
    QImage image(QSize(int(std::ceil(size.width() * dpr)), int(std::ceil(size.height() * dpr))),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    return image;
}

QFont PixelFont(const QString& family, int pixelSize, bool bold)
{
    QFont f(family);
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}
