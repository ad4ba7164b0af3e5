// The tone pass on every vector target this machine runs, rounds interleaved with a plain copy
// in one process, so that a loaded machine slows all of them alike. Prints each pass's median
// and minimum, in milliseconds and in plain copies of the same round set.
// Usage: bench_tone_targets [rounds] [width height]
#include "effects/TonePipeline.h"
#include "graphics/VectorTarget.h"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const int w = argc > 3 ? std::atoi(argv[2]) : 6000, h = argc > 3 ? std::atoi(argv[3]) : 4000;
    TBitmap src(w, h), dst(w, h), noise(w, h);
    std::mt19937 rng(7);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = src.ScanLine(y);
        for (int x = 0; x < 3 * w; ++x)
            row[x] = std::uint8_t(rng());
    }
    // A mono noise layer of 100, as the texture effect fills it.
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = noise.ScanLine(y);
        for (int x = 0; x < w; ++x)
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = std::uint8_t(std::max(0, int(rng() % 100) - 50));
    }
    ToneSettings sliders;
    sliders.brightness = 20;
    sliders.contrast = 40;
    sliders.saturation = 60;
    ToneSettings grey = sliders;
    grey.grayscale = true;
    ToneSettings tables = sliders; // posterize and split light: the table path
    tables.lightness = 30;
    tables.darkness = 10;
    tables.splitlight = 1;
    tables.posterize = 3;
    tables.invert = true;

    struct Pass {
        const char* name;
        const ToneSettings* settings;
        bool noise;
    };
    const Pass passes[] = {{"copy", nullptr, false}, {"sliders", &sliders, false}, {"grey", &grey, false},
                           {"noise", &sliders, true}, {"tables", &tables, false}};
    constexpr int kPasses = int(sizeof passes / sizeof passes[0]);
    const std::vector<VectorTarget> targets = RunnableVectorTargets();
    std::vector<std::vector<std::vector<double>>> ms(targets.size(), std::vector<std::vector<double>>(kPasses));
    for (int r = 0; r < rounds; ++r)
        for (std::size_t t = 0; t < targets.size(); ++t) {
            UseVectorTarget(targets[t]);
            for (int k = 0; k < kPasses; ++k) {
                const auto start = std::chrono::steady_clock::now();
                if (!passes[k].settings) {
                    for (int y = 0; y < h; ++y)
                        std::memcpy(dst.ScanLine(y), src.ScanLine(y), std::size_t(3) * std::size_t(w));
                } else {
                    ApplyTonePass(*passes[k].settings, src, passes[k].noise ? &noise : nullptr, dst);
                }
                ms[t][std::size_t(k)].push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            }
        }
    ResetVectorTarget();
    for (std::size_t t = 0; t < targets.size(); ++t) {
        for (auto& v : ms[t])
            std::sort(v.begin(), v.end());
        const auto& copy = ms[t][0];
        const double copyMedian = copy[copy.size() / 2], copyMin = copy[0];
        std::printf("%-12s", std::string(VectorTargetName(targets[t])).c_str());
        for (int k = 0; k < kPasses; ++k) {
            const auto& v = ms[t][std::size_t(k)];
            std::printf("  %s %.1f (%.2f) min %.1f (%.2f)", passes[k].name, v[v.size() / 2], v[v.size() / 2] / copyMedian,
                        v[0], v[0] / copyMin);
        }
        std::printf("\n");
    }
    return 0;
}
