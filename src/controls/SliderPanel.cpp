#include "controls/SliderPanel.h"
#include "controls/CommandImage.h"
#include "controls/ExTrackBar.h"
#include <QEvent>
#include <QFrame>

namespace {
// Swallows the wheel over the slider it belongs to.
class TWheelBlocker : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        return event->type() == QEvent::Wheel || QObject::eventFilter(watched, event);
    }
};
} // namespace

QFrame* MakeSliderPanel(QWidget* window, const QRect& geometry)
{
    auto* panel = new QFrame(window);
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setGeometry(geometry);
    panel->setFrameShape(QFrame::NoFrame);
    panel->setAutoFillBackground(true);
    panel->setFocusPolicy(Qt::StrongFocus);
    QPalette p = panel->palette();
    p.setColor(QPalette::Window, QPalette().color(QPalette::Button));
    panel->setPalette(p);
    return panel;
}

TExTrackBar* MakePanelSlider(QFrame* panel, const QString& name, const QRect& geometry, const TPanelSliderRange& range)
{
    auto* bar = new TExTrackBar(panel);
    bar->setObjectName(name);
    bar->setGeometry(geometry);
    bar->setMin(range.min);
    bar->setMax(range.max);
    bar->setPosition(range.position);
    bar->setFrequency(range.frequency);
    bar->setLineSize(10);
    bar->setLabelsInterval(range.labelsInterval);
    bar->setTickMarks(tmBottomRight);
    bar->setTickStyle(tsAuto);
    bar->setLabelsFactor(1);
    bar->setLabelsFactorOperation(foMul);
    bar->setSelEnable(false);
    bar->setColor(QPalette().color(QPalette::Button));
    bar->setFont(PixelFont(QStringLiteral("MS Sans Serif"), 11));
    QPalette bp = bar->palette();
    bp.setColor(QPalette::WindowText, Qt::black);
    bar->setPalette(bp);
    bar->installEventFilter(new TWheelBlocker(bar));
    return bar;
}
