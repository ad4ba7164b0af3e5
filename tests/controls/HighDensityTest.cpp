#include "app/Windows.h"
#include "controls/CommandImage.h"
#include "controls/ImageColorizer.h"
#include "graphics/Picture.h"
#include "support/Answerers.h"
#include "support/TestSupport.h"
#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>
#include <memory>

// The checks run in a child process of this test program started with QT_SCALE_FACTOR=2,
// since the screen's density is fixed when the application starts.
namespace {
bool InChild()
{
    return qEnvironmentVariable("CORVANDEL_HIGH_DENSITY_CHILD") == QLatin1String("1");
}

TEST(HighDensity, WindowsAtScaleFactorTwo)
{
    if (InChild())
        GTEST_SKIP() << "this is the child";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    env.insert(QStringLiteral("CORVANDEL_HIGH_DENSITY_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=HighDensityChild.*")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 2 tests"))) << output.toStdString();
}

class HighDensityChild : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!InChild())
            GTEST_SKIP() << "runs only in the child with QT_SCALE_FACTOR=2";
        ASSERT_EQ(qGuiApp->devicePixelRatio(), 2.0);
        windows = std::make_unique<TStartupWindows>(messages, files, 96);
    }
    TestMessageAnswers messages;
    TestFileAnswers files;
    std::unique_ptr<TStartupWindows> windows;
};

TEST_F(HighDensityChild, LayoutStaysInLogicalPixelsAndIconsHaveDevicePixels)
{
    TPrincipalForm& form = windows->principal;
    form.show();
    EXPECT_EQ(form.size(), QSize(TPrincipalForm::kClientWidth, TPrincipalForm::kClientHeight));
    EXPECT_EQ(form.Image1->geometry(), QRect(40, 16, 321, 321));
    EXPECT_EQ(form.Image8->geometry(), QRect(369, 26, 32, 32));
    for (TCommandImage* image : form.findChildren<TCommandImage*>()) {
        SCOPED_TRACE(image->objectName().toStdString());
        EXPECT_EQ(image->Picture().devicePixelRatio(), 2.0);
        EXPECT_EQ(image->Picture().deviceIndependentSize().toSize(), image->size());
    }
}

// Columns two source pixels wide, alternately dark and light: at the device's resolution
// each device pixel is one column pair, so neighbours differ; a doubled 1x rendering would
// average four columns into one grey and repeat it.
TEST_F(HighDensityChild, SlotPicturesAreDrawnAtTheDeviceResolution)
{
    TPrincipalForm& form = windows->principal;
    form.show();
    const int w = 321 * 2 * 2, h = 214 * 2 * 2;
    form.Image1->PictureOriginal().SetGraphic(std::make_unique<TBitmap>(
        MakeBitmap(w, h, [](int x, int) { return (x / 2) % 2 ? 0xF0F0F0u : 0x101010u; })));
    const QImage shown = form.Image1->grab().toImage();
    ASSERT_EQ(shown.devicePixelRatio(), 2.0);
    ASSERT_EQ(shown.width(), 642);
    const int y = shown.height() / 2;
    int alternations = 0;
    for (int x = 1; x < shown.width(); ++x)
        if (std::abs(qGray(shown.pixel(x, y)) - qGray(shown.pixel(x - 1, y))) > 150)
            ++alternations;
    EXPECT_GT(alternations, 600);
}
} // namespace
