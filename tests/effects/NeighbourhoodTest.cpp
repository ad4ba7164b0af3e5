#include "effects/Neighbourhood.h"
#include "graphics/VectorTarget.h"
#include "support/TestSupport.h"
#include <gtest/gtest.h>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {
using Grid = std::vector<int>;

TBitmap Grey(int w, int h, const Grid& values)
{
    return MakeBitmap(w, h, [&](int x, int y) {
        const std::uint32_t g = std::uint32_t(values.at(std::size_t(y * w + x)));
        return (g << 16) | (g << 8) | g;
    });
}

// The grey value of every pixel; fails when a pixel's channels differ.
Grid GreyOf(const TBitmap& bmp)
{
    Grid out;
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = 0; x < bmp.Width(); ++x) {
            const std::uint32_t c = PixelAt(bmp, x, y);
            EXPECT_EQ(c & 0xFF, (c >> 8) & 0xFF) << "pixel " << x << "," << y;
            EXPECT_EQ(c & 0xFF, (c >> 16) & 0xFF) << "pixel " << x << "," << y;
            out.push_back(int(c & 0xFF));
        }
    return out;
}

TBitmap RandomPicture(int w, int h, unsigned seed)
{
    std::mt19937 gen(seed);
    return MakeBitmap(w, h, [&](int, int) { return std::uint32_t(gen()) & 0xFFFFFF; });
}

// Runs the passes with a given sharing-out of rows, restoring the previous one afterwards.
class ThreadingScope {
public:
    explicit ThreadingScope(const TEffectThreading& t) : saved_(EffectThreading()) { SetEffectThreading(t); }
    ~ThreadingScope() { SetEffectThreading(saved_); }

private:
    TEffectThreading saved_;
};

const TEffectThreading kSerial{1, 0, 512};

// ---- straightforward versions of the routines, one pixel and one channel at a time, for
// comparison with the optimised passes ----

struct Planes {
    int w, h;
    std::vector<int> v;
    explicit Planes(const TBitmap& b) : w(b.Width()), h(b.Height()), v(std::size_t(w * h * 3))
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    v[std::size_t((y * w + x) * 3 + c)] = b.ScanLine(y)[3 * x + c];
    }
    int& operator()(int x, int y, int c)
    {
        EXPECT_TRUE(x >= 0 && x < w && y >= 0 && y < h) << "sample outside the picture: " << x << "," << y;
        x = std::clamp(x, 0, w - 1);
        y = std::clamp(y, 0, h - 1);
        return v[std::size_t((y * w + x) * 3 + c)];
    }
    TBitmap ToBitmap() const
    {
        TBitmap b(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    b.ScanLine(y)[3 * x + c] = std::uint8_t(v[std::size_t((y * w + x) * 3 + c)]);
        return b;
    }
};

TBitmap ReferenceEmboss(const TBitmap& src)
{
    Planes p(src);
    for (int y = 0; y < p.h; ++y) {
        const int partner = y + 1 < p.h ? y + 1 : (p.h >= 2 ? p.h - 2 : y);
        for (int x = 0; x < p.w; ++x) {
            const int px = x <= p.w - 4 ? x + 3 : x;
            for (int c = 0; c < 3; ++c)
                p(x, y, c) = (p(x, y, c) + (255 - p(px, partner, c))) / 2;
        }
    }
    return p.ToBitmap();
}

TBitmap ReferenceSplitBlur(const TBitmap& src, int a)
{
    Planes p(src);
    for (int y = 0; y < p.h; ++y) {
        const int u = y - a >= 0 ? y - a : y;
        const int v = y + a < p.h ? y + a : (p.h - y < p.h ? p.h - y : y);
        for (int x = 0; x < p.w; ++x) {
            const int l = x - a >= 0 ? x - a : x;
            const int r = x + a < p.w ? x + a : (p.w - x < p.w ? p.w - x : x);
            int sum[3];
            for (int c = 0; c < 3; ++c)
                sum[c] = p(l, u, c) + p(l, v, c) + p(r, u, c) + p(r, v, c);
            for (int c = 0; c < 3; ++c)
                p(x, y, c) = sum[c] / 4;
        }
    }
    return p.ToBitmap();
}

// Pixels x1 .. x2 of rows y1 .. y2, which lie strictly inside the picture, `runs` times.
TBitmap ReferenceAntiAliasRect(const TBitmap& src, int x1, int y1, int x2, int y2, int runs = 1)
{
    Planes p(src);
    for (int run = 0; run < runs; ++run)
        for (int y = y1; y <= y2; ++y)
            for (int x = x1; x <= x2; ++x)
                for (int c = 0; c < 3; ++c)
                    p(x, y, c) = (p(x, y - 1, c) + p(x, y + 1, c) + p(x - 1, y, c) + p(x + 1, y, c)) / 4;
    return p.ToBitmap();
}

TBitmap ReferenceAntiAlias(const TBitmap& src)
{
    return ReferenceAntiAliasRect(src, 1, 1, src.Width() - 2, src.Height() - 2);
}

TBitmap ReferenceMosaic(const TBitmap& src, int n)
{
    Planes p(src);
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x)
            for (int c = 0; c < 3; ++c)
                p(x, y, c) = p(x / n * n, y / n * n, c);
    return p.ToBitmap();
}

void ExpectSame(const TBitmap& got, const TBitmap& want, const std::string& what)
{
    ASSERT_EQ(got.Width(), want.Width()) << what;
    ASSERT_EQ(got.Height(), want.Height()) << what;
    for (int y = 0; y < got.Height(); ++y)
        for (int x = 0; x < got.Width(); ++x)
            if (PixelAt(got, x, y) != PixelAt(want, x, y)) {
                ADD_FAILURE() << what << ": first difference at " << x << "," << y << " got " << std::hex
                              << PixelAt(got, x, y) << " want " << PixelAt(want, x, y);
                return;
            }
}
} // namespace

// The worked examples, on grey pictures given row by row.
TEST(Neighbourhood, WorkedExamples)
{
    struct Case {
        const char* name;
        int w, h;
        Grid input;
        std::function<void(TBitmap&)> effect;
        Grid expected;
    };
    const auto ramp = [](int w, int h, int fx, int fy) {
        Grid g;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                g.push_back(fx * x + fy * y);
        return g;
    };
    const std::vector<Case> cases = {
        {"emboss of a uniform 5x3", 5, 3, Grid(15, 200), EmbossBitmap,
         {127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 164, 164, 164, 164, 164}},
        {"emboss of a 6x2 ramp", 6, 2, {0, 10, 20, 30, 40, 50, 0, 10, 20, 30, 40, 50}, EmbossBitmap,
         {112, 112, 112, 127, 127, 127, 64, 69, 74, 79, 84, 89}},
        {"mosaic 2 of a 5x5", 5, 5, ramp(5, 5, 1, 10), [](TBitmap& b) { MosaicBitmap(b, 2); },
         {0, 0, 2, 2, 4, 0, 0, 2, 2, 4, 20, 20, 22, 22, 24, 20, 20, 22, 22, 24, 40, 40, 42, 42, 44}},
        {"mosaic larger than the picture", 3, 2, {9, 1, 2, 3, 4, 5}, [](TBitmap& b) { MosaicBitmap(b, 7); },
         Grid(6, 9)},
        {"split blur 1 of a 4x4", 4, 4, ramp(4, 4, 40, 4), [](TBitmap& b) { SplitBlurBitmap(b, 1); },
         {22, 47, 83, 64, 31, 50, 71, 66, 36, 51, 75, 66, 42, 53, 58, 61}},
        {"split blur 0 does nothing", 4, 4, ramp(4, 4, 40, 4), [](TBitmap& b) { SplitBlurBitmap(b, 0); },
         ramp(4, 4, 40, 4)},
        {"anti-alias of a 3x3", 3, 3, {0, 100, 0, 40, 200, 80, 0, 60, 0}, [](TBitmap& b) { AntiAliasBitmap(b, 0, 0, 3, 3); },
         {0, 100, 0, 40, 70, 80, 0, 60, 0}},
        {"anti-alias of a 4x3", 4, 3, {0, 0, 0, 0, 0, 200, 100, 0, 0, 0, 0, 0},
         [](TBitmap& b) { AntiAliasBitmap(b, 0, 0, 4, 3); }, {0, 0, 0, 0, 0, 25, 6, 0, 0, 0, 0, 0}},
        {"anti-alias with the corners swapped", 4, 3, {0, 0, 0, 0, 0, 200, 100, 0, 0, 0, 0, 0},
         [](TBitmap& b) { AntiAliasBitmap(b, 4, 3, 0, 0); }, {0, 0, 0, 0, 0, 25, 6, 0, 0, 0, 0, 0}},
        {"anti-alias of a picture 2 wide", 2, 4, {1, 2, 3, 4, 5, 6, 7, 8},
         [](TBitmap& b) { AntiAliasBitmap(b, 0, 0, 2, 4, 5); }, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"anti-alias of a picture 2 high", 4, 2, {1, 2, 3, 4, 5, 6, 7, 8},
         [](TBitmap& b) { AntiAliasBitmap(b, 0, 0, 4, 2, 5); }, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const TEffectThreading& threading : {kSerial, TEffectThreading{4, 0, 1}}) {
        ThreadingScope scope(threading);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (threading.threads == 1 ? " (one thread)" : " (four threads)"));
            TBitmap bmp = Grey(c.w, c.h, c.input);
            c.effect(bmp);
            EXPECT_EQ(GreyOf(bmp), c.expected);
        }
    }
}

// Pictures the plain reading of the routines would take outside the rows: one row high for
// emboss, no more rows than the distance, or no right fallback column, for split blur. The
// row (or column) itself stands in for the missing one.
TEST(Neighbourhood, StaysInsideSmallPictures)
{
    struct Case {
        const char* name;
        int w, h;
        Grid input;
        std::function<void(TBitmap&)> effect;
        Grid expected;
    };
    const std::vector<Case> cases = {
        // (0 + 255 - 30) div 2 = 112 ...; the last three columns meet themselves: 127.
        {"emboss one row high", 6, 1, {0, 10, 20, 30, 40, 50}, EmbossBitmap, {112, 112, 112, 127, 127, 127}},
        {"emboss of a single pixel", 1, 1, {37}, EmbossBitmap, {127}},
        // Narrower than 3: every column meets the pixel straight below; the last row meets
        // the embossed row above: (50 + 255 - 102) div 2 = 101, (200 + 255 - 77) div 2 = 189.
        {"emboss 2 wide", 2, 2, {0, 100, 50, 200}, EmbossBitmap, {102, 77, 101, 189}},
        {"emboss 1 wide", 1, 3, {0, 100, 200}, EmbossBitmap, {77, 77, 189}},
        // Row 0 only: (0+0+40+40) div 4 = 20, (20+20+80+80) div 4 = 50, (50+50+120+120) div 4 = 85,
        // and the last pixel's right fallback is column 4 - 3 = 1, already 50: 270 div 4 = 67.
        {"split blur one row high", 4, 1, {0, 40, 80, 120}, [](TBitmap& b) { SplitBlurBitmap(b, 1); }, {20, 50, 85, 67}},
        // Column W - 0 does not exist: pixel 0 meets itself; pixel 1 meets column 2, pixel 2
        // column 1 (now 150).
        {"split blur wider than the row", 3, 1, {0, 100, 200}, [](TBitmap& b) { SplitBlurBitmap(b, 5); }, {0, 150, 175}},
        {"split blur higher than the picture", 1, 3, {0, 100, 200}, [](TBitmap& b) { SplitBlurBitmap(b, 4); }, {0, 150, 175}},
        {"gaussian blur of 3 rows", 1, 3, {0, 100, 200}, [](TBitmap& b) { GaussianBlurBitmap(b, 1); },
         // A second run of the same rule on 0, 150, 175: 0, (150+175+150+175) div 4 = 162,
         // (175+162+175+162) div 4 = 168.
         {0, 162, 168}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBitmap bmp = Grey(c.w, c.h, c.input);
        EXPECT_NO_THROW(c.effect(bmp));
        EXPECT_EQ(GreyOf(bmp), c.expected);
    }
}

// Long series switch between one thread and the pipeline from run to run; the result must
// be that of the same number of single runs.
TEST(Neighbourhood, SeriesEqualSingleRuns)
{
    ThreadingScope scope(TEffectThreading{3, 0, 7});
    const TBitmap src = RandomPicture(37, 29, 5);
    for (int amount : {1, 2, 5, 20}) {
        TBitmap gauss = src;
        GaussianBlurBitmap(gauss, amount);
        TBitmap split = src;
        for (int i = 0; i <= amount; ++i)
            SplitBlurBitmap(split, 3);
        ExpectSame(gauss, split, "gaussian " + std::to_string(amount));

        TBitmap series = src;
        AntiAliasBitmap(series, 0, 0, 37, 29, amount);
        TBitmap single = src;
        for (int i = 0; i < amount; ++i)
            AntiAliasBitmap(single, 0, 0, 37, 29);
        ExpectSame(series, single, "anti-alias " + std::to_string(amount));
    }
    TBitmap untouched = src;
    GaussianBlurBitmap(untouched, 0);
    AntiAliasBitmap(untouched, 0, 0, 37, 29, 0);
    ExpectSame(untouched, src, "no runs");
}

TEST(Neighbourhood, EmptyAndOtherFormatPictures)
{
    for (auto effect : std::vector<std::function<void(TBitmap&)>>{
             EmbossBitmap, [](TBitmap& b) { MosaicBitmap(b, 3); }, [](TBitmap& b) { SplitBlurBitmap(b, 3); },
             [](TBitmap& b) { AntiAliasBitmap(b, 0, 0, b.Width(), b.Height(), 2); }}) {
        TBitmap empty;
        EXPECT_NO_THROW(effect(empty));
        // A 32-bit picture is made 24-bit first and then treated like any other.
        const TBitmap src = RandomPicture(9, 7, 11);
        TBitmap wide = src;
        wide.SetPixelFormat(TPixelFormat::pf32bit);
        effect(wide);
        TBitmap plain = src;
        effect(plain);
        EXPECT_EQ(wide.PixelFormat(), TPixelFormat::pf24bit);
        ExpectSame(wide, plain, "32-bit input");
    }
}

// The optimised passes (vector row steps on every target this processor runs, pipelined
// threads with tiny stretches so that every wait is exercised) against the
// one-pixel-at-a-time reading, on random colour pictures of many shapes.
TEST(Neighbourhood, PassesEqualThePixelByPixelReading)
{
    const std::vector<TEffectThreading> threadings = {kSerial, {2, 0, 1}, {5, 0, 3}, {8, 0, 16}, {3, 0, 40}};
    const std::vector<std::pair<int, int>> sizes = {{1, 1}, {2, 1}, {1, 2}, {3, 3}, {4, 7}, {7, 4}, {5, 9},
                                                    {16, 16}, {33, 12}, {12, 33}, {61, 47}, {100, 3}, {211, 13}};
    unsigned seed = 1;
    for (const VectorTarget target : RunnableVectorTargets())
    for (const TEffectThreading& threading : threadings) {
        ASSERT_TRUE(UseVectorTarget(target));
        ThreadingScope scope(threading);
        for (auto [w, h] : sizes) {
            const TBitmap src = RandomPicture(w, h, seed++);
            const std::string tag = std::to_string(w) + "x" + std::to_string(h) + " threads " + std::to_string(threading.threads)
                + " " + std::string(VectorTargetName(target));
            {
                TBitmap got = src;
                EmbossBitmap(got);
                ExpectSame(got, ReferenceEmboss(src), "emboss " + tag);
            }
            for (int n : {1, 2, 3, 5, 100}) {
                TBitmap got = src;
                MosaicBitmap(got, n);
                ExpectSame(got, ReferenceMosaic(src, n), "mosaic " + std::to_string(n) + " " + tag);
            }
            for (int a : {1, 2, 3, 4, 7, 20, 255}) {
                TBitmap got = src;
                SplitBlurBitmap(got, a, 3);
                const TBitmap want = ReferenceSplitBlur(ReferenceSplitBlur(ReferenceSplitBlur(src, a), a), a);
                ExpectSame(got, want, "split blur " + std::to_string(a) + " " + tag);
            }
            TBitmap got = src;
            AntiAliasBitmap(got, 0, 0, w, h, 3);
            ExpectSame(got, ReferenceAntiAlias(ReferenceAntiAlias(ReferenceAntiAlias(src))), "anti-alias " + tag);
        }
    }
    ResetVectorTarget();
}

// Series of passes overlap on the threads, each pass following the one before two rows
// behind: rectangles of every small height (where the last rows of one pass and the first of
// the next meet), inner ones too, more threads than passes and fewer, on every target.
TEST(Neighbourhood, AntiAliasSeriesOverlapping)
{
    struct Case {
        int w, h, x1, y1, x2, y2;
    };
    const std::vector<Case> cases = {{4, 4, 1, 1, 2, 2},    {5, 5, 1, 1, 3, 3},     {40, 6, 1, 1, 38, 4},
                                     {40, 7, 1, 1, 38, 5},  {67, 19, 3, 2, 60, 16}, {67, 19, 1, 4, 65, 6},
                                     {23, 41, 5, 1, 9, 39}, {130, 37, 0, 0, 130, 37}};
    const std::vector<TEffectThreading> threadings = {{2, 0, 512}, {3, 0, 512}, {8, 0, 512}};
    unsigned seed = 500;
    for (const VectorTarget target : RunnableVectorTargets()) {
        ASSERT_TRUE(UseVectorTarget(target));
        for (const TEffectThreading& threading : threadings) {
            ThreadingScope scope(threading);
            for (const Case& c : cases)
                for (int runs : {2, 3, 7, 12}) {
                    const TBitmap src = RandomPicture(c.w, c.h, seed++);
                    TBitmap got = src;
                    AntiAliasBitmap(got, c.x1, c.y1, c.x2, c.y2, runs);
                    const TBitmap want = ReferenceAntiAliasRect(src, std::max(c.x1, 1), std::max(c.y1, 1),
                                                                std::min(c.x2, c.w - 2), std::min(c.y2, c.h - 2), runs);
                    ExpectSame(got, want,
                               std::to_string(c.w) + "x" + std::to_string(c.h) + " rows " + std::to_string(c.y1) + ".."
                                   + std::to_string(c.y2) + " runs " + std::to_string(runs) + " threads "
                                   + std::to_string(threading.threads) + " " + std::string(VectorTargetName(target)));
                }
        }
    }
    ResetVectorTarget();
}

// An inner rectangle: only its pixels change, and they read the untouched ones around it.
TEST(Neighbourhood, AntiAliasKeepsToItsRectangle)
{
    const TBitmap src = RandomPicture(20, 15, 99);
    for (const TEffectThreading& threading : {kSerial, TEffectThreading{4, 0, 2}}) {
        ThreadingScope scope(threading);
        TBitmap got = src;
        AntiAliasBitmap(got, 12, 10, 5, 3);
        Planes want(src);
        for (int y = 3; y <= 10; ++y)
            for (int x = 5; x <= 12; ++x)
                for (int c = 0; c < 3; ++c)
                    want(x, y, c) = (want(x, y - 1, c) + want(x, y + 1, c) + want(x - 1, y, c) + want(x + 1, y, c)) / 4;
        ExpectSame(got, want.ToBitmap(), "inner rectangle");
    }
}
