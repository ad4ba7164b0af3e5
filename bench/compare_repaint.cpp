// The comparison window's view on a 6000 x 4000 pair (the retouched picture and a decoded
// JPEG of it), filling a 1920 x 1080 window: one pan step or one zoom step, through to the
// repainted view. Run as `taskset -c 0,1 build/bench/bench_compare_repaint`.
#include "compare/ComparisonView.h"
#include "graphics/Bitmap.h"
#include "graphics/JPEGImage.h"
#include "graphics/formats/Readers.h"
#include <QApplication>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

TBitmap Photo(int w, int h)
{
    TBitmap bmp(w, h);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = bmp.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            row[3 * x] = std::uint8_t(x * 7 + y);
            row[3 * x + 1] = std::uint8_t(x + y * 3);
            row[3 * x + 2] = std::uint8_t((x ^ y) * 5);
        }
    }
    return bmp;
}

// One pair for every case: encoding and decoding 24 megapixels is not what is measured.
const std::pair<TBitmap, TBitmap>& Pair()
{
    static const std::pair<TBitmap, TBitmap> pair = [] {
        TBitmap retouched = Photo(6000, 4000);
        TJPEGImage jpeg;
        jpeg.Assign(retouched);
        jpeg.SetCompressionQuality(80);
        const std::unique_ptr<TGraphic> decoded = ReadJpeg(jpeg.Data());
        return std::make_pair(std::move(retouched), TBitmap(dynamic_cast<const TBitmap&>(*decoded)));
    }();
    return pair;
}

struct View {
    TComparisonView view;
    View(TComparisonView::Mode mode, double zoom)
    {
        view.resize(1920, 1080);
        view.SetPictures(Pair().first, Pair().second);
        view.SetMode(mode);
        if (zoom > 0)
            view.SetZoom(zoom);
        else
            view.Fit();
        view.show();
        QApplication::processEvents();
    }
};

// A drag of a few pixels back and forth, each step repainted.
void BM_Pan(benchmark::State& state)
{
    View v(TComparisonView::Mode(state.range(0)), double(state.range(1)) / 100.0);
    int step = 0;
    for (auto _ : state) {
        v.view.PanBy(QPointF((step++ & 1) ? 7 : -7, 3 * ((step & 2) ? 1 : -1)));
        v.view.repaint();
    }
    state.counters["device Mpixel"] = 1920.0 * 1080.0 / 1e6;
}

// One zoom step in and one out about the centre, each repainted.
void BM_ZoomStep(benchmark::State& state)
{
    View v(TComparisonView::Mode(state.range(0)), double(state.range(1)) / 100.0);
    bool in = true;
    for (auto _ : state) {
        if (in)
            v.view.ZoomIn();
        else
            v.view.ZoomOut();
        in = !in;
        v.view.repaint();
    }
}

// Fitting the whole 24 megapixels into the window: the reduction path at its largest.
void BM_FitRepaint(benchmark::State& state)
{
    View v(TComparisonView::Mode(state.range(0)), 0);
    for (auto _ : state)
        v.view.repaint();
}

// A new JPEG handed to the view: the copies of the pair, their halved copies and the
// difference map (what a conversion adds while the window is open, decoding aside).
void BM_NewPair(benchmark::State& state)
{
    View v(TComparisonView::Mode::SideBySide, 1.0);
    for (auto _ : state) {
        v.view.SetPictures(Pair().first, Pair().second);
        v.view.repaint();
    }
}

// Decoding the 24-megapixel JPEG, which the window does once per conversion.
void BM_DecodeJpeg(benchmark::State& state)
{
    TJPEGImage jpeg;
    jpeg.Assign(Pair().first);
    jpeg.SetCompressionQuality(80);
    const QByteArray data = jpeg.Data();
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadJpeg(data));
}

// The pixels of one full pane alone, without the widget: the view's share of the figures.
void BM_RenderPaneOnly(benchmark::State& state)
{
    static const TPixelLevels retouched(Pair().first), jpeg(Pair().second),
        difference(DifferenceMap(Pair().first, Pair().second));
    TPaneJob job;
    job.retouched = &retouched;
    job.jpeg = &jpeg;
    job.difference = &difference;
    job.content = TPaneContent(state.range(0));
    job.camera.scale = double(state.range(1)) / 100.0;
    job.camera.originX = 1000;
    job.camera.originY = 500;
    job.splitColumn = 960;
    QImage out(1920, 1080, QImage::Format_RGB32);
    for (auto _ : state) {
        RenderPane(job, QPoint(0, 0), out);
        benchmark::DoNotOptimize(out.constBits());
    }
}

} // namespace

// Contents: 0 retouched, 2 curtain, 3 difference; zoom in per cent.
BENCHMARK(BM_RenderPaneOnly)->ArgsProduct({{0, 2, 3}, {16, 25, 100, 400}})->Unit(benchmark::kMillisecond)->UseRealTime();
// Modes: 0 side by side, 1 curtain, 2 difference; zoom in per cent.
BENCHMARK(BM_Pan)->ArgsProduct({{0, 1, 2}, {100, 400}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pan)->Args({0, 25})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZoomStep)->ArgsProduct({{0, 2}, {100, 400}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FitRepaint)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NewPair)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
