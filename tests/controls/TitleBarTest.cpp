#include "controls/TitleBar.h"
#include "graphics/Exceptions.h"
#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <QtGui/qguiapplication_platform.h>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

// A form of the given border style with the designed client size, not yet shown.
std::unique_ptr<QDialog> MakeForm(TFormBorderStyle style, QSize client = {684, 452})
{
    auto form = std::make_unique<QDialog>();
    SetFormBorderStyle(form.get(), style);
    form->setFixedSize(client);
    return form;
}

struct WindowState {
    bool caption;
    Qt::WindowFlags flags;
    QSize client;
};

WindowState StateOf(const QWidget& form)
{
    return {HasCaption(&form), form.windowFlags(), form.size()};
}

// Takes the title bar away without a component, as another piece of code could.
void RemoveCaptionElsewhere(QWidget& form)
{
    form.setWindowFlags(form.windowType() | Qt::FramelessWindowHint);
    ASSERT_FALSE(HasCaption(&form));
}

void ExpectSame(const WindowState& a, const WindowState& b)
{
    EXPECT_EQ(a.caption, b.caption);
    EXPECT_EQ(a.flags, b.flags);
    EXPECT_EQ(a.client, b.client);
}

} // namespace

TEST(TitleBar, HidingRemovesTheCaptionOfTitledFormsAndKeepsTheClientSize)
{
    for (TFormBorderStyle style : {bsSingle, bsSizeable, bsDialog}) {
        auto form = MakeForm(style);
        ASSERT_TRUE(HasCaption(form.get())) << style;
        auto* bar = new TTitlebar(form.get());
        EXPECT_TRUE(bar->Visible());
        bar->setVisible(false);
        EXPECT_FALSE(bar->Visible());
        EXPECT_FALSE(HasCaption(form.get())) << style;
        EXPECT_EQ(form->size(), QSize(684, 452)) << style;
        EXPECT_EQ(FormBorderStyle(form.get()), style);

        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        EXPECT_EQ(form->size(), QSize(684, 452)) << style;
        EXPECT_FALSE(HasCaption(form.get()));
    }
}

TEST(TitleBar, ASecondComponentOnTheSameFormFindsTheCaptionGone)
{
    auto form = MakeForm(bsDialog, {401, 236});
    auto* first = new TTitlebar(form.get());
    auto* second = new TTitlebar(form.get());
    first->setVisible(false);
    const WindowState afterFirst = StateOf(*form);
    second->setVisible(false);
    ExpectSame(StateOf(*form), afterFirst);
    EXPECT_FALSE(afterFirst.caption);
    EXPECT_EQ(afterFirst.client, QSize(401, 236));
}

TEST(TitleBar, ShowingAfterHidingRestoresTheCaptionOnceOnly)
{
    auto form = MakeForm(bsDialog);
    const WindowState designed = StateOf(*form);
    auto* bar = new TTitlebar(form.get());
    bar->setVisible(false);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    bar->setVisible(true);
    EXPECT_TRUE(bar->Visible());
    ExpectSame(StateOf(*form), designed);
    EXPECT_TRUE(form->isVisible()); // changing the decoration keeps a shown window shown

    // Already shown: a second true changes nothing, even after the form lost its caption by
    // other means (the component reads the window, it keeps no record of its own).
    RemoveCaptionElsewhere(*form);
    const WindowState changedElsewhere = StateOf(*form);
    bar->setVisible(true);
    ExpectSame(StateOf(*form), changedElsewhere);
    EXPECT_FALSE(HasCaption(form.get()));
}

TEST(TitleBar, HidingAFormWithoutCaptionChangesNothing)
{
    auto form = MakeForm(bsDialog);
    RemoveCaptionElsewhere(*form);
    const WindowState before = StateOf(*form);
    auto* bar = new TTitlebar(form.get());
    bar->setVisible(false);
    ExpectSame(StateOf(*form), before);

    // Recorded as hidden already, hidden again: still nothing.
    bar->setVisible(false);
    ExpectSame(StateOf(*form), before);
}

TEST(TitleBar, ToolWindowsAndBorderlessFormsAreLeftAlone)
{
    for (TFormBorderStyle style : {bsToolWindow, bsSizeToolWin}) {
        auto form = MakeForm(style);
        const WindowState before = StateOf(*form);
        ASSERT_TRUE(before.caption);
        auto* bar = new TTitlebar(form.get());
        bar->setVisible(false);
        ExpectSame(StateOf(*form), before);
        bar->setVisible(true);
        ExpectSame(StateOf(*form), before);
    }
    auto borderless = MakeForm(bsNone);
    const WindowState before = StateOf(*borderless);
    ASSERT_FALSE(before.caption);
    auto* bar = new TTitlebar(borderless.get());
    bar->setVisible(false);
    ExpectSame(StateOf(*borderless), before);
    bar->setVisible(true);
    ExpectSame(StateOf(*borderless), before);
}

TEST(TitleBar, AnOwnerThatIsNotAFormIsAnInvalidCast)
{
    auto form = MakeForm(bsDialog);
    auto* child = new QWidget(form.get());
    TTitlebar onChild(child);
    try {
        onChild.setVisible(false);
        FAIL() << "no error";
    } catch (const ECorvandelError& e) {
        EXPECT_EQ(e.Text(), QStringLiteral("Transtypage de classe incorrect"));
    }
    EXPECT_TRUE(HasCaption(form.get()));

    QObject plain;
    TTitlebar onObject(&plain);
    EXPECT_THROW(onObject.setVisible(false), ECorvandelError);

    // No owner at all: nothing to do, no error.
    TTitlebar alone;
    EXPECT_NO_THROW(alone.setVisible(false));
    EXPECT_NO_THROW(alone.setVisible(true));
}

// Where no window manager draws a border (here the headless platform), the window draws the
// frame itself over its outer pixels: the client area keeps its size, clicks go through, and
// the frame stays above controls made later. It goes with the caption's return.
TEST(TitleBar, WithoutAWindowManagerTheWindowDrawsItsOwnFrame)
{
    struct Case {
        TFormBorderStyle style;
        int width;
    };
    for (const Case c : {Case{bsDialog, 3}, Case{bsSingle, 1}, Case{bsSizeable, 1}}) {
        SCOPED_TRACE(c.style);
        auto form = MakeForm(c.style, {200, 120});
        QPalette pal = form->palette();
        pal.setColor(QPalette::Window, QColor(10, 20, 30));
        form->setPalette(pal);
        form->setAutoFillBackground(true);
        auto* bar = new TTitlebar(form.get());
        bar->setVisible(false);
        auto* later = new QWidget(form.get()); // a control made after the component
        later->setGeometry(0, 0, 200, 120);
        later->setAutoFillBackground(true);
        later->setPalette(pal);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        EXPECT_EQ(form->size(), QSize(200, 120));

        auto* frame = form->findChild<QWidget*>(QStringLiteral("TitlebarDrawnFrame"));
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->geometry(), form->rect());
        EXPECT_TRUE(frame->testAttribute(Qt::WA_TransparentForMouseEvents));
        EXPECT_EQ(form->childAt(100, 1), later) << "clicks on the frame reach the control under it";
        const QImage img = form->grab().toImage();
        const QColor inside(10, 20, 30);
        for (const QPoint p : {QPoint(0, 60), QPoint(199, 60), QPoint(100, 0), QPoint(100, 119)})
            EXPECT_NE(img.pixelColor(p), inside) << p.x() << ", " << p.y() << ": the edge is framed";
        EXPECT_NE(img.pixelColor(c.width - 1, 60), inside);
        EXPECT_EQ(img.pixelColor(c.width, 60), inside) << "the frame is " << c.width << " pixels wide";
        EXPECT_EQ(img.pixelColor(100, 60), inside);

        bar->setVisible(true);
        EXPECT_EQ(form->findChild<QWidget*>(QStringLiteral("TitlebarDrawnFrame")), nullptr);
        EXPECT_EQ(form->size(), QSize(200, 120));
    }
}

// ---------------------------------------------------------------------------------------------
// On a real X display. The test starts a virtual X server (Xvfb) and, for the second case, a
// window manager that honours Motif hints (openbox), and runs its checks in a child process on
// that display; it skips when either program is missing.

namespace {

constexpr char kChildVariable[] = "CORVANDEL_TITLEBAR_X11_CHILD";

// _MOTIF_WM_HINTS of a window: flags, functions, decorations (empty when it has none).
std::vector<std::uint32_t> MotifHints(WId window)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return {};
    xcb_connection_t* c = x11->connection();
    const char name[] = "_MOTIF_WM_HINTS";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
    if (!atom)
        return {};
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, xcb_window_t(window), atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 5), nullptr);
    std::free(atom);
    std::vector<std::uint32_t> out;
    if (reply && reply->format == 32) {
        const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        out.assign(v, v + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return out;
}

// Processes events until the condition holds or five seconds pass.
bool WaitFor(const std::function<bool()>& condition)
{
    for (int i = 0; i < 250 && !condition(); ++i)
        QTest::qWait(20);
    return condition();
}

// The checks, run in the child process on the X display. With a window manager it draws a
// border of the same width on all four sides (no title bar above it); without one the window
// draws its own frame.
void CheckOnX11(bool windowManager)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    auto form = MakeForm(bsDialog);
    auto* bar = new TTitlebar(form.get());
    bar->setVisible(false);
    form->move(100, 80);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    EXPECT_EQ(form->size(), QSize(684, 452));
    QWindow* window = form->windowHandle();
    ASSERT_NE(window, nullptr);

    const std::vector<std::uint32_t> hints = MotifHints(form->winId());
    if (!windowManager) {
        EXPECT_NE(form->findChild<QWidget*>(QStringLiteral("TitlebarDrawnFrame")), nullptr)
            << "no window manager draws a border: the window draws its own";
        return;
    }
    ASSERT_GE(hints.size(), 3u);
    EXPECT_TRUE(hints[0] & 2u) << "the decorations are given";
    EXPECT_EQ(hints[2], 2u) << "a border and nothing else (no title, no menu, no buttons)";
    EXPECT_EQ(form->findChild<QWidget*>(QStringLiteral("TitlebarDrawnFrame")), nullptr)
        << "the window manager draws the border";
    ASSERT_TRUE(WaitFor([&] { return window->frameMargins().left() > 0; })) << "the window manager framed nothing";
    const QMargins bare = window->frameMargins();
    EXPECT_EQ(bare.top(), bare.left()) << "no title bar above the border";
    EXPECT_EQ(bare.bottom(), bare.left());
    EXPECT_EQ(bare.right(), bare.left());
    EXPECT_EQ(form->size(), QSize(684, 452));

    // The caption back: a title bar above, the client area as designed.
    bar->setVisible(true);
    EXPECT_TRUE(WaitFor([&] { return window->frameMargins().top() > window->frameMargins().left() + 5; }))
        << "top " << window->frameMargins().top() << ", left " << window->frameMargins().left();
    EXPECT_EQ(form->size(), QSize(684, 452));
}

struct Process {
    QProcess p;
    ~Process()
    {
        if (p.state() != QProcess::NotRunning) {
            p.terminate();
            if (!p.waitForFinished(3000))
                p.kill();
            p.waitForFinished(3000);
        }
    }
};

} // namespace

class TitleBarOnX11 : public ::testing::TestWithParam<bool> {};

TEST_P(TitleBarOnX11, KeepsABorderWithoutTitle)
{
    const bool windowManager = GetParam();
    if (qEnvironmentVariableIsSet(kChildVariable)) {
        if (qEnvironmentVariable(kChildVariable) == QLatin1String(windowManager ? "wm" : "bare"))
            CheckOnX11(windowManager);
        return;
    }
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    const QString xprop = QStandardPaths::findExecutable(QStringLiteral("xprop"));
    if (xvfb.isEmpty() || (windowManager && (openbox.isEmpty() || xprop.isEmpty())))
        GTEST_SKIP() << "needs Xvfb" << (windowManager ? ", openbox and xprop" : "");

    // A display of our own: other tests may start servers at the same time, so a number whose
    // server does not stay up is given up for the next one.
    Process server;
    QString name;
    for (int n = 140 + int(QCoreApplication::applicationPid() % 40) * 2, tries = 0; name.isEmpty() && tries < 40; ++n, ++tries) {
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
        if (QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)) || QFileInfo::exists(socket))
            continue;
        server.p.start(xvfb, {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"), QStringLiteral("0"),
                              QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!server.p.waitForStarted())
            continue;
        const bool up = WaitFor([&] { return QFileInfo::exists(socket) || server.p.state() == QProcess::NotRunning; })
                     && !server.p.waitForFinished(300);
        if (up) {
            name = QStringLiteral(":%1").arg(n);
        } else {
            server.p.kill();
            server.p.waitForFinished(3000);
        }
    }
    ASSERT_FALSE(name.isEmpty()) << "no virtual X server would start";

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), name);
    Process manager;
    if (windowManager) {
        manager.p.setProcessEnvironment(env);
        manager.p.start(openbox, {QStringLiteral("--sm-disable")});
        ASSERT_TRUE(manager.p.waitForStarted());
        // openbox names itself on the root window once it manages the screen.
        bool ok = false;
        ASSERT_TRUE(WaitFor([&] {
            QProcess probe;
            probe.setProcessEnvironment(env);
            probe.start(xprop, {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
            ok = probe.waitForFinished(2000) && probe.readAllStandardOutput().contains("window id");
            return ok;
        })) << "openbox did not start managing the display";
    }

    Process child;
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QString::fromLatin1(kChildVariable), QLatin1String(windowManager ? "wm" : "bare"));
    child.p.setProcessEnvironment(env);
    child.p.setProcessChannelMode(QProcess::MergedChannels);
    const QString filter = QStringLiteral("--gtest_filter=*TitleBarOnX11.KeepsABorderWithoutTitle/%1").arg(QLatin1String(windowManager ? "WindowManager" : "NoWindowManager"));
    child.p.start(QCoreApplication::applicationFilePath(), {filter});
    ASSERT_TRUE(child.p.waitForFinished(60000));
    const QByteArray output = child.p.readAll();
    EXPECT_EQ(child.p.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(X11, TitleBarOnX11, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "WindowManager" : "NoWindowManager"); });
