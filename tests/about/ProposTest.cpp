#include "about/Contact.h"
#include "about/LabelBorder.h"
#include "about/Propos.h"
#include "about/TextFader.h"
#include "about/UrlLabel.h"
#include "controls/TitleBar.h"
#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
#include <functional>
#include <memory>

namespace {

const QColor kDialogColour(102, 94, 85);
const QColor kBandColour(77, 77, 57);

class ProposFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        form = std::make_unique<TProposForm>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    std::unique_ptr<TProposForm> form;
};

QImage Grab(QWidget* w)
{
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

void Enter(QWidget* w)
{
    QEnterEvent e(QPointF(2, 2), QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(w, &e);
}

void Leave(QWidget* w)
{
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
}

// A right-click as the window system reports it, so that it turns into a menu request.
void RightClick(QWidget* form, QPoint at)
{
    QTest::mouseClick(form->windowHandle(), Qt::RightButton, Qt::NoModifier, at);
}

} // namespace

TEST_F(ProposFixture, WindowSettings)
{
    EXPECT_EQ(form->size(), QSize(401, 236));
    EXPECT_EQ(form->palette().color(QPalette::Window), kDialogColour);
    EXPECT_TRUE(form->autoFillBackground());
    EXPECT_EQ(form->windowTitle(), QStringLiteral(" A propos"));
    EXPECT_FALSE(HasCaption(form.get())) << "no title bar";
    EXPECT_FALSE(form->Titlebar1->Visible());
    EXPECT_FALSE(form->Titlebar2->Visible());
    EXPECT_EQ(form->font().family(), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(form->font().pixelSize(), 11);
    EXPECT_EQ(Grab(form.get()).pixelColor(4, 4), kDialogColour); // inside the window's frame
}

TEST_F(ProposFixture, ControlsAreStackedInCreationOrder)
{
    const QList<QWidget*> expected = {form->Image1, form->Label2, form->Label1, form->AsUrlLabel2,
                                      form->AsUrlLabel3, form->Label4, form->Label5, form->Label6,
                                      form->LabelBorder1, form->Image3, form->TextFader1};
    QList<QWidget*> children;
    for (QObject* o : form->children())
        if (auto* w = qobject_cast<QWidget*>(o); w && w->objectName() != QLatin1String("TitlebarDrawnFrame"))
            children << w; // the frame drawn where no window manager draws one stays on top of all
    EXPECT_EQ(children, expected);
}

struct PlaceCase {
    const char* name;
    std::function<QWidget*(const TProposForm&)> control;
    QRect rect;
};

class Placement : public ProposFixture, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(Placement, AtItsDesignedRectangle)
{
    QWidget* w = GetParam().control(*form);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->geometry(), GetParam().rect);
}

#define CONTROL(name) [](const TProposForm& f) -> QWidget* { return f.name; }

INSTANTIATE_TEST_SUITE_P(
    Propos, Placement,
    ::testing::Values(PlaceCase{"Banner", CONTROL(Image1), QRect(56, 0, 289, 105)},
                      PlaceCase{"Profession", CONTROL(Label2), QRect(56, 68, 289, 22)},
                      PlaceCase{"MailCaption", CONTROL(Label1), QRect(74, 204, 56, 19)},
                      PlaceCase{"MailLink", CONTROL(AsUrlLabel2), QRect(135, 204, 200, 18)},
                      PlaceCase{"WebLink", CONTROL(AsUrlLabel3), QRect(143, 184, 206, 18)},
                      PlaceCase{"WebCaption", CONTROL(Label4), QRect(60, 184, 77, 19)},
                      PlaceCase{"TitleAndName", CONTROL(Label5), QRect(56, 44, 289, 22)},
                      PlaceCase{"DevelopedBy", CONTROL(Label6), QRect(56, 16, 289, 22)},
                      PlaceCase{"Band", CONTROL(LabelBorder1), QRect(-28, 120, 457, 56)},
                      PlaceCase{"Logo", CONTROL(Image3), QRect(48, 118, 306, 53)},
                      PlaceCase{"Fader", CONTROL(TextFader1), QRect(26, 88, 349, 25)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProposFixture, TextsAndPictures)
{
    EXPECT_EQ(form->Label6->text(), QStringLiteral("Logiciel développé par le"));
    EXPECT_EQ(form->Label1->text(), QStringLiteral("E mail :"));
    EXPECT_EQ(form->Label4->text(), QStringLiteral("Site Web :"));
    EXPECT_EQ(form->Label5->text(), Contact::TitleAndName());
    EXPECT_EQ(form->Label2->text(), Contact::kProfession);
    EXPECT_EQ(form->Label5->palette().color(QPalette::WindowText), QColor(255, 248, 179));
    EXPECT_EQ(form->Label5->font().pixelSize(), 21);
    EXPECT_TRUE(form->Label6->font().bold());

    const QImage banner = form->Image1->pixmap().toImage();
    EXPECT_EQ(banner.size(), QSize(289, 105));
    EXPECT_FALSE(banner.hasAlphaChannel()) << "the banner is an opaque 24-bit picture";
    const QImage logo = form->Image3->pixmap().toImage();
    EXPECT_EQ(logo.size(), QSize(306, 53));
    ASSERT_TRUE(logo.hasAlphaChannel());
    EXPECT_EQ(qAlpha(logo.pixel(0, 0)), 0) << "the logo lets the band show through";
    int opaque = 0;
    for (int y = 0; y < logo.height(); ++y)
        for (int x = 0; x < logo.width(); ++x)
            opaque += qAlpha(logo.pixel(x, y)) == 255;
    EXPECT_GT(opaque, 1000) << "the logo draws something";
}

TEST_F(ProposFixture, TheLinksPointAtTheWebSiteAndTheMailAddress)
{
    EXPECT_EQ(form->AsUrlLabel3->Caption(), Contact::kWebAddress);
    EXPECT_EQ(form->AsUrlLabel3->Url(), Contact::kWebAddress);
    EXPECT_EQ(form->AsUrlLabel2->Caption(), Contact::kMailAddress);
    EXPECT_EQ(form->AsUrlLabel2->Url(), QStringLiteral("mailto:") + Contact::kMailAddress);
    EXPECT_TRUE(Contact::kWebAddress.contains(QStringLiteral(".example")));
    EXPECT_TRUE(Contact::kMailAddress.endsWith(QStringLiteral(".example")));

    QList<QUrl> opened;
    TAsUrlLabel::SetUrlOpener([&](const QUrl& u) { opened << u; return true; });
    QTest::mouseClick(form->AsUrlLabel3, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTest::mouseClick(form->AsUrlLabel2, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    TAsUrlLabel::SetUrlOpener({});
    EXPECT_EQ(opened, (QList<QUrl>{QUrl(QStringLiteral("https://corvandel.example")),
                                   QUrl(QStringLiteral("mailto:equipe@corvandel.example"))}));
}

TEST_F(ProposFixture, HoverSwapsTheLinkStyleAndLeavingRestoresItExactly)
{
    for (TAsUrlLabel* link : {form->AsUrlLabel3, form->AsUrlLabel2}) {
        const QImage before = Grab(form.get());
        const QFont normalFont = link->ShownFont();
        EXPECT_FALSE(normalFont.underline());
        EXPECT_EQ(link->ShownFontColor(), QColor(Qt::white));

        Enter(link);
        EXPECT_TRUE(link->Hovered());
        EXPECT_EQ(link->ShownCaption(), link->Caption());
        EXPECT_EQ(link->ShownFont().family(), QStringLiteral("Arial"));
        EXPECT_EQ(link->ShownFont().pixelSize(), 16);
        EXPECT_TRUE(link->ShownFont().underline());
        EXPECT_EQ(link->ShownFontColor(), QColor(255, 209, 87));
        EXPECT_EQ(link->ShownLayout(), link->HoverLayout());
        const QImage hovered = Grab(form.get());
        EXPECT_NE(hovered, before);

        Leave(link);
        EXPECT_FALSE(link->Hovered());
        EXPECT_EQ(link->ShownFont(), normalFont);
        EXPECT_EQ(link->ShownFontColor(), QColor(Qt::white));
        EXPECT_EQ(Grab(form.get()), before) << "leaving gives back the very same pixels";
    }
}

TEST(UrlLabel, EventsFireBeforeTheStyleChangesAndTheUrlIsTrimmed)
{
    TAsUrlLabel link;
    link.resize(120, 20);
    link.setCaption(QStringLiteral("lien"));
    link.setUrl(QStringLiteral("  https://corvandel.example/page  "));
    QStringList order;
    QObject::connect(&link, &TAsUrlLabel::OnMouseEnter, [&] { order << (link.Hovered() ? "enter-late" : "enter"); });
    QObject::connect(&link, &TAsUrlLabel::OnMouseLeave, [&] { order << (link.Hovered() ? "leave" : "leave-late"); });
    QObject::connect(&link, &TAsUrlLabel::OnClick, [&] { order << "click"; });
    TAsUrlLabel::SetUrlOpener([&](const QUrl& u) { order << u.toString(); return false; });
    link.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&link));
    Enter(&link);
    QTest::mouseClick(&link, Qt::RightButton, Qt::NoModifier, QPoint(3, 3));
    QTest::mouseClick(&link, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    Leave(&link);
    TAsUrlLabel::SetUrlOpener({});
    // The pointer may be reported entering more than once; the style always changes after.
    ASSERT_FALSE(order.isEmpty());
    EXPECT_EQ(order.first(), QStringLiteral("enter"));
    EXPECT_FALSE(order.contains(QStringLiteral("enter-late")) && order.indexOf(QStringLiteral("enter-late")) == 0);
    EXPECT_FALSE(order.contains(QStringLiteral("leave-late")));
    EXPECT_EQ(order.mid(order.size() - 3), (QStringList{"click", "https://corvandel.example/page", "leave"}));
    EXPECT_EQ(order.count(QStringLiteral("click")), 1) << "the right button opens nothing";
}

TEST_F(ProposFixture, TheBandShowsOnlyItsTopAndBottomLines)
{
    const QImage img = Grab(form.get());
    ASSERT_EQ(img.size(), QSize(401, 236));
    // Just inside the window's own frame (drawn there when no window manager draws one).
    for (int x : {3, 397}) {
        for (int y = 121; y <= 174; ++y)
            ASSERT_EQ(img.pixelColor(x, y), kBandColour) << "column " << x << " row " << y;
        EXPECT_EQ(img.pixelColor(x, 120), QColor(Qt::white)) << x;
        EXPECT_EQ(img.pixelColor(x, 175), QColor(Qt::white)) << x;
        EXPECT_EQ(img.pixelColor(x, 119), kDialogColour) << x;
        EXPECT_EQ(img.pixelColor(x, 176), kDialogColour) << x;
    }
    // The bottom line runs across the whole dialog under the logo, up to the window's frame.
    for (int x = 3; x < 398; ++x)
        ASSERT_EQ(img.pixelColor(x, 175), QColor(Qt::white)) << x;
}

TEST(LabelBorder, DefaultsAndOutline)
{
    TLabelBorder label;
    EXPECT_EQ(label.size(), QSize(145, 25));
    EXPECT_EQ(label.Alignment(), Qt::AlignLeft);
    EXPECT_EQ(label.Layout(), TTextLayout::tlCenter);
    EXPECT_FALSE(label.Autosize());
    EXPECT_EQ(label.BorderWidth(), 1);
    EXPECT_EQ(label.BorderColor(), QColor(Qt::black));
    EXPECT_EQ(label.Borderpenstyle(), Qt::SolidLine);
    EXPECT_TRUE(label.ShowBorder());

    label.setColor(kBandColour);
    label.setBorderColor(Qt::white);
    QImage img = Grab(&label);
    const int w = label.width(), h = label.height();
    // A fully visible label has all four sides, inside its own rectangle.
    for (const QPoint p : {QPoint(0, h / 2), QPoint(w - 1, h / 2), QPoint(w / 2, 0), QPoint(w / 2, h - 1)})
        EXPECT_EQ(img.pixelColor(p), QColor(Qt::white)) << p.x() << "," << p.y();
    EXPECT_EQ(img.pixelColor(w / 2, h / 2), kBandColour);
    EXPECT_EQ(img.pixelColor(1, 1), kBandColour);

    label.setShowBorder(false);
    img = Grab(&label);
    EXPECT_EQ(img.pixelColor(0, h / 2), kBandColour);
    EXPECT_EQ(img.pixelColor(w / 2, 0), kBandColour);
}

TEST_F(ProposFixture, TheFadingLineCyclesThroughTheNineCredentials)
{
    TTextFader* f = form->TextFader1;
    EXPECT_EQ(f->Lines(), Contact::kCredentials);
    EXPECT_EQ(f->Lines().size(), 9);
    EXPECT_TRUE(f->Active());
    EXPECT_EQ(f->LineDelay(), 1250);
    EXPECT_EQ(f->FadeDelay(), 30);
    EXPECT_EQ(f->FadeStep(), 4);
    EXPECT_TRUE(f->WordWrap());
    EXPECT_EQ(f->Alignment(), Qt::AlignHCenter);
    EXPECT_EQ(f->RepeatCount(), 0);
    EXPECT_TRUE(f->Transparent());
    EXPECT_EQ(f->font().pixelSize(), 13);
}

TEST(TextFader, HoldsEachLineThenCrossFadesIntoTheNext)
{
    TTextFader f;
    f.resize(200, 25);
    f.setLineDelay(1250);
    f.setLines({QStringLiteral("un"), QStringLiteral("deux"), QStringLiteral("trois")});
    f.setActive(true);
    ASSERT_EQ(f.Phase(), TTextFader::TPhase::Hold);
    EXPECT_EQ(f.CurrentInterval(), 1250);
    EXPECT_EQ(f.CurrentLine(), 0);

    for (int line = 0; line < 6; ++line) {
        f.Step(); // the hold ends
        ASSERT_EQ(f.Phase(), TTextFader::TPhase::Fade);
        EXPECT_EQ(f.CurrentInterval(), 30);
        int steps = 0, last = f.FadeLevel();
        while (f.Phase() == TTextFader::TPhase::Fade) {
            f.Step();
            ++steps;
            if (f.Phase() == TTextFader::TPhase::Fade) {
                ASSERT_EQ(f.FadeLevel(), last + 4) << "the next line comes in by the fade step";
                last = f.FadeLevel();
            }
        }
        EXPECT_EQ(steps, 64) << "255 in steps of 4";
        EXPECT_EQ(f.Phase(), TTextFader::TPhase::Hold);
        EXPECT_EQ(f.CurrentLine(), (line + 1) % 3) << "after the last line comes the first again";
        EXPECT_EQ(f.CurrentInterval(), 1250);
    }
}

TEST(TextFader, ACrossFadeShowsBothLines)
{
    TTextFader f;
    f.resize(120, 25);
    f.setFontColor(Qt::black);
    f.setColor(Qt::white);
    f.setLines({QStringLiteral("IIIIIIII"), QStringLiteral("________")});
    f.setActive(true);
    const QImage first = Grab(&f);
    f.Step();
    for (int i = 0; i < 32; ++i)
        f.Step(); // half-way
    const QImage middle = Grab(&f);
    EXPECT_NE(middle, first);
    // Partly faded ink: some pixel is neither background nor full ink.
    bool grey = false;
    for (int y = 0; y < middle.height() && !grey; ++y)
        for (int x = 0; x < middle.width() && !grey; ++x) {
            const int v = qGray(middle.pixel(x, y));
            grey = v > 60 && v < 200;
        }
    EXPECT_TRUE(grey);
}

TEST(TextFader, RepeatCountStopsOnTheLastLine)
{
    TTextFader f;
    f.setRepeatCount(1);
    f.setLines({QStringLiteral("a"), QStringLiteral("b")});
    f.setActive(true);
    for (int i = 0; i < 200 && f.Phase() != TTextFader::TPhase::Stopped; ++i)
        f.Step();
    EXPECT_EQ(f.Phase(), TTextFader::TPhase::Stopped);
    EXPECT_EQ(f.CurrentLine(), 1);
}

TEST_F(ProposFixture, RightClickClosesTheDialog)
{
    // Anywhere: on the dialog itself, on the logo, on a link.
    for (QPoint at : {QPoint(5, 230), QPoint(200, 140), QPoint(150, 190)}) {
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        RightClick(form.get(), at);
        EXPECT_FALSE(form->isVisible()) << at.x() << "," << at.y();
    }
}

TEST(Propos, ARightClickEndsTheModalShowing)
{
    TProposForm form;
    QTimer::singleShot(0, &form, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        RightClick(&form, QPoint(20, 20));
    });
    QTimer::singleShot(5000, &form, [&] { form.done(99); }); // guard, never expected
    EXPECT_NE(form.exec(), 99);
    EXPECT_FALSE(form.isVisible());
}
