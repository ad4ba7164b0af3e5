#pragma once
#include <QRect>
#include <QWidget>

class QPainter;

class TPicture;

// The view settings that decide where a picture is drawn inside a control.
struct ViewGeometry {
    bool center = true;
    bool proportional = true;
    bool stretch = false;
    int zoomX = 100;
    int zoomY = 100;
};

// A rectangle by its edges; Right and Bottom are exclusive and may lie left of or above
// Left and Top when a zoom at or below 0 turns it inside out.
struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    bool operator==(const TRect&) const = default;
    QRect ToQRect() const { return QRect(Left, Top, Right - Left, Bottom - Top); }
};

// Where a pw x ph picture is drawn in a cw x ch client area.
TRect DestinationRect(const ViewGeometry& g, int pw, int ph, int cw, int ch);

// The view logic shared by TImageAdapter and TImageColorizer: geometry, painting,
// reaction to picture changes. The two differ only in which picture they show.
class TPictureView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool Center READ Center WRITE setCenter)
    Q_PROPERTY(bool Proportional READ Proportional WRITE setProportional)
    Q_PROPERTY(bool Stretch READ Stretch WRITE setStretch)
    Q_PROPERTY(bool Transparent READ Transparent WRITE setTransparent)
    Q_PROPERTY(bool IncrementalDisplay READ IncrementalDisplay WRITE setIncrementalDisplay)
    Q_PROPERTY(int ZoomX READ ZoomX WRITE setZoomX)
    Q_PROPERTY(int ZoomY READ ZoomY WRITE setZoomY)
    Q_PROPERTY(bool ZoomEven READ ZoomEven WRITE setZoomEven)
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE setAutoSize)

public:
    explicit TPictureView(QWidget* parent = nullptr);

    bool Center() const { return geometry_.center; }
    void setCenter(bool on);
    bool Proportional() const { return geometry_.proportional; }
    void setProportional(bool on);
    bool Stretch() const { return geometry_.stretch; }
    void setStretch(bool on);
    bool Transparent() const { return transparent_; }
    void setTransparent(bool on);
    bool IncrementalDisplay() const { return incrementalDisplay_; }
    void setIncrementalDisplay(bool on) { incrementalDisplay_ = on; }
    int ZoomX() const { return geometry_.zoomX; }
    void setZoomX(int percent);
    int ZoomY() const { return geometry_.zoomY; }
    void setZoomY(int percent);
    bool ZoomEven() const { return zoomEven_; }
    void setZoomEven(bool on);
    bool AutoSize() const { return autoSize_; }
    void setAutoSize(bool on);

    // The rectangle, in client coordinates, that the shown picture is stretched into.
    TRect DestinationRect() const;
    // Whether the control declares that it covers its whole area.
    bool Opaque() const { return opaque_; }
    // Repaints scheduled by picture and setting changes (for tests of "no repaint").
    int ScheduledRepaints() const { return scheduledRepaints_; }

    virtual const TPicture& ShownPicture() const = 0;
    // The picture's size while AutoSize holds the control at it.
    QSize sizeHint() const override;

signals:
    void OnClick();
    void OnMouseEnter(QObject* sender);
    void OnMouseExit(QObject* sender);

protected:
    // Runs after every change of the shown picture and of a view setting that changed.
    void HandlePictureChange();
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Called by the paint with its painter and the rectangle the shown picture is about to be
    // stretched into, before it reads any pixel of it.
    virtual void PrepareDraw(QPainter& painter, const QRect& r);

    // Constructors of derived views set their own starting values through this.
    void setGeometryDirect(bool center, bool proportional, bool stretch);

private:
    void HoldAutoSize();

    bool heldSize_ = false;
    ViewGeometry geometry_;
    bool transparent_ = false;
    bool incrementalDisplay_ = false;
    bool zoomEven_ = true;
    bool autoSize_ = false;
    bool opaque_ = false;
    bool drawing_ = false;
    bool pressed_ = false;
    int scheduledRepaints_ = 0;
};
