// A tone-slider move on a 6000 x 4000 picture in the main window, through to the repainted
// picture: the slider's change handler, the tone pass over the rows the slot shows and the
// paint.
#include "app/Windows.h"
#include "controls/ExTrackBar.h"
#include "controls/ImageColorizer.h"
#include "graphics/Bitmap.h"
#include <QApplication>
#include <QPixmap>
#include <benchmark/benchmark.h>
#include <functional>
#include <memory>

namespace {

std::unique_ptr<TBitmap> LargePicture(int w, int h)
{
    auto bmp = std::make_unique<TBitmap>(w, h);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = bmp->ScanLine(y);
        for (int x = 0; x < w; ++x) {
            row[3 * x] = std::uint8_t(x * 7 + y);
            row[3 * x + 1] = std::uint8_t(x + y * 3);
            row[3 * x + 2] = std::uint8_t((x ^ y) * 5);
        }
    }
    return bmp;
}

struct Window {
    TStartupWindows windows;
    TPrincipalForm& form = windows.principal;
    explicit Window(int w, int h)
    {
        form.Image1->PictureOriginal().SetGraphic(LargePicture(w, h));
        form.show();
        QApplication::processEvents();
    }
};

// The luminosity slider moves back and forth, each move repainted (then `after`, if given).
void MoveLuminosity(benchmark::State& state, Window& window, const std::function<void()>& after = {})
{
    TExTrackBar* slider = window.form.TrackBarLUMINOSITE;
    int v = 0;
    for (auto _ : state) {
        v = v == 40 ? -40 : 40;
        slider->setPosition(v);
        window.form.Image1->repaint();
        if (after)
            after();
    }
}

// The slider moves (its change handler writes PicBrightness, which recomputes and repaints).
void BM_SliderChangeRepainted(benchmark::State& state)
{
    Window window(int(state.range(0)), int(state.range(1)));
    MoveLuminosity(state, window);
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
    state.counters["Mpixel/s"] = benchmark::Counter(double(state.iterations()) * double(state.range(0) * state.range(1)) / 1e6,
                                                    benchmark::Counter::kIsRate);
}

// The same with a colour noise layer, which the tone pass adds on the way.
void BM_SliderChangeRepaintedNoise(benchmark::State& state)
{
    Window window(int(state.range(0)), int(state.range(1)));
    window.form.Image1->setPicColorNoise(60);
    MoveLuminosity(state, window);
}

// The same, and the control's pixels read back as the screen would get them.
void BM_SliderChangeGrabbed(benchmark::State& state)
{
    Window window(int(state.range(0)), int(state.range(1)));
    TExTrackBar* slider = window.form.TrackBarCONTRASTE;
    int v = 0;
    for (auto _ : state) {
        v = v == 60 ? -60 : 60;
        slider->setPosition(v);
        benchmark::DoNotOptimize(window.form.Image1->grab());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}

// The same move, and then the whole adjusted picture asked for (as saving or copying it
// would): the rows the slot did not show are computed too.
void BM_SliderChangeRepaintedThenRead(benchmark::State& state)
{
    Window window(int(state.range(0)), int(state.range(1)));
    MoveLuminosity(state, window, [&] { benchmark::DoNotOptimize(window.form.Image1->PictureAdjusted().Graphic()); });
}

// Painting alone, picture unchanged: the share of the view in the figures above.
void BM_RepaintOnly(benchmark::State& state)
{
    Window window(int(state.range(0)), int(state.range(1)));
    for (auto _ : state)
        window.form.Image1->repaint();
}

} // namespace

BENCHMARK(BM_SliderChangeRepainted)->Args({6000, 4000})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SliderChangeRepaintedNoise)->Args({6000, 4000})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SliderChangeGrabbed)->Args({6000, 4000})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SliderChangeRepaintedThenRead)->Args({6000, 4000})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RepaintOnly)->Args({6000, 4000})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SliderChangeRepainted)->Args({1024, 768})->Unit(benchmark::kMillisecond)->UseRealTime();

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
