// Opening today's formats and converting colours. A 4000 x 3000 photo-like picture is
// encoded once by the Debian encoders (cwebp, cjxl, heif-enc, avifenc; a benchmark whose
// encoder is missing is skipped), then each reader (ReadWebp, ReadJxl, ReadHeif, ReadAvif:
// the whole open, checks, child process, alpha and colour included) is timed against the
// library's own decode of the same bytes into memory. The colour benchmarks time the lcms2
// conversion of a 6000 x 4000 bitmap from Display P3 against a plain copy of it.
#include "graphics/Bitmap.h"
#include "graphics/color/ColorManagement.h"
#include "graphics/formats/Readers.h"
#include <benchmark/benchmark.h>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <libheif/heif.h>
#include <jxl/decode.h>
#include <jxl/decode_cxx.h>
#include <jxl/thread_parallel_runner.h>
#include <jxl/thread_parallel_runner_cxx.h>
#include <webp/decode.h>
#include <cstring>
#include <map>
#include <vector>

namespace {
constexpr int kWidth = 4000, kHeight = 3000;

// Smooth gradients with a little sensor-like noise.
QImage Photo()
{
    QImage img(kWidth, kHeight, QImage::Format_RGB888);
    std::uint32_t noise = 12345;
    for (int y = 0; y < kHeight; ++y) {
        uchar* p = img.scanLine(y);
        for (int x = 0; x < kWidth; ++x, p += 3) {
            noise = noise * 1103515245u + 12345u;
            const int n = int((noise >> 16) & 7) - 4;
            p[0] = uchar(std::clamp(x * 255 / kWidth + n, 0, 255));
            p[1] = uchar(std::clamp(y * 255 / kHeight + n, 0, 255));
            p[2] = uchar(std::clamp((x + y) * 255 / (kWidth + kHeight) / 2 + 64 + n, 0, 255));
        }
    }
    return img;
}

// The picture encoded by the named program, or empty when it cannot be run.
const QByteArray& Encoded(const QString& suffix)
{
    static std::map<QString, QByteArray> files;
    auto it = files.find(suffix);
    if (it != files.end())
        return it->second;
    static QTemporaryDir dir;
    static const bool saved = Photo().save(dir.filePath(QStringLiteral("photo.png")), "PNG");
    const QString in = dir.filePath(QStringLiteral("photo.png")), out = dir.filePath(QStringLiteral("photo.") + suffix);
    QString program;
    QStringList args;
    if (suffix == QLatin1String("webp"))
        program = QStringLiteral("cwebp"), args = {QStringLiteral("-quiet"), QStringLiteral("-q"), QStringLiteral("90"), in, QStringLiteral("-o"), out};
    else if (suffix == QLatin1String("jxl"))
        program = QStringLiteral("cjxl"), args = {in, out, QStringLiteral("-d"), QStringLiteral("1"), QStringLiteral("--quiet")};
    else if (suffix == QLatin1String("heic"))
        program = QStringLiteral("heif-enc"), args = {QStringLiteral("-q"), QStringLiteral("90"), in, QStringLiteral("-o"), out};
    else
        program = QStringLiteral("avifenc"), args = {QStringLiteral("-s"), QStringLiteral("8"), in, out};
    QProcess p;
    p.start(program, args);
    QByteArray bytes;
    if (saved && p.waitForFinished(600000) && p.exitCode() == 0) {
        QFile f(out);
        if (f.open(QIODevice::ReadOnly))
            bytes = f.readAll();
    }
    return files.emplace(suffix, bytes).first->second;
}

template <typename Fn> void Run(benchmark::State& state, const QString& suffix, Fn fn)
{
    const QByteArray& data = Encoded(suffix);
    if (data.isEmpty()) {
        state.SkipWithError("encoder missing");
        return;
    }
    for (auto _ : state)
        fn(data);
    state.SetLabel(QStringLiteral("%1 bytes").arg(data.size()).toStdString());
}

void BM_ReadWebp(benchmark::State& s) { Run(s, QStringLiteral("webp"), [](const QByteArray& d) { benchmark::DoNotOptimize(ReadWebp(d)); }); }
void BM_LibwebpDecode(benchmark::State& s)
{
    Run(s, QStringLiteral("webp"), [](const QByteArray& d) {
        std::vector<std::uint8_t> out(std::size_t(kWidth) * kHeight * 3);
        WebPDecodeBGRInto(reinterpret_cast<const std::uint8_t*>(d.constData()), std::size_t(d.size()), out.data(), out.size(), kWidth * 3);
        benchmark::DoNotOptimize(out.data());
    });
}

void BM_ReadJxl(benchmark::State& s) { Run(s, QStringLiteral("jxl"), [](const QByteArray& d) { benchmark::DoNotOptimize(ReadJxl(d)); }); }
void BM_LibjxlDecode(benchmark::State& s)
{
    Run(s, QStringLiteral("jxl"), [](const QByteArray& d) {
        auto dec = JxlDecoderMake(nullptr);
        auto runner = JxlThreadParallelRunnerMake(nullptr, JxlThreadParallelRunnerDefaultNumWorkerThreads());
        JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_FULL_IMAGE);
        JxlDecoderSetParallelRunner(dec.get(), JxlThreadParallelRunner, runner.get());
        JxlDecoderSetInput(dec.get(), reinterpret_cast<const std::uint8_t*>(d.constData()), std::size_t(d.size()));
        JxlDecoderCloseInput(dec.get());
        const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
        std::vector<std::uint8_t> out;
        for (;;) {
            const JxlDecoderStatus st = JxlDecoderProcessInput(dec.get());
            if (st == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
                std::size_t size = 0;
                JxlDecoderImageOutBufferSize(dec.get(), &format, &size);
                out.resize(size);
                JxlDecoderSetImageOutBuffer(dec.get(), &format, out.data(), out.size());
            } else if (st != JXL_DEC_BASIC_INFO) {
                break;
            }
        }
        benchmark::DoNotOptimize(out.data());
    });
}

void LibheifDecode(const QByteArray& d)
{
    heif_context* ctx = heif_context_alloc();
    heif_context_read_from_memory_without_copy(ctx, d.constData(), std::size_t(d.size()), nullptr);
    heif_image_handle* handle = nullptr;
    heif_context_get_primary_image_handle(ctx, &handle);
    heif_image* img = nullptr;
    heif_decode_image(handle, &img, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr);
    benchmark::DoNotOptimize(img);
    heif_image_release(img);
    heif_image_handle_release(handle);
    heif_context_free(ctx);
}

void BM_ReadHeic(benchmark::State& s) { Run(s, QStringLiteral("heic"), [](const QByteArray& d) { benchmark::DoNotOptimize(ReadHeif(d)); }); }
void BM_LibheifDecodeHeic(benchmark::State& s) { Run(s, QStringLiteral("heic"), LibheifDecode); }
void BM_ReadAvif(benchmark::State& s) { Run(s, QStringLiteral("avif"), [](const QByteArray& d) { benchmark::DoNotOptimize(ReadAvif(d)); }); }
void BM_LibheifDecodeAvif(benchmark::State& s) { Run(s, QStringLiteral("avif"), LibheifDecode); }

// 24 megapixels, from Display P3 (nclx 12/13) to sRGB, against a plain copy.
TBitmap& Big()
{
    static TBitmap bmp = [] {
        TBitmap b(6000, 4000);
        for (int y = 0; y < b.Height(); ++y)
            for (int i = 0; i < 3 * b.Width(); ++i)
                b.ScanLine(y)[i] = std::uint8_t((i * 7 + y * 3) & 0xFF);
        return b;
    }();
    return bmp;
}
void BM_ColourP3ToSrgb(benchmark::State& s)
{
    const auto t = color::NclxToSrgb(12, 13);
    for (auto _ : s) {
        TBitmap copy = Big();
        color::ConvertToSrgb(copy, t);
        benchmark::DoNotOptimize(copy.Bits());
    }
}
void BM_ColourNone(benchmark::State& s)
{
    for (auto _ : s) {
        TBitmap copy = Big();
        benchmark::DoNotOptimize(copy.Bits());
    }
}
void BM_PlainCopy24Mpx(benchmark::State& s)
{
    std::vector<std::uint8_t> out(std::size_t(Big().BytesPerLine()) * Big().Height());
    for (auto _ : s) {
        std::memcpy(out.data(), Big().Bits(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
}

} // namespace

BENCHMARK(BM_ReadWebp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibwebpDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadJxl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibjxlDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadHeic)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibheifDecodeHeic)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadAvif)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibheifDecodeAvif)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColourP3ToSrgb)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColourNone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainCopy24Mpx)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
