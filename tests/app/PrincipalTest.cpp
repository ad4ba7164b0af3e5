#include "about/HHComp.h"
#include "about/HelpWindow.h"
#include "about/Propos.h"
#include "about/UrlLabel.h"
#include "app/Informations.h"
#include "app/Application.h"
#include "app/Principal.h"
#include "app/Windows.h"
#include "controls/CommandImage.h"
#include "controls/ExTrackBar.h"
#include "controls/ImageAdapter.h"
#include "controls/ImageColorizer.h"
#include "controls/TitleBar.h"
#include "effects/TonePipeline.h"
#include "graphics/Exceptions.h"
#include "graphics/JPEGImage.h"
#include "printing/ImpressionImage.h"
#include "rotations/Rotations.h"
#include "support/Answerers.h"
#include "support/TestSupport.h"
#include <QAbstractButton>
#include <QPushButton>
#include <unistd.h>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QMimeData>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>
#include <functional>
#include <memory>

namespace {

// A picture with every pixel different enough that an adjustment shows everywhere.
TBitmap SamplePicture(int w = 24, int h = 16)
{
    return MakeBitmap(w, h, [](int x, int y) {
        return std::uint32_t((40 + x * 8) << 16 | (30 + y * 12) << 8 | (90 + (x + y) * 3));
    });
}

// What the adjustable picture must show for a picture and tone settings.
TBitmap Toned(const TBitmap& source, const ToneSettings& s)
{
    TBitmap out(source.Width(), source.Height());
    ApplyTonePassReference(s, source, nullptr, out);
    return out;
}

const TBitmap* BitmapOf(const TPicture& p)
{
    return p.AsBitmap();
}

QImage ClipboardImage()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasImage())
        return QImage();
    return qvariant_cast<QImage>(data->imageData());
}

struct Question {
    QString title, text;
    QStringList buttons;
};

class PrincipalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        windows = std::make_unique<TStartupWindows>(messages, files, 96);
        form = &windows->principal;
        form->PrintReport = [this](TQuickReportImage&) { ++printJobs; };
        messages.answer = [this](TMessageDialog& d) {
            QStringList buttons;
            for (QAbstractButton* b : d.buttons())
                buttons << b->text();
            buttons.sort();
            questions.push_back({d.windowTitle(), d.text(), buttons});
            return answer;
        };
        errors.report = [this](const QString& title, const QString& text) {
            reports.push_back({title, text, {}});
        };
        files.answer = [this](QFileDialog& d) {
            dialogs.push_back(&d);
            dialogTitles << d.windowTitle();
            dialogFolders << d.directory().absolutePath();
            dialogNames << QFileInfo(d.selectedFiles().value(0)).fileName();
            return chooseFile;
        };
        QGuiApplication::clipboard()->clear();
    }

    void TearDown() override
    {
        windows.reset();
    }

    // Writes a picture file into the test folder and returns its path.
    QString WritePicture(const QString& name, const TBitmap& bitmap)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(bitmap.AsQImage().save(path)) << path.toStdString();
        return path;
    }

    QString WriteBytes(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    void Open(const QString& path)
    {
        chooseFile = path;
        form->Image8Click();
        chooseFile.clear();
    }

    // Runs a command as the application's event handling does: errors go to the report.
    void RunCommand(void (TPrincipalForm::*command)())
    {
        RunReported(
            [&] {
                // The window through a local pointer: GCC 12 under -fsanitize=undefined reads
                // `this` from an unset register for a member-pointer call on a member's object.
                TPrincipalForm* target = form;
                (target->*command)();
                return true;
            },
            errors);
    }

    const TBitmap& Adjusted() const { return *form->Image1->PictureAdjusted().AsBitmap(); }

    TestMessageAnswers messages;
    TestFileAnswers files;
    TestErrorReports errors;
    std::unique_ptr<TStartupWindows> windows;
    TPrincipalForm* form = nullptr;
    QTemporaryDir dir;
    QString chooseFile;
    int answer = mrNo;
    int printJobs = 0;
    std::vector<Question> questions;
    std::vector<Question> reports;
    std::vector<QFileDialog*> dialogs;
    QStringList dialogTitles, dialogFolders, dialogNames;
};

} // namespace

// --- Layout -------------------------------------------------------------------------------

TEST_F(PrincipalTest, ControlsStandWhereTheLayoutPutsThem)
{
    EXPECT_EQ(form->size(), QSize(770, 568));
    EXPECT_EQ(form->minimumSize(), form->maximumSize()); // fixed size
    EXPECT_EQ(form->palette().color(QPalette::Window), QColor(102, 94, 85));
    EXPECT_FALSE(HasCaption(form));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("CORVANDEL 1.2"));
    EXPECT_TRUE(TPrincipalForm::Caption().startsWith(QStringLiteral("CORVANDEL (")));

    struct Place {
        const char* name;
        QRect rect;
    };
    const Place places[] = {
        {"Image1", {40, 16, 321, 321}},     {"Image2", {409, 16, 321, 321}},
        {"Panel1", {-3, 352, 777, 73}},     {"Label5", {0, 418, 770, 150}},
        {"Image3", {152, 428, 465, 78}},    {"Image11", {16, 452, 177, 33}},
        {"Image12", {577, 452, 177, 33}},   {"Image30", {625, 448, 80, 80}},
        {"Image21", {48, 452, 32, 32}},     {"Image19", {88, 452, 32, 32}},
        {"Image13", {128, 452, 32, 32}},    {"Image15", {48, 489, 32, 32}},
        {"Image16", {88, 489, 32, 32}},     {"Image27", {128, 489, 32, 32}},
        {"Label38", {128, 512, 513, 25}},   {"TrackBarCOMPRESS", {16, 20, 185, 41}},
        {"TrackBarLUMINOSITE", {203, 20, 185, 41}}, {"TrackBarCONTRASTE", {389, 20, 185, 41}},
        {"TrackBarSATURATION", {576, 20, 185, 41}},
    };
    for (const Place& p : places) {
        auto* w = form->findChild<QWidget*>(QString::fromLatin1(p.name));
        ASSERT_NE(w, nullptr) << p.name;
        EXPECT_EQ(w->geometry(), p.rect) << p.name;
    }

    struct Command {
        const char* name;
        int left, top;
        const char* hint;
    };
    const Command commands[] = {
        {"Image8", 369, 26, " Ouvrir "},   {"Image20", 369, 64, " Convertir "}, {"Image23", 369, 102, " Enregistrer "},
        {"Image29", 369, 140, " Informer "}, {"Image28", 369, 178, " Modifier "}, {"Image33", 369, 216, " Quitter "},
        {"Image24", 369, 254, " A propos "}, {"Image18", 369, 292, " Quitter "},  {"Image6", 4, 64, " Effacer "},
        {"Image31", 4, 102, " Restaurer "}, {"Image4", 4, 140, " Couper "},     {"Image32", 4, 178, " Copier "},
        {"Image5", 4, 216, " Coller "},    {"Image14", 4, 254, " Imprimer "},  {"Image17", 734, 64, " Effacer "},
        {"Image26", 734, 102, " Récupérer "}, {"Image7", 734, 140, " Couper "}, {"Image9", 734, 178, " Copier "},
        {"Image10", 734, 216, " Coller "}, {"Image22", 734, 254, " Imprimer "},
    };
    for (const Command& c : commands) {
        auto* image = form->findChild<TCommandImage*>(QString::fromLatin1(c.name));
        ASSERT_NE(image, nullptr) << c.name;
        EXPECT_EQ(image->geometry(), QRect(c.left, c.top, 32, 32)) << c.name;
        EXPECT_EQ(image->Hint(), QString::fromUtf8(c.hint)) << c.name;
        EXPECT_TRUE(image->toolTip().isEmpty()) << c.name; // hints are stored, never shown
        EXPECT_EQ(image->cursor().shape(), Qt::PointingHandCursor) << c.name;
        EXPECT_FALSE(image->Picture().isNull()) << c.name;
    }
    for (TCommandImage* shown : {form->Image15, form->Image16})
        EXPECT_EQ(shown->toolTip(), QStringLiteral(" Imprimer "));

    EXPECT_TRUE(form->Image1->Center() && form->Image1->Proportional());
    EXPECT_TRUE(form->Image2->Center() && form->Image2->Proportional());
    EXPECT_EQ(form->Label5->palette().color(QPalette::Window), QColor(77, 77, 57));
    EXPECT_EQ(form->Label38->font().family(), QStringLiteral("Arial"));
    EXPECT_EQ(form->Label38->font().pixelSize(), 19);
    EXPECT_EQ(form->Label38->palette().color(QPalette::WindowText), QColor(255, 255, 232));
    EXPECT_TRUE(form->AsUrlLabel3->Url().startsWith(QStringLiteral("mailto:")));
    EXPECT_EQ(form->AsUrlLabel3->FontColor(), QColor(255, 255, 232));
    EXPECT_EQ(form->AsUrlLabel3->HoverFontColor(), QColor(255, 255, 128));
    EXPECT_EQ(form->AsUrlLabel3->geometry().center().x(), QRect(271, 534, 227, 22).center().x());
}

TEST_F(PrincipalTest, SlidersAndTheirLabelsStartAsDesigned)
{
    struct Slider {
        TExTrackBar* bar;
        QLabel* caption;
        const char* captionText;
        int captionLeft;
        QLabel* value;
        QRect valueRect;
        const char* valueText;
        int min, max, position, frequency, interval;
    };
    const Slider sliders[] = {
        {form->TrackBarCOMPRESS, form->Label1, "Compression", 26, form->LabelCOMPRESSION, {130, 8, 60, 13}, "80 %", 0, 100, 80, 10, 10},
        {form->TrackBarLUMINOSITE, form->Label4, "Luminosité", 213, form->LabelLUMINOSITE, {326, 8, 50, 13}, "0", -255, 255, 0, 51, 255},
        {form->TrackBarCONTRASTE, form->Label3, "Contraste", 399, form->LabelCONTRASTE, {517, 8, 45, 13}, "0", -255, 255, 0, 51, 255},
        {form->TrackBarSATURATION, form->Label2, "Saturation", 586, form->LabelSATURATION, {701, 8, 48, 13}, "0", -255, 255, 0, 51, 255},
    };
    for (const Slider& s : sliders) {
        EXPECT_EQ(s.caption->text(), QString::fromUtf8(s.captionText));
        EXPECT_EQ(s.caption->x(), s.captionLeft);
        EXPECT_EQ(s.caption->y(), 8);
        EXPECT_EQ(s.value->geometry(), s.valueRect);
        EXPECT_EQ(s.value->text(), QString::fromUtf8(s.valueText));
        EXPECT_TRUE(s.value->alignment() & Qt::AlignRight);
        EXPECT_EQ(s.bar->Min(), s.min);
        EXPECT_EQ(s.bar->Max(), s.max);
        EXPECT_EQ(s.bar->Position(), s.position);
        EXPECT_EQ(s.bar->Frequency(), s.frequency);
        EXPECT_EQ(s.bar->LabelsInterval(), s.interval);
        EXPECT_EQ(s.bar->LineSize(), 10);
        EXPECT_EQ(s.bar->TickMarks(), tmBottomRight);
        EXPECT_EQ(s.bar->TickStyle(), tsAuto);
        EXPECT_EQ(s.bar->LabelsFactor(), 1);
        EXPECT_EQ(s.bar->LabelsFactorOperation(), foMul);
        EXPECT_FALSE(s.bar->SelEnable());
        EXPECT_EQ(s.bar->font().pixelSize(), 11);
        EXPECT_EQ(s.bar->parentWidget(), form->Panel1);
    }
    EXPECT_TRUE(form->CurrentFileName().isEmpty());
    EXPECT_TRUE(form->Image1->PictureAdjusted().Empty());
    EXPECT_TRUE(form->Image2->Picture().Empty());
}

TEST_F(PrincipalTest, ToneSlidersWriteThePictureSettingsAndTheirLabels)
{
    const QString path = WritePicture("photo.png", SamplePicture());
    Open(path);
    struct Case {
        TExTrackBar* bar;
        QLabel* label;
        int value;
        std::function<int()> setting;
    };
    const Case cases[] = {
        {form->TrackBarLUMINOSITE, form->LabelLUMINOSITE, 100, [&] { return form->Image1->PicBrightness(); }},
        {form->TrackBarCONTRASTE, form->LabelCONTRASTE, -50, [&] { return form->Image1->PicContrast(); }},
        {form->TrackBarSATURATION, form->LabelSATURATION, -255, [&] { return form->Image1->PicSaturation(); }},
    };
    for (const Case& c : cases) {
        c.bar->setPosition(c.value);
        EXPECT_EQ(c.setting(), c.value);
        EXPECT_EQ(c.label->text(), QString::number(c.value));
    }
    ToneSettings expected;
    expected.brightness = 100;
    expected.contrast = -50;
    expected.saturation = -255;
    EXPECT_TRUE(Adjusted().SamePixels(Toned(SamplePicture(), expected)));

    form->TrackBarCOMPRESS->setPosition(0);
    EXPECT_EQ(form->LabelCOMPRESSION->text(), QStringLiteral("0 %"));
}

// --- Open ---------------------------------------------------------------------------------

TEST_F(PrincipalTest, OpeningResetsTheMovedToneSlidersAndKeepsTheQuality)
{
    const QString path = WritePicture("plage.png", SamplePicture());
    form->TrackBarLUMINOSITE->setPosition(100);
    form->TrackBarCONTRASTE->setPosition(-50);
    form->TrackBarCOMPRESS->setPosition(35);
    // Something in the right slot, which the open empties.
    const TBitmap other = SamplePicture();
    form->Image2->Picture().Assign(&other);
    QSignalSpy lum(form->TrackBarLUMINOSITE, &TExTrackBar::OnChange);
    QSignalSpy con(form->TrackBarCONTRASTE, &TExTrackBar::OnChange);
    QSignalSpy sat(form->TrackBarSATURATION, &TExTrackBar::OnChange);

    Open(path);

    EXPECT_EQ(form->CurrentFileName(), path);
    EXPECT_EQ(dialogTitles.value(0), QStringLiteral(" Ouvrir l' image "));
    EXPECT_EQ(lum.count(), 1);
    EXPECT_EQ(con.count(), 1);
    EXPECT_EQ(sat.count(), 0);
    for (QLabel* l : {form->LabelLUMINOSITE, form->LabelCONTRASTE, form->LabelSATURATION})
        EXPECT_EQ(l->text(), QStringLiteral("0"));
    EXPECT_EQ(form->Image1->PicBrightness(), 0);
    EXPECT_EQ(form->Image1->PicContrast(), 0);
    EXPECT_EQ(form->TrackBarCOMPRESS->Position(), 35);
    EXPECT_EQ(form->LabelCOMPRESSION->text(), QStringLiteral("35 %"));
    EXPECT_TRUE(form->Image2->Picture().Empty());
    // Drawn without adjustment: the file's own pixels, read back independently.
    const TBitmap fromFile = TBitmap::FromQImage(QImage(path));
    EXPECT_TRUE(Adjusted().SamePixels(fromFile));
    EXPECT_TRUE(form->Image1->PictureOriginal().AsBitmap()->SamePixels(fromFile));

    // Sliders already at 0: opening again fires no slider change.
    Open(path);
    EXPECT_EQ(lum.count(), 1);
    EXPECT_EQ(con.count(), 1);
    EXPECT_EQ(sat.count(), 0);
}

TEST_F(PrincipalTest, CancellingTheOpenDialogChangesNothing)
{
    const QString path = WritePicture("vue.png", SamplePicture());
    Open(path);
    form->TrackBarLUMINOSITE->setPosition(40);
    form->Image20Click();
    const TBitmap left = Adjusted();
    ASSERT_FALSE(form->Image2->Picture().Empty());

    chooseFile.clear(); // the user cancels
    form->Image8Click();
    EXPECT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(form->CurrentFileName(), path);
    EXPECT_TRUE(Adjusted().SamePixels(left));
    EXPECT_FALSE(form->Image2->Picture().Empty());
    EXPECT_EQ(form->TrackBarLUMINOSITE->Position(), 40);
}

TEST_F(PrincipalTest, TheOpenDialogStartsInThePicturesFolderAndListsTheStoredFilter)
{
    QString start = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (start.isEmpty() || !QFileInfo(start).isDir())
        start = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    QStringList entries;
    files.answer = [&](QFileDialog& d) {
        dialogFolders << d.directory().absolutePath();
        if (auto* combo = d.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
            for (int i = 0; i < combo->count(); ++i)
                entries << combo->itemText(i);
            EXPECT_EQ(combo->currentIndex(), 0);
        }
        return QString();
    };
    form->Image8Click();
    EXPECT_EQ(dialogFolders.value(0), QDir(start).absolutePath());
    const QStringList stored = {
        " Toutes les images (*.*)", " Images Bitmaps (*.BMP)", " Images Enhanced Metafiles (*.EMF)",
        " Images Compuserve Graphical (*.GIF)", " Images File Interchange Format (*.JPG)",
        " Images Kodak Photo CD (*.PCD)", " Images Paintbrush (*.PCX)", " Images Portable Network Graphic (*.PNG)",
        " Images Adobe Photoshop (*.PSD)", " Images Paintshop (*.PSP)", " Images Truevision (*.TGA)",
        " Images Tagged Image Files (*.TIF)", " Windows Metafiles (*.WMF)"};
    // The stored entries come first, unchanged; today's formats follow them.
    EXPECT_EQ(entries.mid(0, stored.size()), stored);
    EXPECT_EQ(entries.mid(stored.size()),
              QStringList({" Images HEIF (*.HEIC;*.HEIF;*.HIF)", " Images AVIF (*.AVIF;*.AVIFS)", " Images WebP (*.WEBP)",
                           " Images JPEG XL (*.JXL)",
                           " Images brutes d'appareil photo (*.DNG;*.CR2;*.CR3;*.CRW;*.NEF;*.NRW;*.ARW;*.SRF;*.SR2;*.RAF;*.ORF;"
                           "*.RW2;*.PEF;*.SRW;*.X3F;*.MRW;*.IIQ;*.3FR;*.ERF;*.KDC;*.DCR;*.MOS;*.GPR)"}));
}

TEST_F(PrincipalTest, AFileNoReaderAcceptsIsReportedAndLeavesTheRestAlone)
{
    // Right slot and sliders in a state the failed open must not touch.
    Open(WritePicture("bon.png", SamplePicture()));
    form->Image20Click();
    form->TrackBarLUMINOSITE->setPosition(40);
    form->TrackBarSATURATION->setPosition(-20);
    const TGraphic* right = form->Image2->Picture().Graphic();
    ASSERT_NE(right, nullptr);

    QByteArray damagedPng = QByteArray::fromHex("89504e470d0a1a0a") + QByteArray(64, '\x11');
    struct Case {
        QString file;
    };
    const Case cases[] = {
        {WriteBytes("texte.xyz", "pas une image")},
        {WriteBytes("abime.png", damagedPng)},
        {WriteBytes("vide.bmp", QByteArray())},
    };
    for (const Case& c : cases) {
        reports.clear();
        chooseFile = c.file;
        RunCommand(&TPrincipalForm::Image8Click);
        const QString name = QFileInfo(c.file).fileName();
        EXPECT_EQ(form->CurrentFileName(), c.file); // kept even though reading failed
        EXPECT_TRUE(form->Image1->PictureOriginal().Empty()) << name.toStdString();
        EXPECT_TRUE(form->Image1->PictureAdjusted().Empty()) << name.toStdString();
        EXPECT_EQ(form->Image2->Picture().Graphic(), right) << name.toStdString();
        EXPECT_EQ(form->TrackBarLUMINOSITE->Position(), 40);
        EXPECT_EQ(form->TrackBarSATURATION->Position(), -20);
        EXPECT_EQ(form->LabelLUMINOSITE->text(), QStringLiteral("40"));
        ASSERT_EQ(reports.size(), 1u) << name.toStdString();
        EXPECT_EQ(reports[0].title, QStringLiteral("CORVANDEL 1.2"));
        EXPECT_TRUE(reports[0].text.contains(name)) << reports[0].text.toStdString();
        EXPECT_TRUE(reports[0].text.endsWith(QLatin1Char('.')));
    }
}

TEST_F(PrincipalTest, AMissingFileIsReportedWithTheLeftSlotEmpty)
{
    Open(WritePicture("bon.png", SamplePicture()));
    const QString gone = dir.filePath("disparu.png");
    chooseFile = gone;
    RunCommand(&TPrincipalForm::Image8Click);
    EXPECT_TRUE(form->Image1->PictureAdjusted().Empty());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].text.contains(QStringLiteral("disparu.png")));
}

// --- Quit and focus -----------------------------------------------------------------------

TEST_F(PrincipalTest, ARightClickAsksTheQuitQuestionAndNoChangesNothing)
{
    Open(WritePicture("vue.png", SamplePicture()));
    form->TrackBarCONTRASTE->setPosition(25);
    const TBitmap before = Adjusted();
    QSignalSpy terminating(form, &TPrincipalForm::Terminating);
    const QString question = QStringLiteral("Voulez-vous vraiment quitter le programme ?") + QString(11, QLatin1Char(' '));

    // On the window itself, on a picture, on the slider panel: the window's menu answers.
    for (QWidget* target : {static_cast<QWidget*>(form), static_cast<QWidget*>(form->Image2),
                            static_cast<QWidget*>(form->Panel1), static_cast<QWidget*>(form->TrackBarCOMPRESS)}) {
        questions.clear();
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), target->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(target, &event);
        ASSERT_EQ(questions.size(), 1u) << target->objectName().toStdString();
        EXPECT_EQ(questions[0].text, question);
        EXPECT_EQ(questions[0].title, QStringLiteral("Confirmation"));
        EXPECT_EQ(questions[0].buttons, (QStringList{"&Non", "&Oui"}));
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr); // no menu shown
    }
    EXPECT_EQ(terminating.count(), 0);
    EXPECT_TRUE(Adjusted().SamePixels(before));
    EXPECT_EQ(form->TrackBarCONTRASTE->Position(), 25);

    // The quit picture asks the same; Yes tells the application to end.
    questions.clear();
    answer = mrYes;
    QTest::mouseClick(form->Image18, Qt::LeftButton);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].text, question);
    EXPECT_EQ(terminating.count(), 1);
}

TEST_F(PrincipalTest, SlidersNeverKeepTheFocusAndIgnoreKeysAndTheWheel)
{
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    EXPECT_EQ(QApplication::focusWidget(), form->Panel1);

    for (TExTrackBar* bar : {form->TrackBarCOMPRESS, form->TrackBarLUMINOSITE, form->TrackBarCONTRASTE,
                             form->TrackBarSATURATION}) {
        const QRect thumb = bar->ThumbRect();
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, thumb.center());
        EXPECT_EQ(QApplication::focusWidget(), form->Panel1) << bar->objectName().toStdString();
        const int position = bar->Position();
        for (Qt::Key key : {Qt::Key_Right, Qt::Key_Left, Qt::Key_Up, Qt::Key_PageUp, Qt::Key_Home, Qt::Key_End})
            QTest::keyClick(QApplication::focusWidget(), key);
        EXPECT_EQ(bar->Position(), position) << bar->objectName().toStdString();
        QWheelEvent wheel(QPointF(thumb.center()), QPointF(bar->mapToGlobal(thumb.center())), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(bar, &wheel);
        EXPECT_EQ(bar->Position(), position);
    }

    // Dragging the thumb still moves a slider, and its label follows.
    TExTrackBar* bar = form->TrackBarLUMINOSITE;
    const QPoint from = bar->ThumbRect().center();
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(bar, from + QPoint(40, 0));
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, from + QPoint(40, 0));
    EXPECT_GT(bar->Position(), 0);
    EXPECT_EQ(form->LabelLUMINOSITE->text(), QString::number(bar->Position()));
    EXPECT_EQ(form->Image1->PicBrightness(), bar->Position());
    EXPECT_EQ(QApplication::focusWidget(), form->Panel1);
}

// --- Convert, save, restore ---------------------------------------------------------------

TEST_F(PrincipalTest, ConvertShowsTheKeptPixelsOfTheAdjustedPicture)
{
    form->Image20Click(); // empty left slot: nothing happens
    EXPECT_TRUE(form->Image2->Picture().Empty());

    Open(WritePicture("photo.png", SamplePicture()));
    form->TrackBarLUMINOSITE->setPosition(60);
    form->TrackBarCOMPRESS->setPosition(30);
    const TBitmap adjusted = Adjusted();
    QTest::mouseClick(form->Image20, Qt::LeftButton);
    auto* jpeg = dynamic_cast<TJPEGImage*>(form->Image2->Picture().Graphic());
    ASSERT_NE(jpeg, nullptr);
    EXPECT_TRUE(jpeg->Pixels().SamePixels(adjusted));
    EXPECT_EQ(jpeg->CompressionQuality(), 30);
    EXPECT_FALSE(jpeg->Grayscale());
    EXPECT_EQ(jpeg->Data(), EncodeJpeg(adjusted, 30));

    // Later slider moves change the left picture only.
    form->TrackBarLUMINOSITE->setPosition(-60);
    EXPECT_FALSE(Adjusted().SamePixels(adjusted));
    auto* still = dynamic_cast<TJPEGImage*>(form->Image2->Picture().Graphic());
    ASSERT_NE(still, nullptr);
    EXPECT_TRUE(still->Pixels().SamePixels(adjusted));
}

TEST(PrincipalSaveProposal, NameAndFolderComeFromTheCurrentFile)
{
    struct Case {
        const char* current;
        const char* folder;
        const char* name;
    };
    const Case cases[] = {
        {"/photos/plage.png", "/photos", "plage.jpg"},
        {"/photos/vue.jpg", "/photos", "vue.jpg"},
        {"/images/a.b.png", "/images", "a.b.jpg"},
        {"/racine.bmp", "/", "racine.jpg"},
        {"/photos/sans", "/photos", "sans.jpg"},
        {"/photos.d/sans", "/photos.d", "sans.jpg"},
        {"", "", ".jpg"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TPrincipalForm::SaveFolderFor(QString::fromUtf8(c.current)), QString::fromUtf8(c.folder)) << c.current;
        EXPECT_EQ(TPrincipalForm::SaveNameFor(QString::fromUtf8(c.current)), QString::fromUtf8(c.name)) << c.current;
    }
}

TEST_F(PrincipalTest, SaveProposesTheNameAndFolderAndWritesTheConvertedPicture)
{
    form->Image23Click(); // empty left slot: no dialog
    EXPECT_TRUE(dialogs.empty());

    const QString path = WritePicture("plage.png", SamplePicture());
    Open(path);
    form->TrackBarSATURATION->setPosition(-100);
    const TBitmap adjusted = Adjusted();
    dialogs.clear();
    dialogFolders.clear();
    dialogNames.clear();

    // Cancelled: nothing else changes, the dialog keeps what it was given.
    form->Image23Click();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogFolders[0], QDir(dir.path()).absolutePath());
    EXPECT_EQ(dialogNames[0], QStringLiteral("plage.jpg"));
    EXPECT_TRUE(form->Image2->Picture().Empty());
    EXPECT_EQ(form->SaveDialog1.FileName, QStringLiteral("plage.jpg"));
    EXPECT_EQ(form->SaveDialog1.InitialDir, dir.path());

    const QString target = dir.filePath("plage.jpg");
    chooseFile = target;
    form->Image23Click();
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), EncodeJpeg(adjusted, 80));
    auto* jpeg = dynamic_cast<TJPEGImage*>(form->Image2->Picture().Graphic());
    ASSERT_NE(jpeg, nullptr);
    EXPECT_TRUE(jpeg->Pixels().SamePixels(adjusted));
    EXPECT_TRUE(reports.empty()); // no message for a successful save
}

// Mended fault (lost data): one click replaced the photograph just opened with its
// recompressed copy. Saving over the opened file itself now asks, Non by default; any other
// existing file is still replaced without a question.
TEST_F(PrincipalTest, SavingOverTheOpenedFileAsksFirstAndNonSavesNothing)
{
    const QString path = WritePicture("vue.jpg", SamplePicture(40, 30));
    const QString other = WriteBytes("autre.jpg", "ancien contenu");
    const QString link = dir.filePath("lien.jpg");
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()), 0);
    QString defaultButton;
    messages.answer = [&](TMessageDialog& d) {
        questions.push_back({d.windowTitle(), d.text(), {}});
        defaultButton = d.defaultButton() ? d.defaultButton()->text() : QString();
        return answer;
    };
    Open(path);
    form->TrackBarLUMINOSITE->setPosition(90);
    const QByteArray original = [&] { QFile f(path); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    struct Case {
        const char* what;
        QString target;
        int answer;
        bool asked, written;
    };
    const Case cases[] = {
        {"another existing file", other, mrNo, false, true},
        {"the opened file, Non", path, mrNo, true, false},
        {"another name of the opened file, Non", link, mrNo, true, false},
        {"the opened file, Oui", path, mrYes, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        questions.clear();
        answer = c.answer;
        chooseFile = c.target;
        form->Image23Click();
        ASSERT_EQ(questions.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(questions[0].text, QStringLiteral("Remplacer l'image d'origine %1 ?").arg(c.target));
            EXPECT_EQ(defaultButton, QStringLiteral("&Non"));
        }
        QFile written(c.target);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        const QByteArray bytes = written.readAll();
        if (c.written)
            EXPECT_EQ(bytes, EncodeJpeg(Adjusted(), 80));
        else
            EXPECT_EQ(bytes, original);
    }
}

// A cut photograph is shown as far as it could be read and the report names the file; one
// from which no row can be read is refused and the left slot stays empty.
TEST_F(PrincipalTest, CutFilesAreShownInPartWithAWarningOrRefused)
{
    const QByteArray jpeg = EncodeJpeg(SamplePicture(400, 300), 95);
    const QString half = WriteBytes("coupe.jpg", jpeg.left(jpeg.size() / 2));
    chooseFile = half;
    RunCommand(&TPrincipalForm::Image8Click);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].text.startsWith(QStringLiteral("L'image coupe.jpg est incomplète : seules "))) << reports[0].text.toStdString();
    EXPECT_FALSE(form->Image1->PictureAdjusted().Empty());
    EXPECT_EQ(form->Image1->PictureOriginal().Graphic()->Height(), 300);

    reports.clear();
    const QByteArray big = EncodeJpeg(SamplePicture(3000, 2000), 95);
    chooseFile = WriteBytes("debut.jpg", big.left(big.indexOf("\xFF\xDA") + 40));
    RunCommand(&TPrincipalForm::Image8Click);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].text.contains(QStringLiteral("debut.jpg"))) << reports[0].text.toStdString();
    EXPECT_TRUE(form->Image1->PictureOriginal().Empty());
}

TEST_F(PrincipalTest, TheQualitySliderGoesToTheEncoderWithZeroActingAsOne)
{
    Open(WritePicture("q.png", SamplePicture()));
    struct Case {
        int slider, quality;
    };
    for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{55, 55}, Case{100, 100}}) {
        form->TrackBarCOMPRESS->setPosition(c.slider);
        chooseFile = dir.filePath(QStringLiteral("q%1.jpg").arg(c.slider));
        form->Image23Click();
        QFile f(chooseFile);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), EncodeJpeg(Adjusted(), c.quality)) << c.slider;
    }
    QFile zero(dir.filePath("q0.jpg")), one(dir.filePath("q1.jpg"));
    ASSERT_TRUE(zero.open(QIODevice::ReadOnly) && one.open(QIODevice::ReadOnly));
    EXPECT_EQ(zero.readAll(), one.readAll());
}

TEST_F(PrincipalTest, AFileThatCannotBeCreatedIsReportedAfterTheRightSlotIsUpdated)
{
    Open(WritePicture("photo.png", SamplePicture()));
    struct Case {
        QString target;
    };
    ASSERT_TRUE(QDir(dir.path()).mkdir("dossier.jpg"));
    const Case cases[] = {
        {dir.filePath("absent/photo.jpg")}, // no such folder
        {dir.filePath("dossier.jpg")},       // a folder stands in the way
    };
    for (const Case& c : cases) {
        form->Image17Click();
        reports.clear();
        chooseFile = c.target;
        RunCommand(&TPrincipalForm::Image23Click);
        ASSERT_EQ(reports.size(), 1u) << c.target.toStdString();
        EXPECT_TRUE(reports[0].text.startsWith(QStringLiteral("Impossible de créer le fichier ")) ||
                    reports[0].text.startsWith(QStringLiteral("Impossible d'écrire le fichier ")))
            << reports[0].text.toStdString();
        EXPECT_TRUE(reports[0].text.contains(c.target));
        EXPECT_TRUE(reports[0].text.endsWith(QLatin1Char('.')));
        EXPECT_NE(dynamic_cast<TJPEGImage*>(form->Image2->Picture().Graphic()), nullptr);
    }
    EXPECT_EQ(reports[0].text, QStringLiteral("Impossible de créer le fichier %1.").arg(dir.filePath("dossier.jpg")));
    EXPECT_TRUE(QFileInfo(dir.filePath("dossier.jpg")).isDir()); // left as it was
}

TEST_F(PrincipalTest, RestoreFiresOnlyTheSlidersItMoves)
{
    struct Case {
        int lum, con, sat, compress;
        int expectedChanges[4];
    };
    const Case cases[] = {
        {0, 0, 0, 80, {0, 0, 0, 0}},
        {10, 0, 0, 35, {1, 0, 0, 1}},
        {0, -5, 255, 80, {0, 1, 1, 0}},
    };
    TExTrackBar* bars[] = {form->TrackBarLUMINOSITE, form->TrackBarCONTRASTE, form->TrackBarSATURATION,
                           form->TrackBarCOMPRESS};
    for (const Case& c : cases) {
        bars[0]->setPosition(c.lum);
        bars[1]->setPosition(c.con);
        bars[2]->setPosition(c.sat);
        bars[3]->setPosition(c.compress);
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        for (TExTrackBar* b : bars)
            spies.push_back(std::make_unique<QSignalSpy>(b, &TExTrackBar::OnChange));
        QTest::mouseClick(form->Image31, Qt::LeftButton);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(spies[i]->count(), c.expectedChanges[i]) << bars[i]->objectName().toStdString();
        EXPECT_EQ(form->LabelCOMPRESSION->text(), QStringLiteral("80 %"));
        EXPECT_EQ(form->LabelSATURATION->text(), QStringLiteral("0"));
        EXPECT_EQ(form->Image1->PicSaturation(), 0);
    }
}

// --- Slots and the clipboard --------------------------------------------------------------

TEST_F(PrincipalTest, CutLeftThenPasteRightMovesTheAdjustedPicture)
{
    Open(WritePicture("photo.png", SamplePicture()));
    form->TrackBarLUMINOSITE->setPosition(70);
    const TBitmap adjusted = Adjusted();
    QTest::mouseClick(form->Image4, Qt::LeftButton);
    EXPECT_TRUE(form->Image1->PictureOriginal().Empty());
    EXPECT_TRUE(form->Image1->PictureAdjusted().Empty());
    EXPECT_EQ(form->TrackBarLUMINOSITE->Position(), 70);
    QTest::mouseClick(form->Image10, Qt::LeftButton);
    const TBitmap* right = BitmapOf(form->Image2->Picture());
    ASSERT_NE(right, nullptr);
    EXPECT_TRUE(right->SamePixels(adjusted));
}

TEST_F(PrincipalTest, CopyLeftCarriesTheAdjustmentWhilePrintLeftPrintsThePictureAsLoaded)
{
    const QString path = WritePicture("photo.png", SamplePicture());
    Open(path);
    form->TrackBarLUMINOSITE->setPosition(-80);
    const TBitmap adjusted = Adjusted();
    QTest::mouseClick(form->Image32, Qt::LeftButton);
    EXPECT_TRUE(TBitmap::FromQImage(ClipboardImage()).SamePixels(adjusted));

    answer = mrYes;
    QTest::mouseClick(form->Image14, Qt::LeftButton);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].text, QStringLiteral("Voulez-vous vraiment imprimer cette image ?") + QString(12, QLatin1Char(' ')));
    EXPECT_EQ(printJobs, 1);
    const TBitmap* printed = BitmapOf(windows->report.QRImage1->Picture());
    ASSERT_NE(printed, nullptr);
    EXPECT_TRUE(printed->SamePixels(TBitmap::FromQImage(QImage(path))));
    EXPECT_FALSE(printed->SamePixels(adjusted));
}

TEST_F(PrincipalTest, PasteKeepsTheSlidersAndAppliesThem)
{
    const TBitmap picture = SamplePicture(30, 20);
    form->TrackBarCONTRASTE->setPosition(80);
    QGuiApplication::clipboard()->setImage(picture.AsQImage().copy());
    QTest::mouseClick(form->Image5, Qt::LeftButton);
    ToneSettings contrast;
    contrast.contrast = 80;
    EXPECT_TRUE(Adjusted().SamePixels(Toned(picture, contrast)));
    EXPECT_EQ(form->TrackBarCONTRASTE->Position(), 80);
    EXPECT_EQ(form->LabelCONTRASTE->text(), QStringLiteral("80"));

    // A picture with a palette comes in with its colours.
    QImage indexed(4, 2, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(255, 0, 0), qRgb(0, 0, 255)});
    indexed.fill(1);
    QGuiApplication::clipboard()->setImage(indexed);
    QTest::mouseClick(form->Image10, Qt::LeftButton);
    const TBitmap* right = BitmapOf(form->Image2->Picture());
    ASSERT_NE(right, nullptr);
    TBitmap asShown = *right;
    asShown.SetPixelFormat(TPixelFormat::pf24bit);
    EXPECT_EQ(PixelAt(asShown, 3, 1), 0x0000FFu);
}

TEST_F(PrincipalTest, PastingTextOrNothingEmptiesTheSlot)
{
    Open(WritePicture("photo.png", SamplePicture()));
    form->Image20Click();
    QGuiApplication::clipboard()->setText(QStringLiteral("du texte"));
    form->Image5Click();
    form->Image10Click();
    EXPECT_TRUE(form->Image1->PictureAdjusted().Empty());
    EXPECT_TRUE(form->Image2->Picture().Empty());
}

TEST_F(PrincipalTest, CopyingAnEmptySlotEmptiesTheClipboard)
{
    for (void (TPrincipalForm::*copy)() : {&TPrincipalForm::Image32Click, &TPrincipalForm::Image9Click,
                                           &TPrincipalForm::Image4Click, &TPrincipalForm::Image7Click}) {
        QGuiApplication::clipboard()->setImage(SamplePicture().AsQImage().copy());
        TPrincipalForm* target = form; // see RunCommand
        (target->*copy)();
        EXPECT_TRUE(ClipboardImage().isNull());
    }
    EXPECT_TRUE(form->Image1->PictureAdjusted().Empty());
    EXPECT_TRUE(form->Image2->Picture().Empty());
}

TEST_F(PrincipalTest, CopyRightAfterConvertGivesThePixelsTheJpegWasMadeFrom)
{
    Open(WritePicture("photo.png", SamplePicture()));
    form->TrackBarSATURATION->setPosition(120);
    form->TrackBarCOMPRESS->setPosition(5); // heavy compression: a decoded JPEG would differ
    const TBitmap adjusted = Adjusted();
    form->Image20Click();
    QTest::mouseClick(form->Image9, Qt::LeftButton);
    EXPECT_TRUE(TBitmap::FromQImage(ClipboardImage()).SamePixels(adjusted));
    QTest::mouseClick(form->Image7, Qt::LeftButton);
    EXPECT_TRUE(form->Image2->Picture().Empty());
    EXPECT_TRUE(TBitmap::FromQImage(ClipboardImage()).SamePixels(adjusted));
}

TEST(PrincipalMetafileName, OnlyTheTwoExactSpellingsOfTheExtensionCount)
{
    struct Case {
        const char* name;
        bool metafile;
    };
    const Case cases[] = {
        {"/images/plan.wmf", true},  {"/images/PLAN.WMF", true},   {"/images/plan.Wmf", false},
        {"/images/plan.wMF", false}, {"/images/plan.emf", false},  {"/images/plan.wmf.png", false},
        {"/images.wmf/plan", false}, {"plan.wmf", true},           {"", false},
        {".wmf", true},              {"/images/plan.WMF.", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TPrincipalForm::IsMetafileName(QString::fromUtf8(c.name)), c.metafile) << c.name;
}

TEST_F(PrincipalTest, CopyAfterOpeningAWindowsMetafileGivesABitmapOfTheAdjustedSize)
{
    SKIP_WITHOUT_CORPUS();
    const QString source = CorpusDir() + QStringLiteral("/wmf/libwmf-ant.wmf");
    if (!QFileInfo(source).isFile())
        GTEST_SKIP() << "sample missing";
    for (const char* name : {"plan.wmf", "PLAN.WMF", "plan.Wmf"}) {
        const QString copy = dir.filePath(QString::fromLatin1(name));
        QFile::remove(copy);
        ASSERT_TRUE(QFile::copy(source, copy));
        reports.clear();
        chooseFile = copy;
        RunCommand(&TPrincipalForm::Image8Click);
        if (form->Image1->PictureAdjusted().Empty())
            GTEST_SKIP() << "no metafile reader yet: " << reports.front().text.toStdString();
        form->TrackBarLUMINOSITE->setPosition(30);
        form->Image32Click();
        const QImage pasted = ClipboardImage();
        EXPECT_EQ(pasted.size(), QSize(Adjusted().Width(), Adjusted().Height())) << name;
        EXPECT_TRUE(TBitmap::FromQImage(pasted).SamePixels(Adjusted())) << name;
        form->TrackBarLUMINOSITE->setPosition(0);
    }
}

TEST_F(PrincipalTest, RecoverCopiesTheAdjustedPictureOrEmptiesTheRightSlot)
{
    Open(WritePicture("photo.png", SamplePicture()));
    form->TrackBarCONTRASTE->setPosition(-90);
    QTest::mouseClick(form->Image26, Qt::LeftButton);
    const TBitmap* right = BitmapOf(form->Image2->Picture());
    ASSERT_NE(right, nullptr);
    EXPECT_TRUE(right->SamePixels(Adjusted()));
    EXPECT_NE(right, &Adjusted()); // a copy
    form->TrackBarCONTRASTE->setPosition(0);
    EXPECT_FALSE(BitmapOf(form->Image2->Picture())->SamePixels(Adjusted()));

    QTest::mouseClick(form->Image6, Qt::LeftButton); // erase left
    EXPECT_TRUE(form->Image1->PictureAdjusted().Empty());
    EXPECT_EQ(form->TrackBarCONTRASTE->Position(), 0);
    form->Image26Click();
    EXPECT_TRUE(form->Image2->Picture().Empty());
}

TEST_F(PrincipalTest, PrintAsksFirstAndNoPrintsNothing)
{
    // Empty slots: no question at all.
    form->Image14Click();
    form->Image22Click();
    EXPECT_TRUE(questions.empty());

    const TBitmap small = SamplePicture(3, 3);
    windows->report.QRImage1->Picture().Assign(&small);
    const TBitmap earlier = *BitmapOf(windows->report.QRImage1->Picture());
    Open(WritePicture("photo.png", SamplePicture()));
    form->Image20Click();
    answer = mrNo;
    form->Image14Click();
    form->Image22Click();
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_EQ(printJobs, 0);
    EXPECT_TRUE(BitmapOf(windows->report.QRImage1->Picture())->SamePixels(earlier));

    answer = mrYes;
    QTest::mouseClick(form->Image22, Qt::LeftButton);
    EXPECT_EQ(printJobs, 1);
    auto* printed = dynamic_cast<TJPEGImage*>(windows->report.QRImage1->Picture().Graphic());
    ASSERT_NE(printed, nullptr);
    EXPECT_TRUE(printed->Pixels().SamePixels(Adjusted()));
}

TEST_F(PrincipalTest, CommandsOnAnEmptyLeftSlotShowNothing)
{
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    bool shown = false;
    QTimer::singleShot(0, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            shown = true;
            modal->close();
        }
    });
    for (TCommandImage* command : {form->Image28, form->Image29, form->Image20, form->Image23, form->Image14})
        QTest::mouseClick(command, Qt::LeftButton);
    QTest::mouseClick(form->Image1, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(shown);
    EXPECT_TRUE(questions.empty());
    EXPECT_TRUE(dialogs.empty());
}

TEST_F(PrincipalTest, ModifyAndInformationShowTheirDialogsWithACopyOfTheAdjustedPicture)
{
    TRotateForm& rotate = windows->rotate;
    TInformationForm& information = windows->information;
    const QString path = WritePicture("photo.png", SamplePicture());
    Open(path);
    form->TrackBarLUMINOSITE->setPosition(50);
    const TBitmap adjusted = Adjusted();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));

    struct Case {
        TCommandImage* command; // nullptr: a click on the left picture
        QDialog* dialog;
        TImageAdapter* view;
    };
    for (const Case& c : {Case{form->Image28, &rotate, rotate.Image1}, Case{form->Image29, &information, information.Image1},
                          Case{nullptr, &information, information.Image1}}) {
        QWidget* shown = nullptr;
        bool samePixels = false, aCopy = false;
        WhenModalShown([&](QWidget* modal) {
            shown = modal;
            const TBitmap* inDialog = BitmapOf(c.view->Picture());
            samePixels = inDialog && inDialog->SamePixels(adjusted);
            aCopy = inDialog && inDialog != &Adjusted();
            if (modal)
                static_cast<QDialog*>(modal)->reject();
        });
        if (c.command)
            QTest::mouseClick(c.command, Qt::LeftButton);
        else
            QTest::mouseClick(form->Image1, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
        EXPECT_EQ(shown, c.dialog);
        EXPECT_TRUE(samePixels);
        EXPECT_TRUE(aCopy);
    }
    EXPECT_EQ(information.LabelNOM->text(), QStringLiteral("photo.png"));
    // Nothing comes back from the dialogs.
    EXPECT_TRUE(Adjusted().SamePixels(adjusted));
}

TEST_F(PrincipalTest, AboutShowsEvenWithoutAPictureAndHelpOpensTheIndex)
{
    TProposForm& propos = windows->propos;
    QWidget* shown = nullptr;
    WhenModalShown([&](QWidget* modal) {
        shown = modal;
        if (modal)
            static_cast<QDialog*>(modal)->reject();
    });
    QTest::mouseClick(form->Image24, Qt::LeftButton);
    EXPECT_EQ(shown, &propos);

    QSignalSpy help(form->HHComp1, &THHComp::HelpRequested);
    QTest::mouseClick(form->Image33, Qt::LeftButton);
    ASSERT_EQ(help.count(), 1);
    EXPECT_EQ(help[0][0].toInt(), int(THHComp::HH_DISPLAY_INDEX));
    EXPECT_EQ(help[0][1].toString(), QStringLiteral("Corvandel.chm"));
    form->HHComp1->CloseAll();
}

TEST_F(PrincipalTest, TheContactLinkLightsUpAndOpensTheMailProgram)
{
    QList<QUrl> opened;
    TAsUrlLabel::SetUrlOpener([&](const QUrl& url) {
        opened << url;
        return true;
    });
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(form->AsUrlLabel3->mapToGlobal(QPoint(5, 5))));
    QApplication::sendEvent(form->AsUrlLabel3, &enter);
    EXPECT_EQ(form->AsUrlLabel3->ShownFontColor(), QColor(255, 255, 128));
    QTest::mouseClick(form->AsUrlLabel3, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    TAsUrlLabel::SetUrlOpener(nullptr);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].scheme(), QStringLiteral("mailto"));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(form->AsUrlLabel3, &leave);
    EXPECT_EQ(form->AsUrlLabel3->ShownFontColor(), QColor(255, 255, 232));
}

TEST_F(PrincipalTest, TheFileDialogsAppearBesideTheMainWindow)
{
    Open(WritePicture("photo.png", SamplePicture()));
    // Real dialogs from here on, answered by the keyboard.
    form->OpenDialog1.Answerer = &PersonChoosesFiles();
    form->SaveDialog1.Answerer = &PersonChoosesFiles();
    form->move(60, 30);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    for (void (TPrincipalForm::*command)() : {&TPrincipalForm::Image8Click, &TPrincipalForm::Image23Click}) {
        QPoint at;
        WhenModalShown([&](QWidget* modal) {
            ASSERT_NE(modal, nullptr);
            at = modal->frameGeometry().topLeft();
            QTest::keyClick(modal, Qt::Key_Escape);
        });
        TPrincipalForm* target = form; // see RunCommand
        (target->*command)();
        EXPECT_EQ(at, form->frameGeometry().topLeft() + QPoint(51, 40));
    }
}

// --- The general error report -------------------------------------------------------------

TEST(GeneralErrorReport, ShowsTheErrorsTextWithAFullStop)
{
    struct Case {
        std::exception_ptr error;
        const char* expected;
    };
    const Case cases[] = {
        {std::make_exception_ptr(ECorvandelError(QStringLiteral("Image incorrecte"))), "Image incorrecte."},
        {std::make_exception_ptr(EInvalidGraphic(QStringLiteral("Déjà fini."))), "Déjà fini."},
        {std::make_exception_ptr(EFCreateError(QStringLiteral("Impossible de créer le fichier /x/y.jpg"))),
         "Impossible de créer le fichier /x/y.jpg."},
        {std::make_exception_ptr(std::bad_alloc()), "Mémoire insuffisante."},
        {std::make_exception_ptr(std::runtime_error("panne")), "panne."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorReportText(c.error), QString::fromUtf8(c.expected));
}

TEST(GeneralErrorReport, IsAStopBoxTitledWithTheApplicationTitleAndTheProgramGoesOn)
{
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    WhenModalShown([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = int(box->buttons().size());
        QTest::keyClick(box, Qt::Key_Return);
    });
    const bool handled = RunReported([]() -> bool { throw EClipboardError(QStringLiteral("Impossible d'ouvrir le Presse-papiers")); });
    EXPECT_FALSE(handled);
    EXPECT_EQ(title, QStringLiteral("CORVANDEL 1.2"));
    EXPECT_EQ(text, QStringLiteral("Impossible d'ouvrir le Presse-papiers."));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, 1);
    EXPECT_TRUE(RunReported([] { return true; }));
}

// --- Drag and drop --------------------------------------------------------------------------

namespace {
// Drags one local file over the window and drops it at pos; answers whether the drop was taken.
bool DropFile(QWidget* window, const QString& file, QPoint pos, TErrorReporter& reporter)
{
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(file)});
    QDragEnterEvent enter(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    QDragMoveEvent move(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &move);
    if (!move.isAccepted())
        return false;
    QDropEvent drop(QPointF(pos), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    RunReported(
        [&] {
            QCoreApplication::sendEvent(window, &drop);
            return true;
        },
        reporter);
    return drop.isAccepted();
}
} // namespace

TEST_F(PrincipalTest, AFileDroppedOnTheLeftSlotOpensAsTheOpenCommandWould)
{
    const QString path = WritePicture("glisse.png", SamplePicture());
    form->TrackBarLUMINOSITE->setPosition(60);
    form->TrackBarCOMPRESS->setPosition(35);
    const TBitmap other = SamplePicture();
    form->Image2->Picture().Assign(&other);

    // Outside the left slot (on the right slot) nothing is taken.
    EXPECT_FALSE(DropFile(form, path, form->Image2->geometry().center(), errors));
    EXPECT_TRUE(form->Image1->PictureOriginal().Empty());
    EXPECT_FALSE(form->Image2->Picture().Empty());

    EXPECT_TRUE(DropFile(form, path, form->Image1->geometry().center(), errors));
    EXPECT_TRUE(dialogs.empty()); // no open dialog
    EXPECT_EQ(form->CurrentFileName(), path);
    EXPECT_TRUE(Adjusted().SamePixels(TBitmap::FromQImage(QImage(path))));
    EXPECT_EQ(form->TrackBarLUMINOSITE->Position(), 0);
    EXPECT_EQ(form->LabelLUMINOSITE->text(), QStringLiteral("0"));
    EXPECT_EQ(form->TrackBarCOMPRESS->Position(), 35);
    EXPECT_TRUE(form->Image2->Picture().Empty());
    EXPECT_TRUE(reports.empty());

    // A file no reader accepts: the same clear error as the open command, slot left empty.
    form->Image2->Picture().Assign(&other);
    form->TrackBarCONTRASTE->setPosition(30);
    const QString bad = WriteBytes("faux.png", "pas une image");
    DropFile(form, bad, form->Image1->geometry().center(), errors);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].text.contains(QStringLiteral("faux.png"))) << reports[0].text.toStdString();
    EXPECT_TRUE(form->Image1->PictureOriginal().Empty());
    EXPECT_FALSE(form->Image2->Picture().Empty());
    EXPECT_EQ(form->TrackBarCONTRASTE->Position(), 30);
}
