#include "compare/Comparison.h"
#include "compare/ComparisonView.h"
#include "compare/PaneRender.h"
#include "support/TestSupport.h"
#include <QApplication>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <cmath>

namespace {

// Every pixel its own colour, so a pixel seen on screen names its place in the picture.
TBitmap Numbered(int w, int h)
{
    return MakeBitmap(w, h, [](int x, int y) { return std::uint32_t((x & 0xff) << 16 | (y & 0xff) << 8 | ((x >> 8) * 16 + (y >> 8))); });
}

// The same picture with every channel inverted: the partner of Numbered in a pair.
TBitmap Inverted(const TBitmap& b)
{
    return MakeBitmap(b.Width(), b.Height(), [&](int x, int y) { return ~PixelAt(b, x, y) & 0xffffffu; });
}

std::uint32_t Rgb(const QImage& image, int x, int y)
{
    return image.pixel(x, y) & 0xffffffu;
}

} // namespace

TEST(FrenchNumbers, BytesAreGroupedByThreeWithBlanks)
{
    const struct {
        long long bytes;
        const char* text;
    } cases[] = {
        {0, "0 octet"},           {1, "1 octet"},           {2, "2 octets"},
        {999, "999 octets"},      {1000, "1 000 octets"},   {1234567, "1 234 567 octets"},
        {18000000, "18 000 000 octets"}, {10000000000LL, "10 000 000 000 octets"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FrenchByteCount(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
    EXPECT_EQ(FrenchDecimal(6.875, 1), QStringLiteral("6,9"));
    EXPECT_EQ(FrenchDecimal(1234.5, 1), QStringLiteral("1 234,5"));
}

// --- Pane drawing -------------------------------------------------------------------------

namespace {
// Channel c (16 red, 8 green, 0 blue) of a pixel.
int Channel(std::uint32_t p, int c)
{
    return int(p >> c & 0xff);
}

std::uint32_t Mean4(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    std::uint32_t m = 0;
    for (int shift : {16, 8, 0})
        m |= std::uint32_t((Channel(a, shift) + Channel(b, shift) + Channel(c, shift) + Channel(d, shift) + 2) / 4) << shift;
    return m;
}

// What a device pixel of a pane must show, worked out from the picture alone: the level whose
// scale is in (1/2, 1] when reduced, its nearest pixel at a scale of 1 or more, else the mean
// of the 2 x 2 samples at the quarters of the device pixel.
std::uint32_t Expected(const TBitmap& picture, double scale, double ox, double oy, double dx, double dy)
{
    TBitmap level = picture;
    while (scale * 2 <= 1.0) {
        level = HalfSize(level);
        scale *= 2;
        ox /= 2;
        oy /= 2;
    }
    const double u = ox + (dx + 0.5) / scale, v = oy + (dy + 0.5) / scale;
    if (u < 0 || v < 0 || u >= level.Width() || v >= level.Height())
        return kPaneBackground & 0xffffffu;
    if (scale >= 1)
        return PixelAt(level, int(u), int(v));
    const auto at = [&](double q, double o, int size) { return std::clamp(int(std::floor(o + q / scale)), 0, size - 1); };
    const int x0 = at(dx + 0.25, ox, level.Width()), x1 = at(dx + 0.75, ox, level.Width());
    const int y0 = at(dy + 0.25, oy, level.Height()), y1 = at(dy + 0.75, oy, level.Height());
    return Mean4(PixelAt(level, x0, y0), PixelAt(level, x1, y0), PixelAt(level, x0, y1), PixelAt(level, x1, y1));
}
} // namespace

TEST(PaneRender, HalvingTakesTheMeanOfTwoByTwoAndCountsAnOddEdgeTwice)
{
    for (QSize size : {QSize(6, 4), QSize(7, 5), QSize(1, 3)}) {
        const TBitmap pic = Numbered(size.width(), size.height());
        const TBitmap half = HalfSize(pic);
        ASSERT_EQ(half.Width(), (size.width() + 1) / 2);
        ASSERT_EQ(half.Height(), (size.height() + 1) / 2);
        for (int y = 0; y < half.Height(); ++y)
            for (int x = 0; x < half.Width(); ++x) {
                const int x1 = std::min(2 * x + 1, size.width() - 1), y1 = std::min(2 * y + 1, size.height() - 1);
                EXPECT_EQ(PixelAt(half, x, y), Mean4(PixelAt(pic, 2 * x, 2 * y), PixelAt(pic, x1, 2 * y),
                                                     PixelAt(pic, 2 * x, y1), PixelAt(pic, x1, y1)))
                    << size.width() << "x" << size.height() << " at " << x << "," << y;
            }
    }
    // Levels go down to a few pixels; asking beyond the last gives the last.
    const TPixelLevels levels(Numbered(100, 40));
    EXPECT_EQ(levels.Level(0).Width(), 100);
    EXPECT_EQ(levels.Level(1).Width(), 50);
    EXPECT_EQ(levels.Level(3).Width(), 13);
    EXPECT_EQ(levels.Levels(), 4);
    EXPECT_EQ(&levels.Level(9), &levels.Level(3));
}

TEST(PaneRender, EachDevicePixelTakesItsPicturePixelOrTheMeanOfItsFootprint)
{
    const TBitmap pic = Numbered(40, 30);
    const TPixelLevels levels(pic);
    struct Case {
        double scale, originX, originY;
        QPoint offset;
    };
    const Case cases[] = {
        {1.0, 0, 0, {0, 0}},    {1.0, 5, 3, {2, 1}},   {2.0, 0, 0, {0, 0}},     {4.0, 10.25, 7.5, {3, 0}},
        {3.0, -2, -1, {0, 0}},  {1.0, 30, 25, {0, 0}}, {0.75, 1.5, 0, {0, 2}},  {0.5, 0, 0, {0, 0}},
        {0.5, 3, 1, {1, 0}},    {0.3, 2, 1, {0, 0}},   {0.25, 4, 0, {1, 1}},    {0.1, 0, 0, {0, 0}},
    };
    for (const Case& c : cases) {
        TPaneJob job;
        job.retouched = &levels;
        job.content = TPaneContent::Retouched;
        job.camera = {c.scale, c.originX, c.originY};
        QImage out(23, 17, QImage::Format_RGB32);
        RenderPane(job, c.offset, out);
        for (int j = 0; j < out.height(); ++j)
            for (int i = 0; i < out.width(); ++i)
                ASSERT_EQ(Rgb(out, i, j), Expected(pic, c.scale, c.originX, c.originY, c.offset.x() + i, c.offset.y() + j))
                    << "scale " << c.scale << " at " << i << "," << j;
    }
}

TEST(PaneRender, AtFourHundredPerCentEveryPixelIsAFourByFourBlock)
{
    const TPixelLevels levels(Numbered(16, 16));
    TPaneJob job;
    job.retouched = &levels;
    job.camera = {4.0, 0, 0};
    QImage out(64, 64, QImage::Format_RGB32);
    RenderPane(job, QPoint(0, 0), out);
    for (int j = 0; j < 64; ++j)
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(Rgb(out, i, j), PixelAt(levels.Full(), i / 4, j / 4)) << i << "," << j;
}

TEST(PaneRender, TheCurtainSplitsAtItsColumnAndTheDifferenceIsAmplified)
{
    const TBitmap a = Numbered(20, 10);
    const TBitmap b = MakeBitmap(20, 10, [&](int x, int y) {
        // Off by x in red and by y in blue, so the difference grows across the picture.
        const std::uint32_t p = PixelAt(a, x, y);
        const int r = std::min(255, int(p >> 16) + x), bl = std::max(0, int(p & 0xff) - y);
        return std::uint32_t(r) << 16 | (p & 0xff00) | std::uint32_t(bl);
    });
    const TPixelLevels la(a), lb(b), ld(DifferenceMap(a, b));
    TPaneJob job;
    job.retouched = &la;
    job.jpeg = &lb;
    job.difference = &ld;
    job.content = TPaneContent::Split;
    job.splitColumn = 7;
    QImage out(20, 10, QImage::Format_RGB32);
    RenderPane(job, QPoint(0, 0), out);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(Rgb(out, x, y), PixelAt(x < 7 ? a : b, x, y)) << x << "," << y;

    const auto largest = [&](int x, int y) {
        int d = 0;
        for (int shift : {16, 8, 0})
            d = std::max(d, std::abs(Channel(PixelAt(a, x, y), shift) - Channel(PixelAt(b, x, y), shift)));
        return d;
    };
    const auto grey = [](int v) { return std::uint32_t(v) << 16 | std::uint32_t(v) << 8 | std::uint32_t(v); };
    job.content = TPaneContent::Difference;
    for (int amp : {1, 8, 32}) {
        job.amplification = amp;
        job.camera = {1.0, 0, 0};
        RenderPane(job, QPoint(0, 0), out);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 20; ++x)
                ASSERT_EQ(Rgb(out, x, y), grey(std::min(255, largest(x, y) * amp))) << amp << " at " << x << "," << y;
        // At half size, the mean of the four differences, then amplified.
        job.camera = {0.5, 0, 0};
        RenderPane(job, QPoint(0, 0), out);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 10; ++x) {
                const int mean = (largest(2 * x, 2 * y) + largest(2 * x + 1, 2 * y) + largest(2 * x, 2 * y + 1)
                                  + largest(2 * x + 1, 2 * y + 1) + 2) / 4;
                ASSERT_EQ(Rgb(out, x, y), grey(std::min(255, mean * amp))) << amp << " at half size " << x << "," << y;
            }
    }
}

TEST(PaneRender, AMissingPictureLeavesTheBackground)
{
    const TPixelLevels a(Numbered(8, 8)), none;
    TPaneJob job;
    job.retouched = &a;
    job.jpeg = &none;
    job.difference = &none;
    QImage out(8, 8, QImage::Format_RGB32);
    for (TPaneContent content : {TPaneContent::Jpeg, TPaneContent::Difference}) {
        job.content = content;
        out.fill(Qt::red);
        RenderPane(job, QPoint(0, 0), out);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(out.pixel(x, y), kPaneBackground);
    }
}

// --- The view -----------------------------------------------------------------------------

class ComparisonViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        view.resize(606, 300);
        view.SetPictures(a, Inverted(a));
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    // The panes as drawn, and for every sampled point of the left pane, what both panes show
    // there must be the same picture pixel: the left one from the retouched picture, the
    // right one from the JPEG.
    void ExpectLocked(const char* step)
    {
        const QImage shot = view.grab().toImage();
        const QVector<QRect> panes = view.Panes();
        ASSERT_EQ(panes.size(), 2);
        ASSERT_EQ(panes[0].size(), panes[1].size());
        const QPoint across = panes[1].topLeft() - panes[0].topLeft();
        int checked = 0;
        for (int y = 40; y < panes[0].height(); y += 37)
            for (int x = 3; x < panes[0].width(); x += 29) {
                const QPoint p = panes[0].topLeft() + QPoint(x, y);
                const QPoint pixel = view.PicturePixelAt(p);
                ASSERT_EQ(view.PicturePixelAt(p + across), pixel) << step;
                if (pixel.x() < 0)
                    continue;
                // What each pane shows there, worked out from its own picture and the one camera.
                const TPaneCamera& c = view.Camera();
                ASSERT_EQ(Rgb(shot, p.x(), p.y()), Expected(view.Retouched(), c.scale, c.originX, c.originY, x, y)) << step;
                ASSERT_EQ(Rgb(shot, p.x() + across.x(), p.y()), Expected(view.Jpeg(), c.scale, c.originX, c.originY, x, y))
                    << step;
                if (c.scale >= 1)
                    ASSERT_EQ(Rgb(shot, p.x(), p.y()), PixelAt(view.Retouched(), pixel.x(), pixel.y())) << step;
                ++checked;
            }
        EXPECT_GT(checked, 10) << step;
    }

    void Wheel(QPoint at, int delta)
    {
        QWheelEvent e(QPointF(at), QPointF(view.mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view, &e);
    }

    TBitmap a = Numbered(900, 700);
    TComparisonView view;
};

TEST_F(ComparisonViewTest, StartsAtOneToOneOnTheCentreOfThePicture)
{
    EXPECT_EQ(view.Zoom(), 1.0);
    EXPECT_FALSE(view.Fitted());
    const QRect pane = view.Panes()[0];
    const QPoint centre = view.PicturePixelAt(pane.center());
    EXPECT_NEAR(centre.x(), 450, 2);
    EXPECT_NEAR(centre.y(), 350, 2);
    ExpectLocked("start");
}

TEST_F(ComparisonViewTest, ThePanesStayLockedWhateverMovesThem)
{
    const QRect left = view.Panes()[0], right = view.Panes()[1];
    // A wheel turn over the right pane zooms about the pixel under the mouse.
    const QPoint over = right.topLeft() + QPoint(100, 80);
    const QPoint before = view.PicturePixelAt(over);
    Wheel(over, 120);
    EXPECT_EQ(view.Zoom(), 2.0);
    EXPECT_LE(std::abs(view.PicturePixelAt(over).x() - before.x()), 1);
    EXPECT_LE(std::abs(view.PicturePixelAt(over).y() - before.y()), 1);
    ExpectLocked("wheel over the right pane");

    // A drag in the left pane moves both.
    const QPoint start = left.center();
    const QPoint was = view.PicturePixelAt(start);
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, start);
    QTest::mouseMove(&view, start + QPoint(-40, -30));
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, start + QPoint(-40, -30));
    EXPECT_EQ(view.PicturePixelAt(start), was + QPoint(20, 15)); // 40 x 30 screen pixels at 200 %
    ExpectLocked("drag in the left pane");

    // Keys: 400 %, a step to the right, fit.
    QTest::keyClick(&view, Qt::Key_4);
    EXPECT_EQ(view.Zoom(), 4.0);
    QTest::keyClick(&view, Qt::Key_Right);
    ExpectLocked("keys");
    QTest::keyClick(&view, Qt::Key_0);
    EXPECT_TRUE(view.Fitted());
    ExpectLocked("fit");
}

TEST_F(ComparisonViewTest, ZoomStepsKeysAndFit)
{
    const struct {
        Qt::Key key;
        double zoom;
    } keys[] = {{Qt::Key_2, 2.0}, {Qt::Key_Plus, 3.0}, {Qt::Key_Plus, 4.0}, {Qt::Key_Minus, 3.0},
                {Qt::Key_1, 1.0}, {Qt::Key_Minus, 2.0 / 3}, {Qt::Key_4, 4.0}, {Qt::Key_Equal, 6.0}};
    for (const auto& k : keys) {
        QTest::keyClick(&view, k.key);
        EXPECT_DOUBLE_EQ(view.Zoom(), k.zoom) << k.key;
    }

    // Fit: the whole picture in the pane, from its left side to its right one (the picture is
    // the wider), above and below the background; it stays fitted as the window grows.
    view.Fit();
    const QRect pane = view.Panes()[0];
    EXPECT_DOUBLE_EQ(view.Zoom(), std::min(pane.width() / 900.0, pane.height() / 700.0));
    const int middle = pane.center().y();
    EXPECT_LE(view.PicturePixelAt(QPoint(pane.left(), middle)).x(), 2);
    EXPECT_GE(view.PicturePixelAt(QPoint(pane.right(), middle)).x(), 897);
    EXPECT_EQ(view.PicturePixelAt(QPoint(pane.center().x(), pane.top())), QPoint(-1, -1));
    EXPECT_EQ(view.PicturePixelAt(QPoint(pane.center().x(), pane.bottom())), QPoint(-1, -1));
    view.resize(1000, 700);
    EXPECT_TRUE(view.Fitted());
    EXPECT_DOUBLE_EQ(view.Zoom(), std::min(view.Panes()[0].width() / 900.0, 700 / 700.0));

    // Zooming out stops at the fitted size; in, at 3200 %.
    for (int i = 0; i < 10; ++i)
        view.ZoomOut();
    EXPECT_DOUBLE_EQ(view.Zoom(), std::min(view.Panes()[0].width() / 900.0, 1.0));
    for (int i = 0; i < 40; ++i)
        view.ZoomIn();
    EXPECT_EQ(view.Zoom(), 32.0);
}

TEST_F(ComparisonViewTest, PanningStopsAtThePictureEdges)
{
    view.SetZoom(1.0);
    const QRect pane = view.Panes()[0];
    view.PanBy(QPointF(5000, 5000));
    EXPECT_EQ(view.PicturePixelAt(pane.topLeft()), QPoint(0, 0));
    view.PanBy(QPointF(-5000, -5000));
    EXPECT_EQ(view.PicturePixelAt(pane.bottomRight()), QPoint(899, 699));
    // A picture smaller than the pane sits in its middle and does not move.
    view.SetPictures(Numbered(50, 40), Numbered(50, 40));
    const QPoint middle = view.PicturePixelAt(pane.center());
    view.PanBy(QPointF(100, 100));
    EXPECT_EQ(view.PicturePixelAt(pane.center()), middle);
    EXPECT_NEAR(middle.x(), 25, 1);
    EXPECT_NEAR(middle.y(), 20, 1);
}

TEST_F(ComparisonViewTest, TheCurtainsDividerIsDraggedAndTheRestPans)
{
    view.SetMode(TComparisonView::Mode::Split);
    ASSERT_EQ(view.Panes().size(), 1);
    EXPECT_EQ(view.DividerX(), view.width() / 2);
    const QPoint somewhere(100, 150);
    const QPoint shown = view.PicturePixelAt(somewhere);

    // Grabbing the divider moves it, not the picture.
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(view.DividerX() + 2, 150));
    QTest::mouseMove(&view, QPoint(150, 150));
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(150, 150));
    EXPECT_NEAR(view.DividerX(), 150, 1);
    EXPECT_EQ(view.PicturePixelAt(somewhere), shown);

    // Left of it the retouched picture, right of it the JPEG, of the same place.
    const QImage shot = view.grab().toImage();
    for (int x : {20, 140, 160, 500}) {
        const QPoint p(x, 200);
        const QPoint pixel = view.PicturePixelAt(p);
        const TBitmap& from = x < view.DividerX() ? view.Retouched() : view.Jpeg();
        EXPECT_EQ(Rgb(shot, x, 200), PixelAt(from, pixel.x(), pixel.y())) << x;
    }

    // Elsewhere a drag pans.
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(400, 150));
    QTest::mouseMove(&view, QPoint(380, 150));
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(380, 150));
    EXPECT_EQ(view.PicturePixelAt(somewhere), shown + QPoint(20, 0));
    EXPECT_NEAR(view.DividerX(), 150, 1);
}

TEST_F(ComparisonViewTest, ChangingTheModeKeepsThePlaceAndANewJpegKeepsTheZoom)
{
    view.SetZoom(4.0);
    const QPoint centre = view.PicturePixelAt(view.Panes()[0].center());
    view.SetMode(TComparisonView::Mode::Difference);
    EXPECT_EQ(view.Zoom(), 4.0);
    EXPECT_LE((view.PicturePixelAt(view.Panes()[0].center()) - centre).manhattanLength(), 2);
    // The largest channel difference, amplified, in grey.
    const QImage shot = view.grab().toImage();
    for (QPoint p : {QPoint(300, 200), QPoint(40, 250), QPoint(590, 120)}) {
        const QPoint pixel = view.PicturePixelAt(p);
        const std::uint32_t x = PixelAt(view.Retouched(), pixel.x(), pixel.y());
        const std::uint32_t y = PixelAt(view.Jpeg(), pixel.x(), pixel.y());
        int d = 0;
        for (int shift : {16, 8, 0})
            d = std::max(d, std::abs(int(x >> shift & 0xff) - int(y >> shift & 0xff)));
        const std::uint32_t g = std::uint32_t(std::min(255, 8 * d));
        EXPECT_EQ(Rgb(shot, p.x(), p.y()), g << 16 | g << 8 | g) << p.x();
    }

    // Another JPEG of the same picture: the same place at the same zoom.
    const QPoint before = view.PicturePixelAt(QPoint(300, 200));
    view.SetPictures(a, a);
    EXPECT_EQ(view.Zoom(), 4.0);
    EXPECT_EQ(view.PicturePixelAt(QPoint(300, 200)), before);
    EXPECT_EQ(Rgb(view.grab().toImage(), 300, 200), 0u); // no difference: black
    // Another picture: back to 100 %.
    view.SetPictures(Numbered(300, 200), Numbered(300, 200));
    EXPECT_EQ(view.Zoom(), 1.0);
}
