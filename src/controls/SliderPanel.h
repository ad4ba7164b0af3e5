#pragma once
#include <QString>

class QFrame;
class QRect;
class QWidget;
class TExTrackBar;

// The grey panel under a window's pictures that holds its sliders; it takes the focus the
// sliders give up.
QFrame* MakeSliderPanel(QWidget* window, const QRect& geometry);

struct TPanelSliderRange {
    int min, max, position, frequency, labelsInterval;
};

// One slider of such a panel: ticks below, value labels every labelsInterval, the panel's
// colour and font. It is worked by dragging and clicking only: the wheel does nothing.
TExTrackBar* MakePanelSlider(QFrame* panel, const QString& name, const QRect& geometry, const TPanelSliderRange& range);
