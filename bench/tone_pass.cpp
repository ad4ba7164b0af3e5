// The tone pass on a 6000 x 4000 picture next to a plain copy of the same pixels.
#include "effects/TonePipeline.h"
#include <benchmark/benchmark.h>
#include <algorithm>
#include <cstring>
#include <random>

namespace {
constexpr int kW = 6000, kH = 4000;

const TBitmap& Source()
{
    static const TBitmap bmp = [] {
        TBitmap b(kW, kH);
        std::mt19937 rng(7);
        for (int y = 0; y < kH; ++y) {
            std::uint8_t* row = b.ScanLine(y);
            for (int x = 0; x < 3 * kW; ++x)
                row[x] = std::uint8_t(rng());
        }
        return b;
    }();
    return bmp;
}

void BM_PlainCopy(benchmark::State& state)
{
    const TBitmap& src = Source();
    TBitmap dst(kW, kH);
    for (auto _ : state) {
        for (int y = 0; y < kH; ++y)
            std::memcpy(dst.Bits() + std::size_t(y) * dst.BytesPerLine(), src.Bits() + std::size_t(y) * src.BytesPerLine(), std::size_t(kW) * 3);
        benchmark::DoNotOptimize(dst.Bits());
    }
}

ToneSettings Sliders()
{
    ToneSettings s;
    s.brightness = 20;
    s.contrast = 40;
    s.saturation = 60;
    return s;
}

void BM_TonePass_Sliders(benchmark::State& state)
{
    const TBitmap& src = Source();
    TBitmap dst(kW, kH);
    const ToneSettings s = Sliders();
    for (auto _ : state) {
        ApplyTonePass(s, src, nullptr, dst);
        benchmark::DoNotOptimize(dst.Bits());
    }
}

void BM_TonePass_AllTone(benchmark::State& state)
{
    const TBitmap& src = Source();
    TBitmap dst(kW, kH);
    ToneSettings s = Sliders();
    s.lightness = 30;
    s.darkness = 10;
    s.splitlight = 1;
    s.posterize = 3;
    s.invert = true;
    for (auto _ : state) {
        ApplyTonePass(s, src, nullptr, dst);
        benchmark::DoNotOptimize(dst.Bits());
    }
}

void BM_TonePass_Grey(benchmark::State& state)
{
    const TBitmap& src = Source();
    TBitmap dst(kW, kH);
    ToneSettings s = Sliders();
    s.grayscale = true;
    for (auto _ : state) {
        ApplyTonePass(s, src, nullptr, dst);
        benchmark::DoNotOptimize(dst.Bits());
    }
}

// The sliders with a mono noise layer of 100, as the texture effect fills it.
void BM_TonePass_Noise(benchmark::State& state)
{
    const TBitmap& src = Source();
    TBitmap dst(kW, kH), noise(kW, kH);
    std::mt19937 rng(3);
    for (int y = 0; y < kH; ++y) {
        std::uint8_t* row = noise.ScanLine(y);
        for (int x = 0; x < kW; ++x)
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = std::uint8_t(std::max(0, int(rng() % 100) - 50));
    }
    const ToneSettings s = Sliders();
    for (auto _ : state) {
        ApplyTonePass(s, src, &noise, dst);
        benchmark::DoNotOptimize(dst.Bits());
    }
}

void BM_TonePass_Reference(benchmark::State& state)
{
    const TBitmap& src = Source();
    TBitmap dst(kW, kH);
    const ToneSettings s = Sliders();
    for (auto _ : state) {
        ApplyTonePassReference(s, src, nullptr, dst);
        benchmark::DoNotOptimize(dst.Bits());
    }
}
} // namespace

BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TonePass_Sliders)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TonePass_AllTone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TonePass_Grey)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TonePass_Noise)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TonePass_Reference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_MAIN();
