#pragma once
#include "compare/PaneRender.h"
#include "graphics/Bitmap.h"
#include <QVector>
#include <QWidget>

// The retouched picture and its JPEG at full size, side by side, as a curtain with a
// draggable divider, or as their amplified difference. One camera serves every pane, so the
// panes always show the same place at the same scale. The zoom counts device pixels: at
// 100 % one picture pixel is one pixel of the screen.
class TComparisonView : public QWidget {
    Q_OBJECT
public:
    enum class Mode { SideBySide, Split, Difference };

    explicit TComparisonView(QWidget* parent = nullptr);

    // The pair to compare; either may be empty. The camera goes back to 100 %, centred.
    void SetPictures(TBitmap retouched, TBitmap jpeg);
    const TBitmap& Retouched() const { return retouched_.Full(); }
    const TBitmap& Jpeg() const { return jpeg_.Full(); }

    Mode ViewMode() const { return mode_; }
    void SetMode(Mode mode);

    // Device pixels per picture pixel.
    double Zoom() const { return camera_.scale; }
    bool Fitted() const { return fitted_; }
    const TPaneCamera& Camera() const { return camera_; }
    // Zooms keeping the picture point under anchor (view coordinates) in place; without an
    // anchor, the centre of the first pane.
    void SetZoom(double scale);
    void SetZoomAt(double scale, QPointF anchor);
    void ZoomIn();
    void ZoomOut();
    // The whole picture in the pane; it stays so as the window is resized.
    void Fit();
    // Moves the picture by a distance in view coordinates (a drag of that length).
    void PanBy(QPointF delta);

    // The curtain's divider, as a fraction of the pane's width.
    double Divider() const { return divider_; }
    void SetDivider(double fraction);
    int Amplification() const { return amplification_; }
    void SetAmplification(int factor);

    // The panes in view coordinates: two side by side, else one.
    QVector<QRect> Panes() const;
    // The picture pixel a point of the view shows, or (-1, -1) off the panes.
    QPoint PicturePixelAt(QPoint viewPoint) const;
    // The view's x of the curtain's divider.
    int DividerX() const;

    // Zoom steps of the wheel and the keys, in device pixels per picture pixel.
    static const QVector<double>& ZoomSteps();

signals:
    // The zoom, the place or the mode changed.
    void ViewChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QSize PictureSize() const;
    QSizeF PaneDeviceSize() const;
    double FitScale() const;
    double MinZoom() const;
    // The next zoom step above or below a scale, within the limits.
    double StepFrom(double scale, bool in) const;
    // Keeps the picture over the pane, or centred in it when smaller.
    void Clamp();
    void Changed();
    bool NearDivider(QPointF p) const;
    void PaintPane(class QPainter& painter, int index, TPaneContent content, const QRect& dirty);
    void PaintCaption(class QPainter& painter, const QRect& pane, const QString& text, bool right);

    TPixelLevels retouched_, jpeg_, difference_;
    bool differenceMade_ = false;
    Mode mode_ = Mode::SideBySide;
    TPaneCamera camera_;
    bool fitted_ = false;
    double divider_ = 0.5;
    int amplification_ = 8;
    enum class Drag { None, Pan, Divider } drag_ = Drag::None;
    QPointF dragFrom_;
    int wheelRest_ = 0;
    // One drawing buffer per pane, kept between paints: a fresh one costs more than the drawing.
    QImage buffers_[2];
};
