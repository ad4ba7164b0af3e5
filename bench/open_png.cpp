// Opening a 6000 x 4000 PNG: ReadPng (decode into the working bitmap, checks included)
// against a plain libpng decode of the same data into a buffer, for an RGB and an RGBA
// picture. The last lines give ReadPng's median time over plain libpng's, both timed in
// turn by BM_Ratio.
#include "BenchPng.h"
#include "graphics/Bitmap.h"
#include "graphics/formats/Readers.h"
#include <benchmark/benchmark.h>
#include <QByteArray>
#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <png.h>

namespace {
constexpr int kWidth = 6000, kHeight = 4000;

// A photo-like picture: smooth gradients with a little sensor-like noise. The RGBA one adds
// a soft alpha ramp with a fully opaque half, as a cut-out photo has.
QByteArray MakePicture(bool alpha)
{
    const int channels = alpha ? 4 : 3;
    std::vector<png_byte> row(std::size_t(kWidth) * std::size_t(channels));
    std::uint32_t noise = 12345;
    return WriteBenchPng(kWidth, kHeight, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, [&](int y) {
        for (int x = 0; x < kWidth; ++x) {
            noise = noise * 1103515245u + 12345u;
            const int n = int((noise >> 16) & 7) - 4;
            png_byte* p = row.data() + std::size_t(x) * std::size_t(channels);
            p[0] = png_byte(std::clamp(x * 255 / kWidth + n, 0, 255));
            p[1] = png_byte(std::clamp(y * 255 / kHeight + n, 0, 255));
            p[2] = png_byte(std::clamp((x + y) * 255 / (kWidth + kHeight) / 2 + 64 + n, 0, 255));
            if (alpha)
                p[3] = png_byte(x < kWidth / 2 ? 255 : std::clamp(255 - (x - kWidth / 2) * 255 / (kWidth / 2) + n, 0, 255));
        }
        return static_cast<const png_byte*>(row.data());
    });
}

const QByteArray& Picture(bool alpha)
{
    static const QByteArray rgb = MakePicture(false);
    static const QByteArray rgba = MakePicture(true);
    return alpha ? rgba : rgb;
}

struct Source {
    const png_byte* data;
    std::size_t size;
    std::size_t pos;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length)
{
    auto* src = static_cast<Source*>(png_get_io_ptr(png));
    if (length > src->size - src->pos)
        png_error(png, "truncated");
    std::memcpy(out, src->data + src->pos, length);
    src->pos += length;
}

// The straightforward libpng decode: default settings, every row into one buffer that
// was allocated once, outside the timing.
void PlainDecode(const QByteArray& data, std::vector<png_byte>& pixels, std::vector<png_bytep>& rows)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        std::fprintf(stderr, "libpng could not read the test picture\n");
        std::exit(1);
    }
    Source src{reinterpret_cast<const png_byte*>(data.constData()), std::size_t(data.size()), 0};
    png_set_read_fn(png, &src, ReadFromMemory);
    png_read_info(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (pixels.size() != rowBytes * height) {
        pixels.assign(rowBytes * height, 0);
        rows.resize(height);
    }
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = pixels.data() + y * rowBytes;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Milliseconds(const std::chrono::steady_clock::time_point& start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_ReadPng(benchmark::State& state)
{
    const QByteArray& data = Picture(state.range(0) != 0);
    for (auto _ : state) {
        auto g = ReadPng(data);
        benchmark::DoNotOptimize(g->Width());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(kWidth) * kHeight);
}

void BM_PlainLibpng(benchmark::State& state)
{
    const QByteArray& data = Picture(state.range(0) != 0);
    std::vector<png_byte> pixels;
    std::vector<png_bytep> rows;
    PlainDecode(data, pixels, rows); // takes the buffer, untimed
    for (auto _ : state) {
        PlainDecode(data, pixels, rows);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(kWidth) * kHeight);
}

// Both decodes in turn within each iteration, so that a change of load on a shared
// machine weighs on both alike; the ratio is of the medians.
struct Ratio {
    double ours = 0, plain = 0;
};
Ratio g_ratio[2];

void BM_Ratio(benchmark::State& state)
{
    const bool alpha = state.range(0) != 0;
    const QByteArray& data = Picture(alpha);
    std::vector<png_byte> pixels;
    std::vector<png_bytep> rows;
    PlainDecode(data, pixels, rows);
    std::vector<double> ours, plain;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto g = ReadPng(data);
        benchmark::DoNotOptimize(g->Width());
        ours.push_back(Milliseconds(start));
        g.reset(); // releasing the picture is not part of opening it
        start = std::chrono::steady_clock::now();
        PlainDecode(data, pixels, rows);
        benchmark::DoNotOptimize(pixels.data());
        plain.push_back(Milliseconds(start));
    }
    g_ratio[alpha] = {Median(ours), Median(plain)};
    state.counters["ReadPng_ms"] = g_ratio[alpha].ours;
    state.counters["libpng_ms"] = g_ratio[alpha].plain;
    state.counters["ratio"] = g_ratio[alpha].ours / g_ratio[alpha].plain;
}

// The two decodes must agree (alpha put on white for ours), or the comparison means nothing.
bool SameResult(bool alpha)
{
    const QByteArray& data = Picture(alpha);
    std::vector<png_byte> pixels;
    std::vector<png_bytep> rows;
    PlainDecode(data, pixels, rows);
    const auto graphic = ReadPng(data);
    const auto* bitmap = dynamic_cast<const TBitmap*>(graphic.get());
    if (!bitmap || bitmap->Width() != kWidth || bitmap->Height() != kHeight)
        return false;
    const int channels = alpha ? 4 : 3;
    for (int y = 0; y < kHeight; ++y) {
        const png_byte* s = rows[std::size_t(y)];
        const std::uint8_t* d = bitmap->ScanLine(y);
        for (int x = 0; x < kWidth; ++x, s += channels, d += 3) {
            const int a = alpha ? s[3] : 255;
            for (int c = 0; c < 3; ++c) {
                const int expected = (s[2 - c] * a + 255 * (255 - a) + 127) / 255;
                if (d[c] != expected)
                    return false;
            }
        }
    }
    return true;
}
} // namespace

BENCHMARK(BM_ReadPng)->Arg(0)->Arg(1)->ArgName("alpha")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainLibpng)->Arg(0)->Arg(1)->ArgName("alpha")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ratio)->Arg(0)->Arg(1)->ArgName("alpha")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    for (const bool alpha : {false, true}) {
        std::printf("%s picture: %.1f MB of PNG\n", alpha ? "RGBA" : "RGB", double(Picture(alpha).size()) / 1e6);
        if (!SameResult(alpha)) {
            std::fprintf(stderr, "ReadPng and plain libpng disagree on the %s picture\n", alpha ? "RGBA" : "RGB");
            return 1;
        }
    }
    if (const char* path = std::getenv("OPEN_PNG_WRITE")) {
        // For comparing with other decoders by hand: <path>-rgb.png and <path>-rgba.png.
        for (const bool alpha : {false, true})
            if (FILE* f = std::fopen((std::string(path) + (alpha ? "-rgba.png" : "-rgb.png")).c_str(), "wb")) {
                std::fwrite(Picture(alpha).constData(), 1, std::size_t(Picture(alpha).size()), f);
                std::fclose(f);
            }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const bool alpha : {false, true})
        if (g_ratio[alpha].plain > 0)
            std::printf("%-4s: ReadPng %.1f ms, plain libpng %.1f ms (medians of paired runs), ratio %.3f\n",
                        alpha ? "RGBA" : "RGB", g_ratio[alpha].ours, g_ratio[alpha].plain,
                        g_ratio[alpha].ours / g_ratio[alpha].plain);
    return 0;
}
