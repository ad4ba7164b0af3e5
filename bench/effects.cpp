// Neighbourhood and texture effects on a 6000 x 4000 picture. Every effect benchmark also
// times, in the same run, one plain copy of the picture's rows (it restores the working
// bitmap before each run) and reports the effect's time as a multiple of that copy
// ("x_copy"). Argument "threads": 0 = one per core, 1 = a single thread.
#include "controls/ImageColorizer.h"
#include "effects/Neighbourhood.h"
#include "effects/Random.h"
#include "effects/Texture.h"
#include <QApplication>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>

namespace {
constexpr int kW = 6000, kH = 4000;
using Clock = std::chrono::steady_clock;

// A photo-like picture: smooth gradients with some grain, so that neighbouring pixels are
// alike but not equal.
const TBitmap& Source()
{
    static const TBitmap bmp = [] {
        TBitmap b(kW, kH);
        std::mt19937 rng(7);
        for (int y = 0; y < kH; ++y) {
            std::uint8_t* row = b.ScanLine(y);
            for (int x = 0; x < kW; ++x) {
                const int grain = int(rng() % 16);
                row[3 * x] = std::uint8_t((x / 24 + grain) & 255);
                row[3 * x + 1] = std::uint8_t((y / 16 + grain) & 255);
                row[3 * x + 2] = std::uint8_t(((x + y) / 40 + grain) & 255);
            }
        }
        return b;
    }();
    return bmp;
}

void CopyRows(const TBitmap& src, TBitmap& dst)
{
    const std::size_t rowBytes = std::size_t(src.Width()) * 3;
    for (int y = 0; y < src.Height(); ++y)
        std::memcpy(dst.Bits() + std::size_t(y) * dst.BytesPerLine(), src.Bits() + std::size_t(y) * src.BytesPerLine(), rowBytes);
}

double Seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// Times effect(work) after restoring work from the source with a plain copy, which is
// timed too.
void RunAgainstCopy(benchmark::State& state, const std::function<void(TBitmap&)>& effect)
{
    TEffectThreading threading = EffectThreading();
    const TEffectThreading saved = threading;
    threading.threads = int(state.range(0));
    SetEffectThreading(threading);
    const TBitmap& src = Source();
    TBitmap work(kW, kH);
    double copy = 0, run = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        CopyRows(src, work);
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        effect(work);
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        copy += Seconds(t0, t1);
        run += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t1, t2));
    }
    SetEffectThreading(saved);
    const double n = double(state.iterations());
    state.counters["copy_ms"] = 1000 * copy / n;
    state.counters["x_copy"] = run / copy;
}

void BM_PlainCopy(benchmark::State& state)
{
    const TBitmap& src = Source();
    TBitmap dst(kW, kH);
    for (auto _ : state) {
        CopyRows(src, dst);
        benchmark::ClobberMemory();
    }
}

void BM_GaussianBlur50(benchmark::State& state)
{
    RunAgainstCopy(state, [](TBitmap& b) { GaussianBlurBitmap(b, 50); });
    state.counters["passes"] = 51;
}

void BM_AntiAlias50(benchmark::State& state)
{
    RunAgainstCopy(state, [](TBitmap& b) { AntiAliasBitmap(b, 0, 0, b.Width(), b.Height(), 50); });
    state.counters["passes"] = 50;
}

void BM_SplitBlur(benchmark::State& state)
{
    const int distance = int(state.range(1));
    RunAgainstCopy(state, [distance](TBitmap& b) { SplitBlurBitmap(b, distance); });
}

void BM_Emboss(benchmark::State& state)
{
    RunAgainstCopy(state, [](TBitmap& b) { EmbossBitmap(b); });
}

void BM_Mosaic8(benchmark::State& state)
{
    RunAgainstCopy(state, [](TBitmap& b) { MosaicBitmap(b, 8); });
}

void BM_Trace10(benchmark::State& state)
{
    RunAgainstCopy(state, [](TBitmap& b) { TraceBitmap(b, 10); });
}

void BM_Tile4(benchmark::State& state)
{
    RunAgainstCopy(state, [](TBitmap& b) { TileBitmap(b, kW / 4, kH / 4); });
}

void BM_ColorNoiseFill(benchmark::State& state)
{
    RunAgainstCopy(state, [](TBitmap& b) { FillColorNoise(b, 100); });
}

// A tone slider moving while a cache effect is active: only the tone pass runs; the effect
// is not computed again ("effect_runs" counts the effect routines run during the loop).
void ToneChange(benchmark::State& state, const std::function<void(TImageColorizer&)>& effect)
{
    TImageColorizer c;
    c.PictureOriginal().Assign(&Source());
    effect(c);
    const int runsBefore = c.EffectRuns();
    int v = 0;
    for (auto _ : state) {
        c.setPicBrightness(v = (v == 10 ? 20 : 10));
        benchmark::DoNotOptimize(c.PictureAdjusted().Graphic());
    }
    state.counters["effect_runs"] = c.EffectRuns() - runsBefore;
}

// The emboss setter assigned again and again: a fresh cache from the loaded picture, the
// effect and the tone pass each time; the working bitmaps reuse their buffers.
void BM_EmbossSetter(benchmark::State& state)
{
    TImageColorizer c;
    c.PictureOriginal().Assign(&Source());
    for (auto _ : state) {
        c.setPicEmboss(true);
        benchmark::DoNotOptimize(c.PictureAdjusted().Graphic());
    }
}

void BM_ToneChange_NoEffect(benchmark::State& state)
{
    ToneChange(state, [](TImageColorizer&) {});
}

void BM_ToneChange_GaussianBlur50Active(benchmark::State& state)
{
    ToneChange(state, [](TImageColorizer& c) { c.setPicGaussianBlur(50); });
}

void BM_ToneChange_AntiAlias50AndNoiseActive(benchmark::State& state)
{
    ToneChange(state, [](TImageColorizer& c) {
        c.setPicAntiAlias(50);
        c.setPicColorNoise(60);
    });
}
} // namespace

BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GaussianBlur50)->ArgName("threads")->Arg(0)->ArgName("threads")->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_AntiAlias50)->ArgName("threads")->Arg(0)->ArgName("threads")->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_SplitBlur)->ArgNames({"threads", "distance"})->Args({0, 3})->Args({0, 255})->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Emboss)->ArgName("threads")->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Mosaic8)->ArgName("threads")->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Trace10)->ArgName("threads")->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Tile4)->ArgName("threads")->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ColorNoiseFill)->ArgName("threads")->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_EmbossSetter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ToneChange_NoEffect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ToneChange_GaussianBlur50Active)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ToneChange_AntiAlias50AndNoiseActive)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
