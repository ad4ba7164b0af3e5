#include "controls/CommandImage.h"
#include "controls/ExTrackBar.h"
#include "controls/FileDialogs.h"
#include "controls/ImageAdapter.h"
#include "controls/TitleBar.h"
#include "graphics/Bitmap.h"
#include "graphics/Exceptions.h"
#include "graphics/JPEGImage.h"
#include "graphics/Picture.h"
#include "rotations/PictureOps.h"
#include "rotations/Rotations.h"
#include "support/Answerers.h"
#include "support/TestSupport.h"
#include <QApplication>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// The main window as the dialog sees it.
struct FakeMain : TRotateHost {
    TPicture adjusted;
    QString fileName;
    QPoint topLeft{100, 50};
    const TPicture& AdjustedPicture() const override { return adjusted; }
    QString CurrentFileName() const override { return fileName; }
    QPoint MainWindowTopLeft() const override { return topLeft; }
};

TBitmap Noisy(int w, int h)
{
    return MakeBitmap(w, h, [](int x, int y) {
        std::uint32_t v = std::uint32_t(x * 2654435761u ^ (y + 7) * 40503u);
        v ^= v >> 15;
        v *= 0x2c1b3c6du;
        return (v ^ (v >> 12)) & 0xFFFFFFu;
    });
}

const TBitmap& BitmapOf(const TPicture& pic)
{
    const TBitmap* bmp = pic.AsBitmap();
    if (!bmp)
        throw std::runtime_error("no bitmap");
    return *bmp;
}

TBitmap Tinted(const TBitmap& src, int r, int g, int b)
{
    TBitmap out = src;
    ApplyChannelGains(out, out, RGBColor(r, g, b));
    return out;
}

TBitmap Turned(const TBitmap& src)
{
    TPicture pic;
    pic.Assign(&src);
    RotatePicture(pic, pic);
    return BitmapOf(pic);
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class RotationsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        main.adjusted.Assign(&start);
        form = std::make_unique<TRotateForm>(&main);
        form->SaveDialog1.Answerer = &files;
        Open();
    }

    void TearDown() override { form.reset(); }

    // What the main window's modify command does, without the nested loop.
    void Open()
    {
        form->Image1->Picture().Assign(&main.adjusted);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    const TBitmap& Left() const { return BitmapOf(form->Image1->Picture()); }

    QStringList Labels() const
    {
        return {form->LabelROUGE->text(), form->LabelVERT->text(), form->LabelBLEU->text()};
    }
    QList<int> Positions() const
    {
        return {form->TrackBarROUGE->Position(), form->TrackBarVERT->Position(), form->TrackBarBLEU->Position()};
    }

    const TBitmap start = Noisy(7, 4);
    FakeMain main;
    TestFileAnswers files;
    std::unique_ptr<TRotateForm> form;
};

} // namespace

TEST_F(RotationsFixture, WindowSettings)
{
    EXPECT_EQ(form->size(), QSize(684, 452));
    EXPECT_EQ(form->palette().color(QPalette::Window), QColor(77, 77, 57));
    EXPECT_EQ(form->windowTitle(), QStringLiteral(" Rotations"));
    EXPECT_FALSE(HasCaption(form.get())) << "no title bar";
    EXPECT_EQ(form->font().family(), QStringLiteral("MS Sans Serif"));
    EXPECT_TRUE(form->Image1->Center());
    EXPECT_TRUE(form->Image1->Proportional());
    EXPECT_TRUE(form->Image2->Center());
    EXPECT_TRUE(form->Image2->Proportional());
    EXPECT_EQ(form->Panel1->palette().color(QPalette::Window), QPalette().color(QPalette::Button));
}

struct PlaceCase {
    const char* name;
    std::function<QWidget*(const TRotateForm&)> control;
    QRect rect;
    const char* text; // caption, or hint for command pictures; nullptr when none
};

class Placement : public RotationsFixture, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(Placement, AtItsDesignedRectangle)
{
    const PlaceCase& c = GetParam();
    QWidget* w = c.control(*form);
    ASSERT_NE(w, nullptr);
    if (c.rect.height() > 0)
        EXPECT_EQ(w->geometry(), c.rect);
    else
        EXPECT_EQ(QRect(w->x(), w->y(), w->width(), 0), c.rect) << "left, top and width";
    if (auto* image = qobject_cast<TCommandImage*>(w)) {
        EXPECT_EQ(image->Hint(), QString::fromUtf8(c.text));
        EXPECT_FALSE(image->ShowHint());
        EXPECT_TRUE(image->toolTip().isEmpty()) << "hints are stored, not shown";
        EXPECT_EQ(image->cursor().shape(), Qt::PointingHandCursor);
        EXPECT_FALSE(image->Picture().isNull());
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
        EXPECT_EQ(label->text(), QString::fromUtf8(c.text));
    }
}

#define CONTROL(name) [](const TRotateForm& f) -> QWidget* { return f.name; }

INSTANTIATE_TEST_SUITE_P(
    Rotations, Placement,
    ::testing::Values(PlaceCase{"Image1", CONTROL(Image1), QRect(8, 8, 308, 351), nullptr},
                      PlaceCase{"Image2", CONTROL(Image2), QRect(367, 8, 308, 351), nullptr},
                      PlaceCase{"Image4", CONTROL(Image4), QRect(326, 54, 32, 32), " Afficher "},
                      PlaceCase{"Image20", CONTROL(Image20), QRect(326, 92, 32, 32), " Convertir "},
                      PlaceCase{"Image18", CONTROL(Image18), QRect(326, 130, 32, 32), " Enregistrer "},
                      PlaceCase{"Image8", CONTROL(Image8), QRect(326, 168, 32, 32), " Effacer "},
                      PlaceCase{"Image3", CONTROL(Image3), QRect(326, 206, 32, 32), ""},
                      PlaceCase{"Image5", CONTROL(Image5), QRect(326, 244, 32, 32), " Afficher "},
                      PlaceCase{"Image6", CONTROL(Image6), QRect(326, 282, 32, 32), " Afficher "},
                      PlaceCase{"Panel1", CONTROL(Panel1), QRect(0, 368, 684, 73), nullptr},
                      PlaceCase{"Label1", CONTROL(Label1), QRect(26, 8, 71, 0), "Rouge"},
                      PlaceCase{"LabelROUGE", CONTROL(LabelROUGE), QRect(145, 8, 77, 0), "255"},
                      PlaceCase{"Label5", CONTROL(Label5), QRect(244, 8, 121, 0), "Vert"},
                      PlaceCase{"LabelVERT", CONTROL(LabelVERT), QRect(363, 6, 77, 0), "255"},
                      PlaceCase{"Label2", CONTROL(Label2), QRect(462, 8, 123, 0), "Bleu"},
                      PlaceCase{"LabelBLEU", CONTROL(LabelBLEU), QRect(580, 8, 77, 0), "255"},
                      PlaceCase{"TrackBarROUGE", CONTROL(TrackBarROUGE), QRect(16, 22, 217, 41), nullptr},
                      PlaceCase{"TrackBarVERT", CONTROL(TrackBarVERT), QRect(234, 22, 217, 41), nullptr},
                      PlaceCase{"TrackBarBLEU", CONTROL(TrackBarBLEU), QRect(452, 22, 217, 41), nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RotationsFixture, SlidersRunFromZeroTo255WithEndLabelsOnly)
{
    for (TExTrackBar* bar : {form->TrackBarROUGE, form->TrackBarVERT, form->TrackBarBLEU}) {
        EXPECT_EQ(bar->Min(), 0);
        EXPECT_EQ(bar->Max(), 255);
        EXPECT_EQ(bar->Position(), 255);
        EXPECT_EQ(bar->LineSize(), 10);
        EXPECT_EQ(bar->Frequency(), 15);
        EXPECT_EQ(bar->LabelsInterval(), 255);
        EXPECT_FALSE(bar->SelEnable());
        QStringList texts;
        for (const auto& l : bar->LabelLayout())
            texts << l.text;
        EXPECT_EQ(texts, (QStringList{"0", "255"}));
        EXPECT_EQ(bar->parentWidget(), form->Panel1);
    }
    for (QLabel* l : {form->LabelROUGE, form->LabelVERT, form->LabelBLEU})
        EXPECT_TRUE(l->alignment() & Qt::AlignRight);
}

TEST_F(RotationsFixture, AllSlidersAt255GiveTheMainPictureBack)
{
    EXPECT_TRUE(Left().SamePixels(start)) << "a fresh copy of the main picture";
    form->TrackBarROUGE->setPosition(128);
    form->TrackBarVERT->setPosition(40);
    form->TrackBarBLEU->setPosition(0);
    EXPECT_FALSE(Left().SamePixels(start));
    EXPECT_EQ(Labels(), (QStringList{"128", "40", "0"}));
    form->TrackBarROUGE->setPosition(255);
    form->TrackBarVERT->setPosition(255);
    form->TrackBarBLEU->setPosition(255);
    EXPECT_TRUE(Left().SamePixels(start)) << "pixel for pixel";
    EXPECT_EQ(Labels(), (QStringList{"255", "255", "255"}));
}

TEST_F(RotationsFixture, EverySliderChangeTintsTheMainPictureAnew)
{
    form->TrackBarROUGE->setPosition(100);
    form->TrackBarVERT->setPosition(10);
    EXPECT_TRUE(Left().SamePixels(Tinted(start, 100, 10, 255))) << "not tinted twice";
}

TEST_F(RotationsFixture, ASliderAtZeroEmptiesItsChannel)
{
    form->TrackBarVERT->setPosition(0);
    for (int y = 0; y < Left().Height(); ++y)
        for (int x = 0; x < Left().Width(); ++x)
            ASSERT_EQ((PixelAt(Left(), x, y) >> 8) & 0xFF, 0u);
}

struct TurnCase {
    const char* name;
    void (TRotateForm::*command)();
    std::function<TBitmap(const TBitmap&)> effect;
};

class TurnThenTint : public RotationsFixture, public ::testing::WithParamInterface<TurnCase> {};

TEST_P(TurnThenTint, ASliderLosesAnEarlierTurnButALaterOneStays)
{
    const TurnCase& c = GetParam();
    // The dialog through a local pointer: GCC 12 under -fsanitize=undefined reads `this` from
    // an unset register for a member-pointer call on a member's object.
    auto* target = form.get();
    (target->*c.command)();
    ASSERT_TRUE(Left().SamePixels(c.effect(start))) << "the command works";
    form->TrackBarBLEU->setPosition(90);
    EXPECT_TRUE(Left().SamePixels(Tinted(start, 255, 255, 90))) << "tinted, neither turned nor mirrored";
    (target->*c.command)();
    EXPECT_TRUE(Left().SamePixels(c.effect(Tinted(start, 255, 255, 90)))) << "a turn after the tint keeps both";
}

INSTANTIATE_TEST_SUITE_P(
    Rotations, TurnThenTint,
    ::testing::Values(TurnCase{"QuarterTurn", &TRotateForm::Image3Click, Turned},
                      TurnCase{"Mirror", &TRotateForm::Image5Click,
                               [](const TBitmap& b) {
                                   TPicture p;
                                   p.Assign(&b);
                                   FlipPicture(p, fmMirror);
                                   return BitmapOf(p);
                               }},
                      TurnCase{"Flip", &TRotateForm::Image6Click,
                               [](const TBitmap& b) {
                                   TPicture p;
                                   p.Assign(&b);
                                   FlipPicture(p, fmTopBottom);
                                   return BitmapOf(p);
                               }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RotationsFixture, AQuarterTurnExchangesTheViewsProportions)
{
    const QRect before = form->Image1->DestinationRect().ToQRect();
    form->Image3Click();
    EXPECT_EQ(form->Image1->Picture().Width(), 4);
    EXPECT_EQ(form->Image1->Picture().Height(), 7);
    const QRect after = form->Image1->DestinationRect().ToQRect();
    EXPECT_EQ(after.width(), before.height());
    EXPECT_EQ(after.height(), before.width());
}

TEST_F(RotationsFixture, ReloadUndoesEverythingButThePreview)
{
    form->TrackBarROUGE->setPosition(30);
    form->Image3Click();
    form->Image20Click();
    ASSERT_FALSE(form->Image2->Picture().Empty());
    form->Image4Click();
    EXPECT_TRUE(Left().SamePixels(start));
    EXPECT_EQ(Positions(), (QList<int>{255, 255, 255}));
    EXPECT_EQ(Labels(), (QStringList{"255", "255", "255"}));
    EXPECT_FALSE(form->Image2->Picture().Empty()) << "the right view is not touched";
}

TEST_F(RotationsFixture, ThePreviewIsAJpegOfQuality80OfTheWorkingPicture)
{
    form->TrackBarROUGE->setPosition(77);
    form->Image20Click();
    auto* jpeg = dynamic_cast<TJPEGImage*>(form->Image2->Picture().Graphic());
    ASSERT_NE(jpeg, nullptr);
    EXPECT_EQ(jpeg->CompressionQuality(), 80);
    EXPECT_FALSE(jpeg->Grayscale());
    EXPECT_TRUE(jpeg->Pixels().SamePixels(Left())) << "drawn from the kept pixels";
    EXPECT_EQ(jpeg->Data(), EncodeJpeg(Left(), 80));
    EXPECT_NE(jpeg->Data(), EncodeJpeg(Left(), 79));

    form->Image8Click();
    EXPECT_FALSE(form->Image2->Picture().HasGraphic());
}

TEST_F(RotationsFixture, SaveWritesTheQuality80JpegWithTheProposedName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    main.fileName = dir.filePath(QStringLiteral("photo.bmp"));
    QString seenFolder, seenName;
    const QString target = dir.filePath(QStringLiteral("photo.jpg"));
    files.answer = [&](QFileDialog&) {
        seenFolder = form->SaveDialog1.InitialDir;
        seenName = form->SaveDialog1.FileName;
        return target;
    };
    form->Image6Click();
    form->Image18Click();
    EXPECT_EQ(seenFolder, dir.path());
    EXPECT_EQ(seenName, QStringLiteral("photo.jpg"));
    const QByteArray written = ReadAll(target);
    EXPECT_EQ(written, EncodeJpeg(Left(), 80));
    auto* shown = dynamic_cast<TJPEGImage*>(form->Image2->Picture().Graphic());
    ASSERT_NE(shown, nullptr) << "the right view shows the JPEG that was written";
    EXPECT_EQ(shown->Data(), written);

    // An existing file is replaced without a question.
    form->TrackBarVERT->setPosition(3);
    form->Image18Click();
    EXPECT_EQ(ReadAll(target), EncodeJpeg(Left(), 80));
}

// Mended fault (lost data): the save replaced the photograph the main window opened without
// a word. Saving over that very file asks first, Non by default; Non writes nothing.
TEST_F(RotationsFixture, SavingOverTheOpenedFileAsksFirst)
{
    QTemporaryDir dir;
    main.fileName = dir.filePath(QStringLiteral("photo.jpg"));
    {
        QFile f(main.fileName);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("la photo d'origine");
    }
    TestMessageAnswers messages;
    QStringList asked;
    QString defaultAnswer;
    int answer = mrNo;
    messages.answer = [&](TMessageDialog& d) {
        asked << d.text();
        defaultAnswer = d.defaultButton() ? d.defaultButton()->text() : QString();
        return answer;
    };
    form->Messages = &messages;
    files.answer = [&](QFileDialog&) { return main.fileName; };
    form->Image3Click();
    form->Image18Click();
    ASSERT_EQ(asked, QStringList{QStringLiteral("Remplacer l'image d'origine %1 ?").arg(main.fileName)});
    EXPECT_EQ(defaultAnswer, QStringLiteral("&Non"));
    EXPECT_EQ(ReadAll(main.fileName), QByteArray("la photo d'origine"));
    answer = mrYes;
    form->Image18Click();
    EXPECT_EQ(asked.size(), 2);
    EXPECT_EQ(ReadAll(main.fileName), EncodeJpeg(Left(), 80));
}

TEST_F(RotationsFixture, CancellingTheSaveChangesNothing)
{
    QTemporaryDir dir;
    main.fileName = dir.filePath(QStringLiteral("vue.png"));
    form->Image20Click();
    const QByteArray preview = dynamic_cast<TJPEGImage*>(form->Image2->Picture().Graphic())->Data();
    form->TrackBarROUGE->setPosition(10);
    const TBitmap left = Left();
    files.answer = [](QFileDialog&) { return QString(); };
    form->Image18Click();
    EXPECT_TRUE(Left().SamePixels(left));
    EXPECT_EQ(dynamic_cast<TJPEGImage*>(form->Image2->Picture().Graphic())->Data(), preview);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(RotationsFixture, AFileThatCannotBeCreatedEndsTheSaveWithItsError)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("absent/photo.jpg"));
    files.answer = [&](QFileDialog&) { return target; };
    EXPECT_THROW(form->Image18Click(), EFCreateError);
    EXPECT_NE(dynamic_cast<TJPEGImage*>(form->Image2->Picture().Graphic()), nullptr) << "already shown";
    EXPECT_FALSE(QFile::exists(target));
}

TEST_F(RotationsFixture, TheSaveDialogIsPlacedFromTheMainWindow)
{
    main.topLeft = QPoint(140, 90);
    QPoint seen(-1, -1);
    files.answer = [&](QFileDialog& dialog) {
        dialog.show();
        QApplication::processEvents();
        seen = dialog.frameGeometry().topLeft();
        dialog.hide();
        return QString();
    };
    form->move(400, 300);
    form->Image18Click();
    EXPECT_EQ(seen, QPoint(140 + 51, 90 + 97));
}

struct NameCase {
    const char* current;
    const char* folder;
    const char* name;
};

class ProposedNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ProposedNames, FolderAndNameOfTheCurrentFile)
{
    const NameCase& c = GetParam();
    EXPECT_EQ(TRotateForm::ProposedFolder(QString::fromUtf8(c.current)), QString::fromUtf8(c.folder));
    EXPECT_EQ(TRotateForm::ProposedName(QString::fromUtf8(c.current)), QString::fromUtf8(c.name));
}

INSTANTIATE_TEST_SUITE_P(Rotations, ProposedNames,
                         ::testing::Values(NameCase{"/home/ana/Images/photo.bmp", "/home/ana/Images", "photo.jpg"},
                                           NameCase{"C:\\Images\\photo.bmp", "C:\\Images", "photo.jpg"},
                                           NameCase{"/srv/a.b.png", "/srv", "a.b.jpg"},
                                           NameCase{"", "", ".jpg"},
                                           NameCase{"/srv/vue.jpg", "/srv", "vue.jpg"},
                                           NameCase{"/srv/sans", "/srv", "sans.jpg"},
                                           NameCase{"/srv.d/sans", "/srv.d", "sans.jpg"},
                                           NameCase{"/photo.bmp", "/", "photo.jpg"},
                                           NameCase{"C:\\photo.bmp", "C:\\", "photo.jpg"},
                                           NameCase{"/srv/été.tif", "/srv", "été.jpg"}));

TEST_F(RotationsFixture, WithoutAFileTheNameIsJustTheExtension)
{
    QString seenFolder, seenName;
    files.answer = [&](QFileDialog&) {
        seenFolder = form->SaveDialog1.InitialDir;
        seenName = form->SaveDialog1.FileName;
        return QString();
    };
    form->Image18Click();
    EXPECT_EQ(seenFolder, QString());
    EXPECT_EQ(seenName, QStringLiteral(".jpg"));
}

TEST_F(RotationsFixture, ClosingEmptiesThePreviewAndReopeningResetsTheSliders)
{
    form->Image20Click();
    form->TrackBarROUGE->setPosition(12);
    form->TrackBarBLEU->setPosition(200);
    form->Image3Click();
    form->close();
    EXPECT_FALSE(form->Image2->Picture().HasGraphic());
    EXPECT_EQ(form->Image1->Picture().Width(), 4) << "the left view keeps its picture until the next opening";
    EXPECT_EQ(Positions(), (QList<int>{12, 255, 200})) << "and the sliders until the next activation";

    Open();
    EXPECT_FALSE(form->Image2->Picture().HasGraphic());
    EXPECT_EQ(Positions(), (QList<int>{255, 255, 255}));
    EXPECT_EQ(Labels(), (QStringList{"255", "255", "255"}));
    EXPECT_TRUE(Left().SamePixels(start));
}

TEST_F(RotationsFixture, ARightClickClosesTheDialog)
{
    for (QPoint at : {QPoint(200, 150), QPoint(600, 420), QPoint(340, 40)}) {
        Open();
        form->Image20Click();
        QTest::mouseClick(form->windowHandle(), Qt::RightButton, Qt::NoModifier, at);
        EXPECT_FALSE(form->isVisible()) << at.x() << "," << at.y();
        EXPECT_FALSE(form->Image2->Picture().HasGraphic());
    }
}

TEST(Rotations, ARightClickEndsTheModalShowing)
{
    FakeMain main;
    main.adjusted.Assign(&static_cast<const TBitmap&>(Noisy(3, 3)));
    TRotateForm form(&main);
    form.Image1->Picture().Assign(&main.adjusted);
    QTimer::singleShot(0, &form, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        form.Image20Click();
        QTest::mouseClick(form.windowHandle(), Qt::RightButton, Qt::NoModifier, QPoint(50, 50));
    });
    QTimer::singleShot(5000, &form, [&] { form.done(99); }); // guard, never expected
    EXPECT_NE(form.exec(), 99);
    EXPECT_FALSE(form.Image2->Picture().HasGraphic());
}

TEST_F(RotationsFixture, ASliderNeverKeepsTheFocus)
{
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->TrackBarVERT->setFocus(Qt::MouseFocusReason);
    EXPECT_TRUE(form->Panel1->hasFocus());
    QTest::keyClick(form->windowHandle(), Qt::Key_Left);
    QTest::keyClick(form->windowHandle(), Qt::Key_PageDown);
    EXPECT_EQ(Positions(), (QList<int>{255, 255, 255})) << "arrow keys do not move it";
}

TEST_F(RotationsFixture, WithAnEmptyLeftViewTheCommandsDoNothing)
{
    form->Image1->Picture().Clear();
    form->TrackBarROUGE->setPosition(5);
    EXPECT_EQ(Labels(), (QStringList{"255", "255", "255"})) << "labels are not updated either";
    EXPECT_FALSE(form->Image1->Picture().HasGraphic());
    bool asked = false;
    files.answer = [&](QFileDialog&) { asked = true; return QString(); };
    form->Image20Click();
    form->Image18Click();
    form->Image5Click();
    form->Image6Click();
    EXPECT_FALSE(asked);
    EXPECT_FALSE(form->Image2->Picture().HasGraphic());
    EXPECT_FALSE(form->Image1->Picture().HasGraphic());
}

namespace {
class MainWindowStandIn : public QWidget, public FakeMain {};
} // namespace

TEST(Rotations, WithoutAHostTheMainWindowIsFoundAmongTheWindows)
{
    MainWindowStandIn mainWindow;
    mainWindow.adjusted.Assign(&static_cast<const TBitmap&>(Noisy(2, 5)));
    TRotateForm form;
    EXPECT_EQ(form.Host(), static_cast<TRotateHost*>(&mainWindow));
    form.Image1->Picture().Assign(&mainWindow.adjusted);
    form.TrackBarROUGE->setPosition(0);
    ASSERT_NE(form.Image1->Picture().AsBitmap(), nullptr);
    EXPECT_TRUE(form.Image1->Picture().AsBitmap()->SamePixels(Tinted(Noisy(2, 5), 0, 255, 255)));
}
