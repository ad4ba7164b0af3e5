#include "controls/ExTrackBar.h"
#include "controls/SliderPanel.h"
#include "controls/WindowPlacement.h"
#include "graphics/Bitmap.h"
#include "graphics/JPEGImage.h"
#include "support/TestSupport.h"
#include <QApplication>
#include <QFrame>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

TEST(CenterOnScreen, PutsTheOuterFrameInTheMiddleOfTheAvailableArea)
{
    // Odd sizes: the halves are truncated, as the windows were placed before.
    for (const QSize size : {QSize(301, 201), QSize(684, 452), QSize(770, 568)}) {
        QWidget window;
        window.setFixedSize(size);
        window.move(0, 0);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        CenterOnScreen(&window);
        ASSERT_NE(window.screen(), nullptr);
        const QRect area = window.screen()->availableGeometry();
        const QRect outer = window.frameGeometry();
        EXPECT_EQ(outer.left(), area.left() + (area.width() - outer.width()) / 2) << size.width();
        EXPECT_EQ(outer.top(), area.top() + (area.height() - outer.height()) / 2) << size.height();
    }
}

TEST(SliderPanel, HoldsFocusAndItsSlidersAreSetUpAlikeAndIgnoreTheWheel)
{
    QWidget window;
    window.resize(400, 100);
    QFrame* panel = MakeSliderPanel(&window, QRect(-3, 10, 390, 73));
    EXPECT_EQ(panel->objectName(), QStringLiteral("Panel1"));
    EXPECT_EQ(panel->geometry(), QRect(-3, 10, 390, 73));
    EXPECT_EQ(panel->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(panel->palette().color(QPalette::Window), QPalette().color(QPalette::Button));

    int left = 8;
    for (const TPanelSliderRange range : {TPanelSliderRange{0, 100, 80, 10, 10}, TPanelSliderRange{-255, 255, 0, 51, 255},
                                          TPanelSliderRange{0, 255, 255, 15, 255}}) {
        TExTrackBar* bar = MakePanelSlider(panel, QStringLiteral("TrackBar%1").arg(left), QRect(left, 20, 120, 41), range);
        EXPECT_EQ(bar->parentWidget(), panel);
        EXPECT_EQ(bar->objectName(), QStringLiteral("TrackBar%1").arg(left));
        EXPECT_EQ(bar->geometry(), QRect(left, 20, 120, 41));
        EXPECT_EQ(bar->Min(), range.min);
        EXPECT_EQ(bar->Max(), range.max);
        EXPECT_EQ(bar->Position(), range.position);
        EXPECT_EQ(bar->Frequency(), range.frequency);
        EXPECT_EQ(bar->LabelsInterval(), range.labelsInterval);
        EXPECT_EQ(bar->LineSize(), 10);
        EXPECT_EQ(bar->TickMarks(), tmBottomRight);
        EXPECT_EQ(bar->Color(), QPalette().color(QPalette::Button));
        EXPECT_EQ(bar->palette().color(QPalette::WindowText), QColor(Qt::black));

        const QPoint at(10, 10);
        QWheelEvent wheel(QPointF(at), QPointF(bar->mapToGlobal(at)), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(bar, &wheel);
        EXPECT_EQ(bar->Position(), range.position) << "the wheel does not move it";
        left += 125;
    }
}

TEST(EncodedJpegOf, IsTheColourJpegOfTheDrawnGraphicAtTheQuality)
{
    const TBitmap picture = MakeBitmap(13, 9, [](int x, int y) {
        return std::uint32_t((x * 19) & 255) << 16 | std::uint32_t((y * 27) & 255) << 8 | std::uint32_t((x * y * 7) & 255);
    });
    for (int quality : {1, 40, 80, 100}) {
        auto jpeg = EncodedJpegOf(picture, std::uint8_t(quality));
        EXPECT_EQ(jpeg->CompressionQuality(), quality);
        EXPECT_FALSE(jpeg->Grayscale());
        EXPECT_TRUE(jpeg->Pixels().SamePixels(picture)) << "the kept pixels are the graphic's, not the decoded JPEG";
        EXPECT_EQ(jpeg->Data(), EncodeJpeg(picture, quality)) << quality;
    }
    // 0 acts as 1; a JPEG graphic is drawn from its kept pixels, not re-decoded.
    EXPECT_EQ(EncodedJpegOf(picture, 0)->Data(), EncodeJpeg(picture, 1));
    const auto first = EncodedJpegOf(picture, 30);
    const auto again = EncodedJpegOf(*first, 90);
    EXPECT_TRUE(again->Pixels().SamePixels(picture));
}
