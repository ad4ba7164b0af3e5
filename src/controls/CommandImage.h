#pragma once
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

// A small clickable picture standing for a command: it draws its icon with a transparent
// background, shows the hand pointer and reports a left click. Its hint text is kept but
// not shown unless ShowHint is on.
class TCommandImage : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString Hint READ Hint WRITE setHint)
    Q_PROPERTY(bool ShowHint READ ShowHint WRITE setShowHint)

public:
    explicit TCommandImage(QWidget* parent = nullptr);

    const QPixmap& Picture() const { return pixmap_; }
    void setPicture(const QPixmap& pixmap);
    QString Hint() const { return hint_; }
    void setHint(const QString& hint);
    bool ShowHint() const { return showHint_; }
    void setShowHint(bool on);

signals:
    void OnClick();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void UpdateToolTip();

    QPixmap pixmap_;
    QString hint_;
    bool showHint_ = false;
    bool pressed_ = false;
};

// A symbolic icon by its theme name, tinted, centred in a size x size picture: the program's
// compiled-in copy when there is one, else the desktop's icon theme (Adwaita looked up
// directly when no theme is chosen).
QPixmap CommandIconPixmap(const QString& name, const QColor& tint, int size = 32, int drawn = 24);

// A transparent picture of size logical pixels at the screen's density, to be painted on in
// logical coordinates.
QImage DeviceImage(const QSize& size);

// A font at a pixel height, as the windows were designed ("MS Sans Serif" 11 and Arial).
QFont PixelFont(const QString& family, int pixelSize, bool bold = false);
