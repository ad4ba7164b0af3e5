#pragma once
#include <QObject>

class QWidget;

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };

// Gives a window the decoration of a border style and records the style on it.
void SetFormBorderStyle(QWidget* form, TFormBorderStyle style);
// The recorded border style; for a window that never had one set, what its flags suggest.
TFormBorderStyle FormBorderStyle(const QWidget* form);
// Whether the window has its title bar (the caption bits of a native window).
bool HasCaption(const QWidget* form);

// Removes or restores the title bar of the window that owns it; the window keeps its border.
// The client area keeps its size either way: Qt sizes a window by its client area and the
// frame follows the decoration. On X11 the window manager is asked for a border without a
// title; where there is none to ask (no window manager, another platform) the window draws a
// frame over its own outer pixels.
class TTitlebar : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool Visible READ Visible WRITE setVisible)

public:
    explicit TTitlebar(QObject* owner = nullptr);

    bool Visible() const { return visible_; }
    void setVisible(bool on);

    // The height of a title bar on this desktop (for callers that place windows by hand).
    static int CaptionHeight();

private:
    QWidget* OwnerForm() const;
    void HideCaption();
    void ShowCaption();
    static void ChangeDecoration(QWidget* form, bool caption);

    bool visible_ = true;
};
