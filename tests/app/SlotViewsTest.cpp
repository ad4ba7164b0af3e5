// After Convert the two slots of the main window show the same pixels the same way: what a user
// compares on screen differs only by what the compression does, and that is not shown there.
#include "app/Principal.h"
#include "app/Windows.h"
#include "support/Answerers.h"
#include "controls/ExTrackBar.h"
#include "controls/ImageAdapter.h"
#include "controls/ImageColorizer.h"
#include "graphics/Bitmap.h"
#include "graphics/JPEGImage.h"
#include "support/TestSupport.h"
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

// A photo-like picture: ramps with noise, and hard-edged blocks that nearest sampling and
// averaging render very differently.
TBitmap Detailed(int w, int h)
{
    std::uint32_t state = 99;
    return MakeBitmap(w, h, [&](int x, int y) {
        state = state * 1664525u + 1013904223u;
        const int noise = int((state >> 24) & 31);
        const bool block = ((x / 3) + (y / 2)) % 2 == 0;
        const int r = (x * 255 / w + noise) & 255, g = block ? 250 : 5, b = (y * 255 / h) & 255;
        return std::uint32_t(r << 16 | g << 8 | b);
    });
}

struct Case {
    const char* name;
    int w, h;
    bool stretch;
};

class SlotViews : public ::testing::TestWithParam<Case> {};

TEST_P(SlotViews, BothSlotsShowTheSamePixelsAfterConvert)
{
    const Case& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("photo.png"));
    ASSERT_TRUE(Detailed(c.w, c.h).AsQImage().save(path));

    TestMessageAnswers messages;
    TestFileAnswers files;
    TStartupWindows windows(messages, files, 96);
    TPrincipalForm& form = windows.principal;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.Image1->setStretch(c.stretch);
    form.Image2->setStretch(c.stretch);
    form.OpenPictureFile(path);
    form.TrackBarCOMPRESS->setPosition(5); // a strong compression: it must not show
    form.Image20Click();
    ASSERT_NE(dynamic_cast<const TJPEGImage*>(form.Image2->Picture().Graphic()), nullptr);
    ASSERT_EQ(form.Image1->geometry().size(), form.Image2->geometry().size());
    ASSERT_EQ(form.Image1->DestinationRect(), form.Image2->DestinationRect());

    const QImage left = form.grab(form.Image1->geometry()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage right = form.grab(form.Image2->geometry()).toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(left.size(), right.size());
    int differing = 0, worst = 0;
    for (int y = 0; y < left.height(); ++y)
        for (int x = 0; x < left.width(); ++x) {
            const QRgb a = left.pixel(x, y), b = right.pixel(x, y);
            const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                    std::abs(qBlue(a) - qBlue(b))});
            differing += d != 0;
            worst = std::max(worst, d);
        }
    EXPECT_EQ(differing, 0) << "worst difference " << worst << " levels";

    // The picture is really there: the slot is not just background.
    const QRect shown = form.Image1->DestinationRect().ToQRect() & QRect(QPoint(0, 0), left.size());
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_NE(left.pixel(shown.center()), form.palette().window().color().rgb());
}

INSTANTIATE_TEST_SUITE_P(Main, SlotViews,
                         ::testing::Values(Case{"LargePhoto", 1000, 700, false}, Case{"SharpEdges", 640, 480, false},
                                           Case{"TallLarger", 500, 900, false}, Case{"SmallStretched", 200, 150, true},
                                           Case{"WideStretched", 400, 100, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
