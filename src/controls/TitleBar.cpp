#include "controls/TitleBar.h"
#include "graphics/Exceptions.h"
#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QVariant>
#include <QWidget>
#include <xcb/xcb.h>
#include <QtGui/qguiapplication_platform.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
constexpr char kBorderStyleProperty[] = "corvandelBorderStyle";

Qt::WindowFlags WindowTypeFor(const QWidget* form, TFormBorderStyle style)
{
    if (style == bsToolWindow || style == bsSizeToolWin)
        return Qt::Tool;
    const Qt::WindowType type = form->windowType();
    return (type == Qt::Dialog || type == Qt::Sheet) ? Qt::Dialog : Qt::Window;
}
} // namespace

bool HasCaption(const QWidget* form)
{
    if (!form || !form->isWindow())
        return false;
    const Qt::WindowFlags f = form->windowFlags();
    // A customised window without the title hint has its title bar taken away (and keeps its
    // border); a frameless one has no decoration at all.
    return !f.testFlag(Qt::FramelessWindowHint) && !(f.testFlag(Qt::CustomizeWindowHint) && !f.testFlag(Qt::WindowTitleHint));
}

// The title bar hints a border style asks for. Qt drops the frameless hint from any window
// that also asks for title bar parts, so hiding takes these away as well.
static Qt::WindowFlags DecorationFlags(TFormBorderStyle style)
{
    switch (style) {
    case bsNone:
        return {};
    case bsSingle:
    case bsSizeable:
        return Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
             | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint;
    case bsDialog:
        return Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
             | Qt::WindowCloseButtonHint;
    case bsToolWindow:
    case bsSizeToolWin:
        return Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    }
    return {};
}

static constexpr Qt::WindowFlags kAllDecoration = Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                                         | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint
                                         | Qt::WindowContextHelpButtonHint | Qt::WindowShadeButtonHint;

void SetFormBorderStyle(QWidget* form, TFormBorderStyle style)
{
    if (!form)
        return;
    Qt::WindowFlags flags = WindowTypeFor(form, style) | DecorationFlags(style);
    if (style == bsNone)
        flags |= Qt::FramelessWindowHint;
    if (style == bsDialog)
        flags |= Qt::MSWindowsFixedSizeDialogHint;
    const bool wasVisible = form->isVisible();
    form->setWindowFlags(flags);
    form->setProperty(kBorderStyleProperty, int(style));
    if (wasVisible)
        form->show();
}

TFormBorderStyle FormBorderStyle(const QWidget* form)
{
    const QVariant recorded = form->property(kBorderStyleProperty);
    if (recorded.isValid())
        return TFormBorderStyle(recorded.toInt());
    switch (form->windowType()) {
    case Qt::Tool: return bsToolWindow;
    case Qt::Dialog: return form->windowFlags().testFlag(Qt::FramelessWindowHint) ? bsNone : bsDialog;
    default: return form->windowFlags().testFlag(Qt::FramelessWindowHint) ? bsNone : bsSizeable;
    }
}

namespace {
// Motif window manager hints (what _MOTIF_WM_HINTS holds): the parts of the frame a window
// asks for. Qt can ask for all or nothing; a border without a title is asked for here.
constexpr std::uint32_t kMwmHintsFunctions = 1u << 0;
constexpr std::uint32_t kMwmHintsDecorations = 1u << 1;
constexpr std::uint32_t kMwmFuncResize = 1u << 1;
constexpr std::uint32_t kMwmFuncMove = 1u << 2;
constexpr std::uint32_t kMwmFuncClose = 1u << 5;
constexpr std::uint32_t kMwmDecorBorder = 1u << 1;
constexpr std::uint32_t kMwmDecorResizeH = 1u << 2;

xcb_connection_t* X11Connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// Whether a window manager runs on this X display (it names itself on the root window).
bool WindowManagerRuns(xcb_connection_t* c)
{
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_atom_t check = Atom(c, "_NET_SUPPORTING_WM_CHECK");
    if (!screen || check == XCB_ATOM_NONE)
        return false;
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, screen->root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
    const bool runs = reply && reply->type == XCB_ATOM_WINDOW && xcb_get_property_value_length(reply) >= 4;
    std::free(reply);
    return runs;
}

// Asks the window manager for the border of the style without its title bar. False where
// that cannot be asked (not on X11, or no window manager to ask).
bool AskForBorderOnly(QWidget* form, TFormBorderStyle style)
{
    xcb_connection_t* c = X11Connection();
    if (!c || !WindowManagerRuns(c))
        return false;
    const xcb_atom_t hintsAtom = Atom(c, "_MOTIF_WM_HINTS");
    if (hintsAtom == XCB_ATOM_NONE)
        return false;
    const bool sizeable = style == bsSizeable;
    const std::uint32_t hints[5] = {
        kMwmHintsFunctions | kMwmHintsDecorations,
        kMwmFuncMove | kMwmFuncClose | (sizeable ? kMwmFuncResize : 0u),
        kMwmDecorBorder | (sizeable ? kMwmDecorResizeH : 0u),
        0, // input mode
        0, // status
    };
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, xcb_window_t(form->winId()), hintsAtom, hintsAtom, 32, 5, hints);
    xcb_flush(c);
    return true;
}

// The frame drawn by the window itself where no window manager draws one: over the window's
// outer pixels, so the client area keeps its designed size. Clicks go through it.
class TDrawnFrame : public QWidget {
public:
    TDrawnFrame(QWidget* form, TFormBorderStyle style) : QWidget(form), style_(style)
    {
        setObjectName(QStringLiteral("TitlebarDrawnFrame"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(form->rect());
    }

    int Width() const { return style_ == bsDialog ? 3 : 1; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QPalette& pal = palette();
        const QRect r = rect();
        if (style_ != bsDialog) {
            // A thin border: one dark line.
            p.setPen(pal.color(QPalette::Shadow));
            p.drawRect(r.adjusted(0, 0, -1, -1));
            return;
        }
        // The dialog frame: a raised edge of two lines, then one line of the face colour.
        auto edge = [&](const QRect& e, const QColor& topLeft, const QColor& bottomRight) {
            p.setPen(topLeft);
            p.drawLine(e.topLeft(), e.topRight());
            p.drawLine(e.topLeft(), e.bottomLeft());
            p.setPen(bottomRight);
            p.drawLine(e.bottomLeft(), e.bottomRight());
            p.drawLine(e.topRight(), e.bottomRight());
        };
        edge(r, pal.color(QPalette::Midlight), pal.color(QPalette::Shadow));
        edge(r.adjusted(1, 1, -1, -1), pal.color(QPalette::Light), pal.color(QPalette::Dark));
        edge(r.adjusted(2, 2, -2, -2), pal.color(QPalette::Button), pal.color(QPalette::Button));
    }

private:
    TFormBorderStyle style_;
};

// Keeps a border on a window whose title bar is gone, for as long as it is gone: asks the
// window manager for it each time the window gets a native window or is shown, and draws it
// itself where nobody else does.
class TBorderKeeper : public QObject {
public:
    TBorderKeeper(QWidget* form, TFormBorderStyle style) : QObject(form), form_(form), style_(style)
    {
        setObjectName(QStringLiteral("TitlebarBorderKeeper"));
        form->installEventFilter(this);
        if (form->testAttribute(Qt::WA_WState_Created))
            Apply();
        else
            UpdateDrawnFrame(false);
    }

    ~TBorderKeeper() override
    {
        if (form_)
            form_->removeEventFilter(this);
        delete frame_.data();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != form_)
            return false;
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::WinIdChange:
            Apply();
            break;
        case QEvent::Resize:
            if (frame_)
                frame_->setGeometry(form_->rect());
            break;
        case QEvent::ChildAdded:
            // Controls made later would cover the frame: it stays the topmost child.
            if (frame_ && static_cast<QChildEvent*>(event)->child() != frame_)
                frame_->raise();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void Apply() { UpdateDrawnFrame(AskForBorderOnly(form_, style_)); }

    void UpdateDrawnFrame(bool windowManagerDraws)
    {
        if (windowManagerDraws) {
            delete frame_.data();
            return;
        }
        if (!frame_)
            frame_ = new TDrawnFrame(form_, style_);
        frame_->setGeometry(form_->rect());
        frame_->raise();
        frame_->show();
    }

    QPointer<QWidget> form_;
    TFormBorderStyle style_;
    QPointer<TDrawnFrame> frame_;
};

TBorderKeeper* KeeperOf(QWidget* form)
{
    return form->findChild<TBorderKeeper*>(QStringLiteral("TitlebarBorderKeeper"), Qt::FindDirectChildrenOnly);
}
} // namespace

TTitlebar::TTitlebar(QObject* owner) : QObject(owner)
{
}

int TTitlebar::CaptionHeight()
{
    return QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
}

void TTitlebar::setVisible(bool on)
{
    if (on)
        ShowCaption();
    else
        HideCaption();
    visible_ = on;
}

QWidget* TTitlebar::OwnerForm() const
{
    QObject* owner = parent();
    if (!owner)
        return nullptr;
    auto* form = qobject_cast<QWidget*>(owner);
    if (!form || !form->isWindow())
        throw ECorvandelError(QStringLiteral("Transtypage de classe incorrect"));
    return form;
}

void TTitlebar::HideCaption()
{
    QWidget* form = OwnerForm();
    if (!form)
        return;
    const TFormBorderStyle style = FormBorderStyle(form);
    if (style == bsNone || style == bsToolWindow || style == bsSizeToolWin)
        return;
    // Already gone (a second component on the same window, or hidden before): nothing to do.
    if (!HasCaption(form))
        return;
    ChangeDecoration(form, false);
}

void TTitlebar::ShowCaption()
{
    if (visible_)
        return;
    QWidget* form = OwnerForm();
    if (!form)
        return;
    const TFormBorderStyle style = FormBorderStyle(form);
    if (style == bsNone)
        return;
    if (HasCaption(form))
        return;
    if (style == bsSingle || style == bsSizeable || style == bsDialog)
        ChangeDecoration(form, true);
}

// The window keeps its client size and position; only the decoration the window manager
// draws around it comes or goes.
void TTitlebar::ChangeDecoration(QWidget* form, bool caption)
{
    const bool wasVisible = form->isVisible();
    const QSize client = form->size();
    const QPoint where = form->pos();
    const TFormBorderStyle style = FormBorderStyle(form);
    Qt::WindowFlags flags = form->windowFlags() & ~kAllDecoration;
    // The title bar goes, the border stays: a customised window without the title hint (a
    // frameless one would lose its border too, and window managers take that hint as "draw
    // nothing at all").
    flags &= ~Qt::WindowFlags(Qt::FramelessWindowHint);
    flags |= caption ? DecorationFlags(style) : Qt::WindowFlags(Qt::CustomizeWindowHint);
    delete KeeperOf(form);
    form->setWindowFlags(flags);
    if (!caption)
        new TBorderKeeper(form, style);
    form->resize(client);
    if (wasVisible) {
        form->move(where);
        form->show();
        form->repaint();
    }
}
