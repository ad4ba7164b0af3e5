// Hostile metafiles (tests/support/HostileMetafiles.h), opened as the program opens a
// picture: read, checked against the playback budget, and drawn at natural size onto the
// working bitmap. Each should end, refused or drawn, within a second or two; the counter
// "refused" says which. Peak memory is the process's, read after the runs (ru_maxrss).
// With the shared samples at hand ($CORVANDEL_CORPUS, or ../shared/corpus from the source
// folder), the last lines time reading all sample metafiles (the costing pass included),
// the costing pass alone, and drawing them at natural size: what the check adds to opening.
#include "../tests/support/HostileMetafiles.h"
#include "graphics/Bitmap.h"
#include "graphics/Exceptions.h"
#include "graphics/Metafile.h"
#include "graphics/formats/MetafilePlayer.h"
#include "graphics/formats/Readers.h"
#include <QDir>
#include <QFile>
#include <memory>
#include <utility>
#include <vector>
#include <benchmark/benchmark.h>
#include <QGuiApplication>
#include <sys/resource.h>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

using Builder = std::function<QByteArray()>;

void Open(benchmark::State& state, const Builder& build, bool emf)
{
    const QByteArray file = build();
    int refused = 0;
    for (auto _ : state) {
        try {
            const auto g = emf ? ReadEmf(file) : ReadWmf(file);
            TBitmap working(g->Width(), g->Height());
            g->DrawOnto(working, 0, 0);
            benchmark::DoNotOptimize(working.ScanLine(0));
        } catch (const EInvalidGraphic&) {
            ++refused;
        }
    }
    state.counters["refused"] = double(refused) / double(state.iterations());
    state.counters["file_kB"] = double(file.size()) / 1024.0;
}

void Register(const char* name, bool emf, Builder build)
{
    benchmark::RegisterBenchmark(name, [=](benchmark::State& s) { Open(s, build, emf); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
}

struct Sample {
    QByteArray bytes;
    bool emf;
};

std::vector<Sample> CorpusSamples()
{
    const char* env = std::getenv("CORVANDEL_CORPUS");
    const QString root = env ? QString::fromLocal8Bit(env) : QStringLiteral(CORVANDEL_SOURCE_DIR "/../shared/corpus");
    std::vector<Sample> out;
    for (const char* ext : {"wmf", "emf"}) {
        const QDir dir(root + QLatin1Char('/') + QLatin1String(ext));
        for (const QFileInfo& fi : dir.entryInfoList({QStringLiteral("*.") + QLatin1String(ext)}, QDir::Files)) {
            QFile f(fi.filePath());
            if (f.open(QIODevice::ReadOnly))
                out.push_back({f.readAll(), QLatin1String(ext) == QLatin1String("emf")});
        }
    }
    return out;
}

enum class Step { Read, Cost, Draw };

void Corpus(benchmark::State& state, Step step)
{
    const std::vector<Sample> samples = CorpusSamples();
    if (samples.empty()) {
        state.SkipWithError("no sample metafiles");
        return;
    }
    std::vector<std::unique_ptr<TGraphic>> read;
    for (const Sample& s : samples)
        read.push_back(s.emf ? ReadEmf(s.bytes) : ReadWmf(s.bytes));
    for (auto _ : state) {
        for (std::size_t i = 0; i < samples.size(); ++i) {
            if (step == Step::Read) {
                benchmark::DoNotOptimize(samples[i].emf ? ReadEmf(samples[i].bytes) : ReadWmf(samples[i].bytes));
            } else if (step == Step::Cost) {
                benchmark::DoNotOptimize(metafile::CheckDrawingCost(dynamic_cast<const TMetafile&>(*read[i]).Records()));
            } else {
                TBitmap working(read[i]->Width(), read[i]->Height());
                read[i]->DrawOnto(working, 0, 0);
            }
        }
    }
    state.counters["files"] = double(samples.size());
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    using namespace hostile;
    Register("1_EmfPatternBrushes/200", true, [] { return EmfPatternBrushes(200); });
    Register("1_WmfPatternBrushes/200", false, [] { return WmfPatternBrushes(200); });
    Register("2_CrossingPolygon/16000", true, [] { return EmfCrossingPolygon(16000); });
    Register("2_CrossingPolygon2000px/16000", true, [] { return EmfCrossingPolygon(16000, 2000); });
    Register("2_CrossingPolygon4000px/16000", true, [] { return EmfCrossingPolygon(16000, 4000); });
    Register("3_EmfRectRegion/150000", true, [] { return EmfManyRectRegion(150000); });
    Register("3_WmfScanRegion/65535", false, [] { return WmfManyScanRegion(65535); });
    Register("4_XorClipPaths/1000", true, [] { return EmfXorClipPaths(1000); });
    Register("5_GradientTriangles/4096", true, [] { return EmfGradientTriangles(4096); });
    Register("5_FullFills5000px/4200", true, [] { return EmfFullFills(4200); });
    Register("6_RleStretchDibits/400", true, [] { return EmfRleStretchDibits(400); });
    Register("6_PlainWmfRleStretchDibs/400", false, [] { return WmfRleStretchDibs(400); });
    Register("7_WmfCut/48", false, [] { return Cut(WmfManyScanRegion(20000), 48); });
    Register("7_EmfCut/152", true, [] { return Cut(EmfManyRectRegion(20000), 152); });
    for (const auto& [name, step] : {std::pair{"Corpus/ReadAll", Step::Read}, std::pair{"Corpus/CostingPassAll", Step::Cost},
                                     std::pair{"Corpus/DrawAll", Step::Draw}})
        benchmark::RegisterBenchmark(name, [step = step](benchmark::State& s) { Corpus(s, step); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident memory: %.0f MB\n", double(usage.ru_maxrss) / 1024.0);
    return 0;
}
