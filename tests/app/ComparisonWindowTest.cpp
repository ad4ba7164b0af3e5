#include "app/Informations.h"
#include "app/Principal.h"
#include "app/Windows.h"
#include "compare/Comparison.h"
#include "compare/ComparisonView.h"
#include "controls/ExTrackBar.h"
#include "controls/FileDialogs.h"
#include "controls/ImageAdapter.h"
#include "controls/ImageColorizer.h"
#include "graphics/JPEGImage.h"
#include "graphics/formats/Readers.h"
#include "support/Answerers.h"
#include "support/TestSupport.h"
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

// A picture with detail everywhere, so that every quality gives its own JPEG.
TBitmap Detailed(int w = 320, int h = 200)
{
    return MakeBitmap(w, h, [](int x, int y) {
        const int r = (x * 7 + y * 3) & 0xff, g = (x * x / 5 + y) & 0xff, b = ((x ^ y) * 5) & 0xff;
        return std::uint32_t(r << 16 | g << 8 | b);
    });
}

TBitmap Decode(const QByteArray& data)
{
    const std::unique_ptr<TGraphic> read = ReadJpeg(data);
    const auto* bitmap = dynamic_cast<const TBitmap*>(read.get());
    return bitmap ? *bitmap : TBitmap();
}

class ComparisonWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        windows = std::make_unique<TStartupWindows>(messages, files, 96);
        form = &windows->principal;
        comparison = &windows->comparison;
        files.answer = [this](QFileDialog&) { return chooseFile; };
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
        picture = dir.filePath(QStringLiteral("photo.png"));
        ASSERT_TRUE(Detailed().AsQImage().save(picture));
    }

    void TearDown() override { windows.reset(); }

    void DoubleClickRight() { QTest::mouseDClick(form->Image2, Qt::LeftButton, Qt::NoModifier, QPoint(160, 160)); }

    // The JPEG in the right slot.
    TJPEGImage* RightJpeg() const { return dynamic_cast<TJPEGImage*>(form->Image2->Picture().Graphic()); }

    TestMessageAnswers messages;
    TestFileAnswers files;
    std::unique_ptr<TStartupWindows> windows;
    TPrincipalForm* form = nullptr;
    TComparisonForm* comparison = nullptr;
    QTemporaryDir dir;
    QString picture;
    QString chooseFile;
};

} // namespace

TEST_F(ComparisonWindowTest, ADoubleClickOnTheRightSlotOpensItOnlyWhenBothSlotsHoldAPicture)
{
    struct Case {
        const char* what;
        std::function<void()> arrange;
        bool leftFull, rightFull;
    };
    const Case cases[] = {
        {"both slots empty", [] {}, false, false},
        {"only the left slot", [&] { form->OpenPictureFile(picture); }, true, false},
        {"only the right slot",
         [&] {
             QGuiApplication::clipboard()->setImage(Detailed().AsQImage().copy()); // the view would outlive its bitmap
             form->Image10Click();
         },
         false, true},
        {"left and its JPEG", [&] { form->OpenPictureFile(picture); form->Image20Click(); }, true, true},
        {"left and a recovered copy", [&] { form->OpenPictureFile(picture); form->Image26Click(); }, true, true},
    };
    for (const Case& c : cases) {
        form->Image6Click();
        form->Image17Click();
        comparison->hide();
        c.arrange();
        ASSERT_EQ(!form->Image1->PictureAdjusted().Empty(), c.leftFull) << c.what;
        ASSERT_EQ(!form->Image2->Picture().Empty(), c.rightFull) << c.what;
        const bool opens = c.leftFull && c.rightFull;
        DoubleClickRight();
        EXPECT_EQ(comparison->isVisible(), opens) << c.what;
        // The keyboard shortcut follows the same rule.
        comparison->hide();
        form->activateWindow();
        QTest::keyClick(form, TPrincipalForm::kComparisonKey);
        EXPECT_EQ(comparison->isVisible(), opens) << c.what << " (key)";
    }
    EXPECT_EQ(comparison->windowTitle(), QStringLiteral(" Comparaison "));
    EXPECT_FALSE(comparison->isModal());
    EXPECT_EQ(comparison->parentWidget(), nullptr); // a window of its own on the desktop
    EXPECT_NE(comparison->minimumSize(), comparison->maximumSize());
}

TEST_F(ComparisonWindowTest, AClickOnTheLeftSlotStillOpensTheInformationDialog)
{
    TInformationForm& information = windows->information;
    form->OpenPictureFile(picture);
    form->Image20Click();
    QWidget* shown = nullptr;
    WhenModalShown([&](QWidget* modal) {
        shown = modal;
        if (modal)
            static_cast<QDialog*>(modal)->reject();
    });
    QTest::mouseClick(form->Image1, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    EXPECT_EQ(shown, &information);
    EXPECT_FALSE(comparison->isVisible());
}

TEST_F(ComparisonWindowTest, TheSizeShownIsTheByteCountOfTheFileTheSaveCommandWrites)
{
    form->OpenPictureFile(picture);
    form->TrackBarCOMPRESS->setPosition(37);
    form->Image20Click();
    DoubleClickRight();
    ASSERT_TRUE(comparison->isVisible());

    chooseFile = dir.filePath(QStringLiteral("photo.jpg"));
    form->Image23Click();
    const qint64 written = QFileInfo(chooseFile).size();
    ASSERT_GT(written, 0);
    EXPECT_EQ(comparison->JpegBytes(), written);
    EXPECT_EQ(comparison->SizeLabel()->text(), QStringLiteral("Taille du JPEG : ") + FrenchByteCount(written));
    EXPECT_EQ(comparison->QualityLabel()->text(), QStringLiteral("Qualité : 37 %"));
    EXPECT_EQ(comparison->DimensionsLabel()->text(), QStringLiteral("Image : 320 × 200 pixels"));
    const long long raw = 320LL * 200 * 3;
    EXPECT_TRUE(comparison->RatioLabel()->text().contains(FrenchByteCount(raw))) << comparison->RatioLabel()->text().toStdString();
    EXPECT_TRUE(comparison->RatioLabel()->text().contains(FrenchDecimal(100.0 * written / raw, 1) + QStringLiteral(" %")))
        << comparison->RatioLabel()->text().toStdString();

    // The JPEG side is the file as a decoder reads it; the other side the pixels it was made from.
    QFile file(chooseFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(comparison->View()->Jpeg().SamePixels(Decode(file.readAll())));
    EXPECT_TRUE(comparison->View()->Retouched().SamePixels(*form->Image1->PictureAdjusted().AsBitmap()));
    EXPECT_FALSE(comparison->View()->Jpeg().SamePixels(comparison->View()->Retouched()));
}

TEST_F(ComparisonWindowTest, ASliderChangeThenConvertUpdatesIt)
{
    form->OpenPictureFile(picture);
    form->Image20Click();
    form->ShowComparison();
    ASSERT_TRUE(comparison->isVisible());
    const long long at80 = comparison->JpegBytes();
    EXPECT_EQ(comparison->QualityLabel()->text(), QStringLiteral("Qualité : 80 %"));
    EXPECT_TRUE(comparison->NoteLabel()->text().isEmpty());
    comparison->View()->SetZoom(4.0);
    EXPECT_EQ(comparison->ZoomLabel()->text(), QStringLiteral("Zoom : 400 %"));

    // Moving a slider alone changes nothing but says so.
    form->TrackBarCOMPRESS->setPosition(10);
    EXPECT_EQ(comparison->JpegBytes(), at80);
    EXPECT_FALSE(comparison->NoteLabel()->text().isEmpty());

    form->Image20Click();
    EXPECT_LT(comparison->JpegBytes(), at80);
    EXPECT_EQ(comparison->JpegBytes(), RightJpeg()->Data().size());
    EXPECT_EQ(comparison->QualityLabel()->text(), QStringLiteral("Qualité : 10 %"));
    EXPECT_EQ(comparison->SizeLabel()->text(), QStringLiteral("Taille du JPEG : ") + FrenchByteCount(comparison->JpegBytes()));
    EXPECT_TRUE(comparison->NoteLabel()->text().isEmpty());
    EXPECT_TRUE(comparison->View()->Jpeg().SamePixels(Decode(RightJpeg()->Data())));
    EXPECT_EQ(comparison->View()->Zoom(), 4.0) << "a new JPEG of the same picture keeps the zoom";

    // A tone slider and Convert: the retouched side follows too.
    form->TrackBarLUMINOSITE->setPosition(120);
    EXPECT_FALSE(comparison->NoteLabel()->text().isEmpty());
    form->Image20Click();
    EXPECT_TRUE(comparison->View()->Retouched().SamePixels(*form->Image1->PictureAdjusted().AsBitmap()));
    EXPECT_TRUE(comparison->NoteLabel()->text().isEmpty());

    // Quality 0 is coded as 1, and the window says so.
    form->TrackBarCOMPRESS->setPosition(0);
    form->Image20Click();
    EXPECT_EQ(comparison->QualityLabel()->text(), QStringLiteral("Qualité : 0 % (codée comme 1 %)"));

    // Erasing the right slot leaves nothing to weigh.
    form->Image17Click();
    EXPECT_EQ(comparison->JpegBytes(), -1);
    EXPECT_TRUE(comparison->View()->Jpeg().Empty());
}

TEST_F(ComparisonWindowTest, EscapeTheCloseButtonAndTheMainWindowCloseIt)
{
    form->OpenPictureFile(picture);
    form->Image20Click();

    form->ShowComparison();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(comparison));
    QTest::keyClick(comparison->View(), Qt::Key_Escape);
    EXPECT_FALSE(comparison->isVisible());

    form->ShowComparison();
    comparison->close(); // what the close button asks for
    EXPECT_FALSE(comparison->isVisible());

    form->ShowComparison();
    ASSERT_TRUE(comparison->isVisible());
    form->close();
    EXPECT_FALSE(comparison->isVisible());
}

TEST_F(ComparisonWindowTest, ItsPlaceSizeAndModeAreRememberedForTheNextSession)
{
    form->OpenPictureFile(picture);
    form->Image20Click();
    form->ShowComparison();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(comparison));
    comparison->setGeometry(QRect(70, 60, 900, 640));
    comparison->ModeBox()->setCurrentIndex(2);
    QApplication::processEvents();
    const QRect placed = comparison->geometry();
    comparison->close();

    TComparisonForm next;
    EXPECT_EQ(next.geometry().size(), placed.size());
    EXPECT_EQ(next.geometry().topLeft(), placed.topLeft());
    EXPECT_EQ(next.ModeBox()->currentIndex(), 2);
    EXPECT_EQ(next.View()->ViewMode(), TComparisonView::Mode::Difference);
    next.ModeBox()->setCurrentIndex(0);
    next.show();
    next.close();
}
