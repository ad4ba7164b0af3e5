// Makes the README's screenshot: the real main window with a picture opened, retouched and
// converted, grabbed to a PNG. Run by scripts/readme-screenshot.sh under Xvfb.
// With --comparaison [picture] it grabs the comparison window instead, at 400 % on a JPEG of
// quality 10 (scripts/comparison-screenshot.sh).
#include "app/Application.h"
#include "app/Windows.h"
#include "compare/ComparisonView.h"
#include "controls/ExTrackBar.h"
#include "controls/ImageAdapter.h"
#include "controls/ImageColorizer.h"
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QLinearGradient>
#include <QRadialGradient>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>

namespace {
// A small landscape of our own: sky, sun, hills and a lake.
QImage Landscape()
{
    QImage img(960, 640, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 380);
    sky.setColorAt(0, QColor(52, 110, 190));
    sky.setColorAt(1, QColor(250, 196, 140));
    p.fillRect(img.rect(), sky);
    QRadialGradient sun(700, 250, 90);
    sun.setColorAt(0, QColor(255, 246, 200));
    sun.setColorAt(1, QColor(255, 200, 120, 0));
    p.setBrush(sun);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(700, 250), 90, 90);
    const QColor hills[] = {QColor(92, 120, 90), QColor(60, 96, 62), QColor(38, 70, 44)};
    for (int i = 0; i < 3; ++i) {
        QPainterPath path;
        path.moveTo(0, 640);
        for (int x = 0; x <= 960; x += 40)
            path.lineTo(x, 330 + i * 50 + 40 * std::sin((x + i * 170) / (110.0 + 30 * i)));
        path.lineTo(960, 640);
        p.setBrush(hills[i]);
        p.drawPath(path);
    }
    QLinearGradient lake(0, 500, 0, 640);
    lake.setColorAt(0, QColor(90, 140, 190));
    lake.setColorAt(1, QColor(30, 60, 110));
    p.setBrush(lake);
    p.drawRect(0, 520, 960, 120);
    return img;
}

bool Save(QWidget& window, const QString& out)
{
    if (window.grab().toImage().save(out))
        return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
    return false;
}

int ComparisonShot(TStartupWindows& windows, const QString& picture, const QString& out)
{
    TPrincipalForm& form = windows.principal;
    form.show();
    form.OpenPictureFile(picture);
    form.TrackBarCOMPRESS->setPosition(10);
    form.Image20Click();
    form.ShowComparison();
    windows.comparison.resize(1200, 800);
    QApplication::processEvents();
    windows.comparison.View()->SetZoom(4.0);
    QApplication::processEvents();
    return Save(windows.comparison, out) ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    const bool comparison = argc > 1 && QString::fromLocal8Bit(argv[1]) == QLatin1String("--comparaison");
    const int first = comparison ? 2 : 1;
    const QString out = argc > first ? QString::fromLocal8Bit(argv[first]) : QStringLiteral("screenshot.png");
    QTemporaryDir dir;
    QString picture = dir.filePath(QStringLiteral("paysage.png"));
    if (comparison && argc > first + 1)
        picture = QString::fromLocal8Bit(argv[first + 1]);
    else if (!Landscape().save(picture))
        return 1;
    TStartupWindows windows;
    if (comparison)
        return ComparisonShot(windows, picture, out);
    TPrincipalForm& form = windows.principal;
    form.show();
    form.OpenPictureFile(picture);
    form.TrackBarLUMINOSITE->setPosition(20);
    form.TrackBarCONTRASTE->setPosition(40);
    form.TrackBarSATURATION->setPosition(60);
    form.Image20Click();
    app.processEvents();
    return Save(form, out) ? 0 : 1;
}
