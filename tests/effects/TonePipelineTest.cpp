#include "effects/TonePipeline.h"
#include "effects/Parallel.h"
#include "effects/ToneKernels.h"
#include "graphics/VectorTarget.h"
#include "support/TestSupport.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>

namespace {
struct ToneCase {
    const char* name;
    ToneSettings settings;
    Bgr in;
    Bgr noise;
    Bgr expected;
};

ToneSettings With(std::function<void(ToneSettings&)> f)
{
    ToneSettings s;
    f(s);
    return s;
}

// Pixels are written (R, G, B) in the cases; Bgr stores them blue first.
Bgr Rgb(int r, int g, int b) { return Bgr{std::uint8_t(b), std::uint8_t(g), std::uint8_t(r)}; }
Bgr Grey(int v) { return Rgb(v, v, v); }

std::vector<ToneCase> Cases()
{
    return {
        {"contrast51_brightness10", With([](auto& s) { s.contrast = 51; s.brightness = 10; }), Rgb(200, 100, 50), {}, Rgb(224, 105, 45)},
        {"contrast51_brightness10_saturation100", With([](auto& s) { s.contrast = 51; s.brightness = 10; s.saturation = 100; }), Rgb(200, 100, 50), {}, Rgb(255, 98, 15)},
        {"contrast255", With([](auto& s) { s.contrast = 255; }), Rgb(127, 128, 0), {}, Rgb(127, 129, 0)},
        {"contrast_minus255", With([](auto& s) { s.contrast = -255; }), Rgb(127, 128, 0), {}, Rgb(127, 127, 127)},
        {"posterize4_halves_to_even", With([](auto& s) { s.posterize = 4; }), Rgb(10, 14, 6), {}, Rgb(8, 16, 8)},
        {"posterize2_clamped", With([](auto& s) { s.posterize = 2; }), Rgb(255, 128, 2), {}, Rgb(255, 128, 2)},
        {"solarize100", With([](auto& s) { s.solarize = 100; }), Rgb(200, 180, 190), {}, Rgb(55, 75, 65)},
        {"solarize100_below", With([](auto& s) { s.solarize = 100; }), Rgb(150, 150, 150), {}, Rgb(150, 150, 150)},
        {"lightness100", With([](auto& s) { s.lightness = 100; }), Grey(100), {}, Grey(160)},
        {"lightness_minus100", With([](auto& s) { s.lightness = -100; }), Grey(100), {}, Grey(40)},
        {"darkness100", With([](auto& s) { s.darkness = 100; }), Grey(100), {}, Grey(61)},
        {"splitlight1", With([](auto& s) { s.splitlight = 1; }), Rgb(128, 85, 0), {}, Rgb(181, 128, 0)},
        {"splitlight2", With([](auto& s) { s.splitlight = 2; }), Rgb(128, 85, 0), {}, Rgb(229, 181, 0)},
        {"splitlight_chain", With([](auto& s) { s.splitlight = 2; }), Rgb(229, 252, 255), {}, Rgb(255, 255, 255)},
        {"grey_extended_below_half", With([](auto& s) { s.grayscale = true; }), Rgb(200, 100, 50), {}, Grey(124)},
        {"grey_extended_not_double", With([](auto& s) { s.grayscale = true; }), Rgb(0, 5, 5), {}, Grey(3)},
        {"saturation_minus255", With([](auto& s) { s.saturation = -255; }), Rgb(100, 150, 200), {}, Grey(150)},
        {"invert", With([](auto& s) { s.invert = true; }), Rgb(100, 150, 200), {}, Rgb(155, 105, 55)},
        {"grey_ignores_saturation", With([](auto& s) { s.grayscale = true; s.saturation = 100; }), Rgb(200, 100, 50), {}, Grey(124)},
        {"noise_only", ToneSettings{}, Rgb(250, 10, 10), Rgb(30, 0, 0), Rgb(255, 10, 10)},
        {"identity", ToneSettings{}, Rgb(1, 2, 3), {}, Rgb(1, 2, 3)},
    };
}
} // namespace

class TonePixelCases : public ::testing::TestWithParam<ToneCase> {};

TEST_P(TonePixelCases, ReferenceFormulaAndFastPassGiveTheDocumentedPixel)
{
    const ToneCase& c = GetParam();
    const Bgr out = TonePixel(c.settings, c.in, c.noise);
    EXPECT_EQ(out.r, c.expected.r);
    EXPECT_EQ(out.g, c.expected.g);
    EXPECT_EQ(out.b, c.expected.b);

    // The table-driven pass must give the same pixel.
    TBitmap src(1, 1), noise(1, 1), dst(1, 1);
    src.ScanLine(0)[0] = c.in.b; src.ScanLine(0)[1] = c.in.g; src.ScanLine(0)[2] = c.in.r;
    noise.ScanLine(0)[0] = c.noise.b; noise.ScanLine(0)[1] = c.noise.g; noise.ScanLine(0)[2] = c.noise.r;
    const bool hasNoise = c.noise.r || c.noise.g || c.noise.b;
    ApplyTonePass(c.settings, src, hasNoise ? &noise : nullptr, dst);
    EXPECT_EQ(PixelAt(dst, 0, 0), (std::uint32_t(c.expected.r) << 16) | (c.expected.g << 8) | c.expected.b);
}

INSTANTIATE_TEST_SUITE_P(Tone, TonePixelCases, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TonePipeline, SplitLightMapsEightyFiveOntoTheHalfAndKeepsOnlyEnds)
{
    ToneSettings s;
    s.splitlight = 1;
    int fixed = 0;
    for (int c = 0; c < 256; ++c) {
        const Bgr out = TonePixel(s, Bgr{std::uint8_t(c), 0, 0});
        if (out.b == c)
            ++fixed;
        EXPECT_GE(out.b, c) << c;
    }
    EXPECT_EQ(fixed, 2); // 0 and 255
}

void PrintTo(VectorTarget t, std::ostream* os)
{
    *os << VectorTargetName(t);
}

// The threaded pass against the one-pixel formula, on random pictures with random settings,
// with and without noise, on every vector target this processor runs (and without any).
class FastPass : public ::testing::TestWithParam<VectorTarget> {
protected:
    void SetUp() override
    {
        const auto runnable = RunnableVectorTargets();
        if (std::find(runnable.begin(), runnable.end(), GetParam()) == runnable.end())
            GTEST_SKIP() << VectorTargetName(GetParam()) << " does not run on this processor";
        ASSERT_TRUE(UseVectorTarget(GetParam()));
        ASSERT_EQ(CurrentVectorTarget(), GetParam());
    }
    void TearDown() override { ResetVectorTarget(); }
};

TEST_P(FastPass, EqualsReferenceOnRandomPictures)
{
    std::mt19937 rng(1234 + int(GetParam()));
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 160; ++round) {
        ToneSettings s;
        if (pick(0, 1)) s.contrast = pick(-300, 600);
        if (pick(0, 1)) s.brightness = pick(-255, 255);
        if (pick(0, 1)) s.saturation = pick(0, 3) ? pick(-255, 255) : pick(-255, 500);
        if (pick(0, 2) == 0) s.lightness = pick(-300, 255);
        if (pick(0, 2) == 0) s.darkness = pick(-300, 255);
        if (pick(0, 3) == 0) s.splitlight = pick(0, 10);
        if (pick(0, 4) == 0) s.grayscale = true;
        if (pick(0, 3) == 0) s.invert = true;
        const int ps = pick(0, 4);
        if (ps == 0) s.posterize = pick(1, 300);
        else if (ps == 1) s.solarize = pick(0, 255);
        const int w = pick(1, 400), h = pick(1, 120);
        TBitmap src = MakeBitmap(w, h, [&](int, int) { return std::uint32_t(rng() & 0xFFFFFF); });
        // Noise offsets reach the top of the byte range, where the clamped sum saturates.
        TBitmap noise = MakeBitmap(w, h, [&](int, int) { return std::uint32_t(rng() & (pick(0, 1) ? 0x3F3F3F : 0xFFFFFF)); });
        const bool withNoise = pick(0, 2) == 0;
        TBitmap fast(w, h), ref(w, h);
        ApplyTonePass(s, src, withNoise ? &noise : nullptr, fast);
        ApplyTonePassReference(s, src, withNoise ? &noise : nullptr, ref);
        ASSERT_TRUE(fast.SamePixels(ref)) << "round " << round;
    }
}

// The sliders' arithmetic path with the noise layer added inside the pass, for each
// cross-channel step and each sign of every term, on rows long enough for many vectors and
// a scalar tail.
TEST_P(FastPass, NoiseInsideTheArithmeticPassEqualsReference)
{
    struct Terms {
        int contrast, lightness, darkness, brightness, saturation;
        bool grey, invert;
    };
    const Terms cases[] = {
        {40, 0, 0, 20, 60, false, false},   {-200, 0, 0, -30, 0, false, true}, {255, 100, -80, 255, -101, false, false},
        {-255, -255, 255, -255, -255, false, true}, {-3, 0, 0, 5, 255, false, false}, {70, 30, 10, 0, 0, true, false}, {0, -90, 200, 100, 0, true, true},
    };
    std::mt19937 rng(77 + int(GetParam()));
    for (const Terms& c : cases) {
        ToneSettings s;
        s.contrast = c.contrast;
        s.lightness = c.lightness;
        s.darkness = c.darkness;
        s.brightness = c.brightness;
        s.saturation = c.saturation;
        s.grayscale = c.grey;
        s.invert = c.invert;
        const int w = 517, h = 9;
        const TBitmap src = MakeBitmap(w, h, [&](int, int) { return std::uint32_t(rng() & 0xFFFFFF); });
        const TBitmap noise = MakeBitmap(w, h, [&](int, int) { return std::uint32_t(rng() & 0xFFFFFF); });
        TBitmap fast(w, h), ref(w, h);
        ApplyTonePass(s, src, &noise, fast);
        ApplyTonePassReference(s, src, &noise, ref);
        EXPECT_TRUE(fast.SamePixels(ref)) << "contrast " << c.contrast << " saturation " << c.saturation << " grey " << c.grey;
    }
}

// Grey pictures of every colour whose decimal grey sum ends in one half, the cases where
// the closed form defers to the extended formula, in one long row per red value.
TEST_P(FastPass, GreyEqualsReferenceOnEveryHalfCase)
{
    ToneSettings s;
    s.grayscale = true;
    TBitmap src(1, 1);
    std::vector<std::uint32_t> colours;
    for (int r = 0; r < 256; r += 5)
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; ++b)
                if ((30 * r + 59 * g + 11 * b) % 100 == 50 || (g + b) % 7 == 0)
                    colours.push_back(std::uint32_t(r) << 16 | std::uint32_t(g) << 8 | std::uint32_t(b));
    const int w = 1024, h = int((colours.size() + w - 1) / w);
    src = MakeBitmap(w, h, [&](int x, int y) {
        const std::size_t i = std::size_t(y) * w + std::size_t(x);
        return i < colours.size() ? colours[i] : 0u;
    });
    TBitmap fast(w, h), ref(w, h);
    ApplyTonePass(s, src, nullptr, fast);
    ApplyTonePassReference(s, src, nullptr, ref);
    EXPECT_TRUE(fast.SamePixels(ref));
}

// A picture large enough for the whole pass to store past the caches, rows starting at every
// alignment: the same bytes as the prepared pass, which stores as usual and is compared with
// the formula above, for each kind of row kernel.
TEST_P(FastPass, LargePictureStoredPastTheCachesEqualsThePreparedPass)
{
    struct Kind {
        const char* name;
        ToneSettings settings;
        bool noise;
    };
    const auto with = [](auto f) {
        ToneSettings s;
        f(s);
        return s;
    };
    const Kind kinds[] = {
        {"sliders", with([](ToneSettings& s) { s.contrast = 40; s.brightness = 20; s.saturation = 60; }), false},
        {"grey_noise", with([](ToneSettings& s) { s.contrast = -70; s.grayscale = true; s.invert = true; }), true},
        {"solarize_saturation_down", with([](ToneSettings& s) { s.solarize = 90; s.saturation = -120; }), true},
        {"tables", with([](ToneSettings& s) { s.posterize = 3; s.splitlight = 1; s.invert = true; }), false},
    };
    std::mt19937 rng(5 + int(GetParam()));
    const int w = 2401, h = 2400; // over 16 MB of output
    const TBitmap src = MakeBitmap(w, h, [&](int, int) { return std::uint32_t(rng() & 0xFFFFFF); });
    const TBitmap noise = MakeBitmap(w, h, [&](int, int) { return std::uint32_t(rng() & 0x3F3F3F); });
    for (const Kind& k : kinds) {
        TBitmap whole(w, h), banded(w, h);
        ApplyTonePass(k.settings, src, k.noise ? &noise : nullptr, whole);
        TTonePass(k.settings).Run(src, k.noise ? &noise : nullptr, banded, 0, h);
        EXPECT_TRUE(whole.SamePixels(banded)) << k.name;
    }
}

INSTANTIATE_TEST_SUITE_P(TonePipeline, FastPass,
                         ::testing::Values(VectorTarget::Avx512Vbmi, VectorTarget::Avx512, VectorTarget::Avx2,
                                           VectorTarget::Sse4, VectorTarget::Neon, VectorTarget::Emu128,
                                           VectorTarget::Scalar),
                         [](const auto& info) {
                             std::string name(VectorTargetName(info.param));
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The closed-form grey equals the extended-precision sum for every colour.
TEST(TonePipeline, ClosedFormGreyEqualsTheExtendedFormulaForEveryColour)
{
    std::atomic<int> mismatches{0};
    ParallelBands(256, 65536, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r)
            for (int g = 0; g < 256; ++g)
                for (int b = 0; b < 256; ++b) {
                    ToneSettings s;
                    s.grayscale = true;
                    const Bgr ref = TonePixel(s, Bgr{std::uint8_t(b), std::uint8_t(g), std::uint8_t(r)});
                    if (GreyOf(r, g, b) != ref.r)
                        ++mismatches;
                }
    });
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(VectorTargets, OnlyRunnableTargetsCanBeChosenAndScalarAlwaysRuns)
{
    const auto runnable = RunnableVectorTargets();
    ASSERT_FALSE(runnable.empty());
    EXPECT_EQ(runnable.back(), VectorTarget::Scalar);
    for (std::size_t i = 1; i < runnable.size(); ++i)
        EXPECT_LT(int(runnable[i - 1]), int(runnable[i]));
    for (int t = int(VectorTarget::Avx512Vbmi); t <= int(VectorTarget::Scalar); ++t) {
        const bool runs = std::find(runnable.begin(), runnable.end(), VectorTarget(t)) != runnable.end();
        EXPECT_EQ(UseVectorTarget(VectorTarget(t)), runs) << VectorTargetName(VectorTarget(t));
        if (runs) {
            EXPECT_EQ(CurrentVectorTarget(), VectorTarget(t));
        }
    }
    ResetVectorTarget();
}

// Run by CTest a second time with CORVANDEL_SIMD set (tests/CMakeLists.txt).
TEST(VectorTargets, DefaultIsTheBestRunnableTargetWithinTheCap)
{
    ResetVectorTarget();
    const auto runnable = RunnableVectorTargets();
    const char* cap = std::getenv("CORVANDEL_SIMD");
    VectorTarget expected = runnable.front();
    if (cap && *cap) {
        const std::string c(cap);
        const VectorTarget top = c == "avx512" ? VectorTarget::Avx512Vbmi
            : c == "avx2"                       ? VectorTarget::Avx2
            : c == "sse4"                       ? VectorTarget::Sse4
            : c == "neon"                       ? VectorTarget::Neon
                                                : VectorTarget::Scalar;
        expected = *std::find_if(runnable.begin(), runnable.end(), [&](VectorTarget t) { return int(t) >= int(top); });
    }
    EXPECT_EQ(CurrentVectorTarget(), expected) << "CORVANDEL_SIMD=" << (cap ? cap : "");
}

// Bands of rows, in place, as the streaming converter runs them, give the whole pass.
TEST(TonePipeline, PreparedPassOverBandsInPlaceEqualsTheWholePass)
{
    std::mt19937 rng(99);
    ToneSettings s;
    s.contrast = 60;
    s.brightness = -12;
    s.saturation = 90;
    s.splitlight = 1;
    const TBitmap src = MakeBitmap(123, 77, [&](int, int) { return std::uint32_t(rng() & 0xFFFFFF); });
    TBitmap whole(src.Width(), src.Height());
    ApplyTonePass(s, src, nullptr, whole);
    TBitmap inPlace = src;
    const TTonePass pass(s);
    for (int y = 0; y < inPlace.Height();) {
        const int band = 1 + int(rng() % 13);
        pass.Run(inPlace, nullptr, inPlace, y, y + band);
        y += band;
    }
    EXPECT_TRUE(inPlace.SamePixels(whole));
}
