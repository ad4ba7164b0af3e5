#include "controls/ImageColorizer.h"
#include "graphics/Exceptions.h"
#include "graphics/JPEGImage.h"
#include "support/TestSupport.h"
#include <QImage>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace {
TBitmap Sample(int w = 8, int h = 6)
{
    return MakeBitmap(w, h, [](int x, int y) { return std::uint32_t((x * 30) << 16 | (y * 40) << 8 | (x + y) * 10); });
}

TBitmap Adjusted(const TImageColorizer& c)
{
    return *c.PictureAdjusted().AsBitmap();
}

TBitmap Expected(const TBitmap& src, const ToneSettings& s)
{
    TBitmap out(src.Width(), src.Height());
    ApplyTonePassReference(s, src, nullptr, out);
    return out;
}
} // namespace

TEST(ImageColorizer, StartsWithViewSettingsOffAndEmptyPictures)
{
    TImageColorizer c;
    EXPECT_FALSE(c.Center());
    EXPECT_FALSE(c.Proportional());
    EXPECT_FALSE(c.Stretch());
    EXPECT_TRUE(c.PictureOriginal().Empty());
    EXPECT_TRUE(c.PictureAdjusted().Empty());
}

TEST(ImageColorizer, SettersStoreTheirLimitsAndClearPartners)
{
    TImageColorizer c;
    c.setPicBrightness(300);
    EXPECT_EQ(c.PicBrightness(), 255);
    c.setPicBrightness(-300);
    EXPECT_EQ(c.PicBrightness(), -255);
    c.setPicContrast(1000);
    EXPECT_EQ(c.PicContrast(), 1000);
    c.setPicContrast(-300);
    EXPECT_EQ(c.PicContrast(), -255);
    c.setPicLightness(-50);
    EXPECT_EQ(c.PicLightness(), -50);
    c.setPicLightness(400);
    EXPECT_EQ(c.PicLightness(), 255);
    c.setPicDarkness(300);
    EXPECT_EQ(c.PicDarkness(), 255);
    c.setPicSaturation(-400);
    EXPECT_EQ(c.PicSaturation(), -255);
    c.setPicSplitlight(12);
    EXPECT_EQ(c.PicSplitlight(), 10);
    c.setPicSolorize(300);
    EXPECT_EQ(c.PicSolorize(), 255);
    c.setPicSolorize(100);
    c.setPicPosterize(4);
    EXPECT_EQ(c.PicPosterize(), 4);
    EXPECT_EQ(c.PicSolorize(), 0);
    c.setPicSolorize(50);
    EXPECT_EQ(c.PicPosterize(), 0);
    c.setPicPosterize(-3);
    EXPECT_EQ(c.PicPosterize(), 0);
}

TEST(ImageColorizer, AdjustsFromTheLoadedPictureEveryTime)
{
    TImageColorizer c;
    const TBitmap src = Sample();
    c.PictureOriginal().Assign(&src);
    ASSERT_TRUE(c.PictureAdjusted().AsBitmap());
    EXPECT_TRUE(Adjusted(c).SamePixels(src));

    c.setPicBrightness(10);
    c.setPicBrightness(20);
    TImageColorizer direct;
    direct.PictureOriginal().Assign(&src);
    direct.setPicBrightness(20);
    EXPECT_TRUE(Adjusted(c).SamePixels(Adjusted(direct)));
    ToneSettings s;
    s.brightness = 20;
    EXPECT_TRUE(Adjusted(c).SamePixels(Expected(src, s)));
    // The loaded picture itself never changes.
    EXPECT_TRUE(c.PictureOriginal().AsBitmap()->SamePixels(src));
}

TEST(ImageColorizer, SettingsSurviveAndApplyToTheNextPicture)
{
    TImageColorizer c;
    c.setPicContrast(40);
    const TBitmap first = Sample(4, 4), second = Sample(9, 3);
    c.PictureOriginal().Assign(&first);
    c.PictureOriginal().Assign(&second);
    ToneSettings s;
    s.contrast = 40;
    EXPECT_TRUE(Adjusted(c).SamePixels(Expected(second, s)));
}

TEST(ImageColorizer, EmptyingTheLoadedPictureEmptiesTheAdjustedOne)
{
    TImageColorizer c;
    const TBitmap src = Sample();
    c.PictureOriginal().Assign(&src);
    c.PictureOriginal().Clear();
    EXPECT_TRUE(c.PictureAdjusted().Empty());
    c.setPicBrightness(50); // no picture: nothing to compute, no failure
    EXPECT_TRUE(c.PictureAdjusted().Empty());
    EXPECT_EQ(c.PicBrightness(), 50);
}

TEST(ImageColorizer, PaletteBitmapIsConvertedTo24BitsInPlace)
{
    TImageColorizer c;
    TBitmap pal(3, 2, TPixelFormat::pf8bit);
    pal.SetPalette({qRgb(10, 20, 30), qRgb(200, 100, 50)});
    pal.ScanLine(0)[1] = 1;
    c.PictureOriginal().Assign(&pal);
    ASSERT_TRUE(c.PictureOriginal().AsBitmap());
    EXPECT_EQ(c.PictureOriginal().AsBitmap()->PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(PixelAt(*c.PictureOriginal().AsBitmap(), 1, 0), 0xC86432u);
    EXPECT_EQ(PixelAt(Adjusted(c), 0, 0), 0x0A141Eu);
}

TEST(ImageColorizer, OtherGraphicsBecomeA24BitBitmap)
{
    TImageColorizer c;
    TJPEGImage jpeg;
    jpeg.Assign(Sample());
    c.PictureOriginal().Assign(&jpeg);
    ASSERT_NE(c.PictureOriginal().AsBitmap(), nullptr);
    EXPECT_TRUE(c.PictureOriginal().AsBitmap()->SamePixels(Sample()));
    EXPECT_TRUE(Adjusted(c).SamePixels(Sample()));
}

TEST(ImageColorizer, LoadedFilesBecomeBitmapsAndTransparencyTurnsWhite)
{
    QTemporaryDir dir;
    QImage img(4, 2, QImage::Format_ARGB32);
    img.fill(qRgba(0, 0, 255, 255));
    img.setPixel(1, 0, qRgba(0, 0, 0, 0));
    const QString gif = dir.filePath("t.png"), jpg = dir.filePath("t.JPG");
    ASSERT_TRUE(img.save(gif, "png"));
    ASSERT_TRUE(img.convertToFormat(QImage::Format_RGB32).save(jpg, "jpeg", 100));

    TImageColorizer c;
    c.PictureOriginal().LoadFromFile(gif);
    ASSERT_NE(c.PictureOriginal().AsBitmap(), nullptr);
    EXPECT_EQ(PixelAt(Adjusted(c), 1, 0), 0xFFFFFFu);
    EXPECT_EQ(PixelAt(Adjusted(c), 0, 0), 0x0000FFu);

    c.PictureOriginal().LoadFromFile(jpg); // extension case does not matter
    ASSERT_NE(c.PictureOriginal().AsBitmap(), nullptr);
    EXPECT_EQ(c.PictureAdjusted().Width(), 4);
}

TEST(ImageColorizer, UnknownExtensionOrBadDataIsAnInvalidGraphic)
{
    QTemporaryDir dir;
    QFile f(dir.filePath("x.png"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture at all");
    f.close();
    TImageColorizer c;
    EXPECT_THROW(c.PictureOriginal().LoadFromFile(dir.filePath("x.png")), EInvalidGraphic);
    EXPECT_THROW(c.PictureOriginal().LoadFromFile(dir.filePath("x.xyz")), EInvalidGraphic);
    EXPECT_TRUE(c.PictureOriginal().Empty());
}

namespace {
// A graphic whose drawing fails, as a damaged metafile's can.
class FailingGraphic final : public TGraphic {
public:
    int Width() const override { return 12; }
    int Height() const override { return 9; }
    std::unique_ptr<TGraphic> Clone() const override { return std::make_unique<FailingGraphic>(); }
    const char* ClassName() const override { return "TFailingGraphic"; }
    void DrawOnto(TBitmap&, int, int) const override { throw ECorvandelError(QStringLiteral("Dessin impossible")); }
    void StretchDraw(QPainter&, const QRect&) const override {}
};
} // namespace

// A drawing error while the loaded picture is turned into the working bitmap reaches the
// caller; the control is left able to rebuild, with its layers and adjusted picture as they
// were, and no effect or tone pass has run.
TEST(ImageColorizer, ADrawingErrorDuringARebuildReachesTheCallerAndLeavesTheRestAsItWas)
{
    TImageColorizer c;
    const TBitmap sample = Sample(16, 12);
    c.PictureOriginal().Assign(&sample);
    c.setPicColorNoise(30);
    c.setPicEmboss(true);
    ASSERT_NE(c.NoiseLayer(), nullptr);
    ASSERT_NE(c.EffectCache(), nullptr);
    const TBitmap* noise = c.NoiseLayer();
    const TBitmap* cache = c.EffectCache();
    const TBitmap noisePixels = *noise;
    const int runs = c.EffectRuns();
    const TBitmap before = Adjusted(c);

    const FailingGraphic failing;
    try {
        c.PictureOriginal().Assign(&failing);
        FAIL() << "the drawing error was swallowed";
    } catch (const ECorvandelError& e) {
        EXPECT_EQ(e.Text(), QStringLiteral("Dessin impossible"));
    }
    EXPECT_EQ(c.NoiseLayer(), noise);
    EXPECT_EQ(c.EffectCache(), cache);
    EXPECT_TRUE(c.NoiseLayer()->SamePixels(noisePixels));
    EXPECT_EQ(c.EffectRuns(), runs) << "no effect pass";
    EXPECT_TRUE(Adjusted(c).SamePixels(before)) << "no tone pass";

    // The guard is down again: the next picture rebuilds as usual.
    const TBitmap next = Sample(10, 7);
    c.PictureOriginal().Assign(&next);
    EXPECT_EQ(Adjusted(c).Width(), 10);
    EXPECT_EQ(c.EffectRuns(), runs + 1);
    ASSERT_NE(c.NoiseLayer(), nullptr);
    EXPECT_EQ(c.NoiseLayer()->Width(), 10);
}

// A change computes only the pixels the control shows; the rest come when the adjusted
// picture is read. What the screen gets must not tell the two apart.
TEST(ImageColorizer, ShownRowsFirstGiveTheScreenOfTheWholePass)
{
    struct Case {
        const char* name;
        int viewW, viewH;
        bool center, proportional, stretch, transparent;
        int zoom;
        QRect grabbed; // empty: the whole control
        bool lazy;     // shown smaller than it is, so that rows are left for later
    };
    const Case cases[] = {
        {"fitted and centred", 230, 170, true, true, false, false, 100, {}, true},
        {"stretched", 301, 97, false, false, true, false, 100, {}, true},
        {"zoomed out", 500, 400, false, false, false, false, 30, {}, true},
        {"part of the control", 230, 170, true, true, false, false, 100, QRect(20, 35, 90, 41), true},
        {"transparent colour", 230, 170, true, true, false, true, 100, {}, true},
        {"natural size, every row read", 200, 150, false, false, false, false, 100, {}, false},
    };
    const TBitmap src = MakeBitmap(640, 480, [](int x, int y) {
        return std::uint32_t((x * 7 + y) & 255) << 16 | std::uint32_t((x ^ y) & 255) << 8 | std::uint32_t((x + 3 * y) & 255);
    });
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TImageColorizer c;
        c.resize(k.viewW, k.viewH);
        c.setCenter(k.center);
        c.setProportional(k.proportional);
        c.setStretch(k.stretch);
        c.setTransparent(k.transparent);
        c.setZoomX(k.zoom);
        c.PictureOriginal().Assign(&src);
        const auto shot = [&] { return (k.grabbed.isEmpty() ? c.grab() : c.grab(k.grabbed)).toImage(); };
        // Three changes, a layer of noise and the saturation among them, each shown before
        // the picture is read.
        const std::function<void()> changes[] = {
            [&] { c.setPicBrightness(40); },
            [&] { c.setPicColorNoise(50); },
            [&] {
                c.setPicSaturation(-70);
                c.setPicContrast(25);
            },
        };
        // Each change shown at the case's size, at another one (other samples of the same
        // rows and columns) and at the first again, before the picture is read.
        const QSize first(k.viewW, k.viewH), other(k.viewW - 37, k.viewH + 11);
        for (const auto& change : changes) {
            change();
            EXPECT_EQ(c.PendingRows(), src.Height());
            QImage early[3];
            const QSize sizes[3] = {first, other, first};
            for (int i = 0; i < 3; ++i) {
                c.resize(sizes[i]);
                early[i] = shot();
            }
            if (k.lazy) {
                EXPECT_GT(c.PendingRows(), 0);
            } else {
                EXPECT_EQ(c.PendingRows(), 0);
            }
            TBitmap expected(src.Width(), src.Height());
            ApplyTonePassReference(c.Tone(), src, c.NoiseLayer(), expected);
            EXPECT_TRUE(Adjusted(c).SamePixels(expected));
            EXPECT_EQ(c.PendingRows(), 0);
            for (int i = 0; i < 3; ++i) {
                c.resize(sizes[i]);
                EXPECT_EQ(early[i], shot()) << "size " << i;
            }
        }
    }
}
