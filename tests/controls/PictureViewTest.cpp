#include "controls/ImageAdapter.h"
#include "controls/PictureView.h"
#include "graphics/Bitmap.h"
#include "graphics/JPEGImage.h"
#include "support/TestSupport.h"
#include <QPainter>
#include <gtest/gtest.h>

namespace {
struct GeometryCase {
    const char* name;
    ViewGeometry g;
    int pw, ph, cw, ch;
    TRect expected;
};

ViewGeometry Geo(bool center, bool proportional, bool stretch, int zx = 100, int zy = 100)
{
    return ViewGeometry{center, proportional, stretch, zx, zy};
}
} // namespace

class DestinationRectCases : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(DestinationRectCases, GivesTheDocumentedRectangle)
{
    const auto& c = GetParam();
    EXPECT_EQ(DestinationRect(c.g, c.pw, c.ph, c.cw, c.ch), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    View, DestinationRectCases,
    ::testing::Values(
        GeometryCase{"empty_centred", Geo(true, true, false), 0, 0, 321, 321, {160, 160, 160, 160}},
        GeometryCase{"wide_fitted", Geo(true, true, false), 1000, 500, 321, 321, {0, 80, 321, 240}},
        GeometryCase{"tall_fitted", Geo(true, true, false), 500, 1000, 321, 321, {80, 0, 240, 321}},
        GeometryCase{"photo_in_297", Geo(true, true, false), 640, 480, 297, 297, {0, 37, 297, 259}},
        GeometryCase{"zoom150_small", Geo(true, true, false, 150, 150), 200, 100, 321, 321, {10, 85, 310, 235}},
        GeometryCase{"zoom150_from_natural_size", Geo(true, true, false, 150, 150), 1000, 500, 321, 321, {-250, -45, 571, 365}},
        GeometryCase{"proportional_alone_has_no_effect", Geo(false, true, false), 400, 300, 321, 321, {0, 0, 400, 300}},
        GeometryCase{"stretch_whole_client", Geo(false, false, true), 10, 20, 321, 100, {0, 0, 321, 100}},
        GeometryCase{"small_not_enlarged", Geo(true, true, false), 100, 50, 321, 321, {110, 135, 210, 185}},
        GeometryCase{"zoom0_inverts_fitted", Geo(true, true, false, 0, 0), 1000, 500, 321, 321, {500, 330, -179, -10}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PictureView, ZoomSettersFollowZoomEvenAndSkipUnchangedValues)
{
    TImageAdapter view;
    const int before = view.ScheduledRepaints();
    view.setZoomX(100);
    EXPECT_EQ(view.ScheduledRepaints(), before);

    view.setZoomEven(false);
    view.setZoomX(150);
    view.setZoomY(80);
    EXPECT_EQ(view.ZoomX(), 150);
    EXPECT_EQ(view.ZoomY(), 80);
    view.setZoomEven(true);
    EXPECT_EQ(view.ZoomY(), 150);
    view.setZoomY(80);
    EXPECT_EQ(view.ZoomX(), 80);
}

TEST(PictureView, OpaqueOnlyWhenStretchedWithoutProportionalAndOpaquePicture)
{
    TImageAdapter view;
    TBitmap bmp(10, 10);
    view.Picture().Assign(&bmp);
    EXPECT_FALSE(view.Opaque());
    view.setProportional(false);
    view.setStretch(true);
    view.setZoomX(50); // zoom is not considered
    EXPECT_TRUE(view.Opaque());
    view.setTransparent(true);
    EXPECT_FALSE(view.Opaque());
    view.Picture().Clear();
    EXPECT_FALSE(view.Opaque());
}

TEST(PictureView, AdapterStartsCentredAndProportionalAt105)
{
    TImageAdapter view;
    EXPECT_TRUE(view.Center());
    EXPECT_TRUE(view.Proportional());
    EXPECT_FALSE(view.Stretch());
    EXPECT_EQ(view.size(), QSize(105, 105));
}

TEST(PictureView, PaintsAReducedLargePictureInsideItsRectangleOnly)
{
    TImageAdapter view;
    view.resize(321, 321);
    QPalette pal = view.palette();
    pal.setColor(QPalette::Window, QColor(1, 2, 3));
    view.setPalette(pal);
    view.setAutoFillBackground(true);
    TBitmap bmp(1000, 500);
    for (int y = 0; y < 500; ++y)
        for (int x = 0; x < 1000; ++x) {
            std::uint8_t* p = bmp.ScanLine(y) + 3 * x;
            p[0] = x < 500 ? 0 : 255; // blue
            p[1] = 0;
            p[2] = x < 500 ? 255 : 0; // red
        }
    view.Picture().Assign(&bmp);
    const QImage shot = view.grab().toImage();
    EXPECT_EQ(shot.pixel(80, 160) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(shot.pixel(240, 160) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(shot.pixel(160, 79) & 0xFFFFFF, 0x010203u);  // above (0, 80, 321, 240)
    EXPECT_EQ(shot.pixel(100, 239) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(shot.pixel(100, 240) & 0xFFFFFF, 0x010203u); // below
}

namespace {
TBitmap Speckled(int w, int h)
{
    TBitmap bmp(w, h);
    std::uint32_t state = 7;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            std::uint8_t* p = bmp.ScanLine(y) + 3 * x;
            p[0] = std::uint8_t(state >> 24);
            p[1] = ((x / 3 + y / 2) % 2) ? 250 : 5;
            p[2] = std::uint8_t(x * 255 / w);
        }
    return bmp;
}

struct DrawCase {
    const char* name;
    int pw, ph;
    bool stretch;
    int zoom;
};
} // namespace

class OneDrawingPath : public ::testing::TestWithParam<DrawCase> {};

// A bitmap, a JPEG picture made from it and the same pixels in 32 bits look the same in a
// view, and what the view shows of a reduced picture is the reduction of the whole target
// rectangle cut at the control's edges.
TEST_P(OneDrawingPath, EveryGraphicHoldingTheseBitsLooksTheSame)
{
    const DrawCase& c = GetParam();
    const TBitmap bmp = Speckled(c.pw, c.ph);
    TJPEGImage jpeg;
    jpeg.Assign(bmp);
    jpeg.SetCompressionQuality(1);
    jpeg.Compress();
    TBitmap wide = bmp;
    wide.SetPixelFormat(TPixelFormat::pf32bit);

    auto shoot = [&](const TGraphic& g) {
        TImageAdapter view;
        view.resize(321, 321);
        view.setStretch(c.stretch);
        view.setZoomX(c.zoom);
        view.Picture().Assign(&g);
        return std::make_pair(view.grab().toImage().convertToFormat(QImage::Format_RGB32), view.DestinationRect());
    };
    const auto [fromBitmap, target] = shoot(bmp);
    EXPECT_EQ(shoot(jpeg).first, fromBitmap) << "JPEG picture";
    EXPECT_EQ(shoot(wide).first, fromBitmap) << "32-bit bitmap";

    // The whole target drawn on its own, then cut where the control ends.
    const QRect r = target.ToQRect();
    QImage whole(r.size(), QImage::Format_RGB32);
    whole.fill(Qt::black);
    {
        QPainter p(&whole);
        bmp.StretchDraw(p, QRect(QPoint(0, 0), r.size()));
    }
    const QRect visible = r & QRect(0, 0, 321, 321);
    ASSERT_FALSE(visible.isEmpty());
    EXPECT_EQ(fromBitmap.copy(visible), whole.copy(visible.translated(-r.topLeft())));
}

INSTANTIATE_TEST_SUITE_P(View, OneDrawingPath,
                         ::testing::Values(DrawCase{"Reduced", 1000, 700, false, 100},
                                           DrawCase{"ReducedAndCutByZoom", 1000, 500, false, 150},
                                           DrawCase{"NaturalSize", 200, 150, false, 100},
                                           DrawCase{"StretchedUp", 200, 150, true, 100},
                                           DrawCase{"StretchedBothWays", 400, 100, true, 100}),
                         [](const auto& info) { return std::string(info.param.name); });

// AutoSize holds the control at the picture's size: later sizes given to it become the
// picture's too, until AutoSize goes off or the picture is emptied.
TEST(PictureView, AutoSizeHoldsTheControlAtThePicturesSize)
{
    TImageAdapter view;
    view.setGeometry(5, 6, 321, 321);
    TBitmap bmp(40, 30);
    view.Picture().Assign(&bmp);
    EXPECT_EQ(view.size(), QSize(321, 321)) << "AutoSize is off";
    view.setAutoSize(true);
    EXPECT_EQ(view.geometry(), QRect(5, 6, 40, 30));
    for (const QSize asked : {QSize(100, 100), QSize(10, 10), QSize(40, 90)}) {
        view.resize(asked);
        EXPECT_EQ(view.size(), QSize(40, 30)) << asked.width() << " x " << asked.height();
    }
    view.setGeometry(7, 8, 200, 200);
    EXPECT_EQ(view.geometry(), QRect(7, 8, 40, 30)) << "the control moves, its size stays";
    EXPECT_EQ(view.sizeHint(), QSize(40, 30));

    TBitmap other(64, 16);
    view.Picture().Assign(&other);
    EXPECT_EQ(view.size(), QSize(64, 16));
    view.resize(300, 300);
    EXPECT_EQ(view.size(), QSize(64, 16));

    view.setAutoSize(false);
    view.resize(300, 300);
    EXPECT_EQ(view.size(), QSize(300, 300));
    view.setAutoSize(true);
    view.Picture().Clear();
    view.resize(120, 110);
    EXPECT_EQ(view.size(), QSize(120, 110)) << "an empty picture holds nothing";
}

// Transparent draws the bitmap's transparent colour (its bottom-left pixel) as see-through, at
// natural size and reduced; off, or for a JPEG picture, every pixel is drawn.
TEST(PictureView, TransparentLeavesTheBottomLeftColourOut)
{
    const QColor background(1, 2, 3);
    auto shoot = [&](const TGraphic& g, bool transparent, QSize client) {
        TImageAdapter view;
        view.resize(client);
        QPalette pal = view.palette();
        pal.setColor(QPalette::Window, background);
        view.setPalette(pal);
        view.setAutoFillBackground(true);
        view.setTransparent(transparent);
        view.Picture().Assign(&g);
        return view.grab().toImage();
    };
    // Green with a magenta key colour on the left half (the bottom-left pixel is magenta).
    TBitmap bmp = MakeBitmap(200, 100, [](int x, int) { return x < 100 ? 0xFF00FFu : 0x00FF00u; });
    EXPECT_EQ(bmp.TransparentColor(), qRgb(255, 0, 255));
    for (const QSize client : {QSize(321, 321), QSize(100, 100)}) { // natural size, then reduced
        SCOPED_TRACE(client.width());
        const QImage off = shoot(bmp, false, client);
        const QImage on = shoot(bmp, true, client);
        const QPoint left(client.width() / 4, client.height() / 2), right(client.width() * 3 / 4, client.height() / 2);
        EXPECT_EQ(off.pixelColor(left), QColor(255, 0, 255));
        EXPECT_EQ(on.pixelColor(left), background) << "the key colour shows what is behind";
        EXPECT_EQ(on.pixelColor(right), QColor(0, 255, 0));
        EXPECT_EQ(off.pixelColor(right), QColor(0, 255, 0));
    }
    TJPEGImage jpeg;
    jpeg.Assign(bmp);
    EXPECT_EQ(shoot(jpeg, true, {321, 321}).pixelColor(110, 160), QColor(255, 0, 255)) << "only bitmaps are transparent";
}
