// Opening today's formats and converting colours. A 4000 x 3000 photo-like picture is
// encoded once by the Debian encoders (cwebp, cjxl, heif-enc, avifenc; a benchmark whose
// encoder is missing is skipped), then each reader (ReadWebp, ReadJxl, ReadHeif, ReadAvif:
// the whole open, checks, child process, alpha and colour included) is timed against the
// library's own decode of the same bytes into memory, with the same thread settings on
// both sides: libjxl's parallel runner with its default count (one thread per hardware
// thread), libwebp's threads on, libheif's own choice for its codecs (the same library
// either way), LibRaw's OpenMP default. A 5472 x 3648 DNG made here is timed against
// LibRaw's own processing with the reader's settings. The colour benchmarks time the
// conversion of a 6000 x 4000 bitmap from Display P3 (the vector matrix/TRC path, and lcms2
// itself with several of its options, threads over bands of rows either way) against a
// plain copy of it.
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
#include <libraw/libraw.h>
#include <lcms2.h>
#include <sched.h>
#include <thread>
#include "graphics/VectorTarget.h"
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
        // The reader's settings: its threads on, straight into rows of blue, green, red.
        std::vector<std::uint8_t> out(std::size_t(kWidth) * kHeight * 3);
        WebPDecoderConfig config;
        WebPInitDecoderConfig(&config);
        config.options.use_threads = 1;
        config.output.colorspace = MODE_BGR;
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = out.data();
        config.output.u.RGBA.stride = kWidth * 3;
        config.output.u.RGBA.size = out.size();
        WebPDecode(reinterpret_cast<const std::uint8_t*>(d.constData()), std::size_t(d.size()), &config);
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

// A 20-megapixel camera raw file made here: an uncompressed DNG holding a 16-bit Bayer
// mosaic (RGGB) of a photo-like picture, with a colour matrix (the camera sees linear
// sRGB), a neutral white balance as shot, and black and white levels, which LibRaw reads
// as it reads a camera's DNG.
constexpr int kRawWidth = 5472, kRawHeight = 3648;

void PutU16(QByteArray& b, std::uint32_t v) { b.append(char(v & 0xFF)).append(char(v >> 8 & 0xFF)); }
void PutU32(QByteArray& b, std::uint32_t v) { PutU16(b, v & 0xFFFF), PutU16(b, v >> 16); }

const QByteArray& Dng()
{
    static const QByteArray file = [] {
        struct Entry {
            std::uint16_t tag, type;
            std::uint32_t count;
            QByteArray value; // its bytes; more than 4 go after the directory
        };
        auto shorts = [](std::initializer_list<std::uint32_t> v) { QByteArray b; for (auto x : v) PutU16(b, x); return b; };
        auto longs = [](std::initializer_list<std::uint32_t> v) { QByteArray b; for (auto x : v) PutU32(b, x); return b; };
        auto rationals = [](std::initializer_list<double> v) {
            QByteArray b;
            for (double x : v)
                PutU32(b, std::uint32_t(std::int32_t(std::lround(x * 10000)))), PutU32(b, 10000);
            return b;
        };
        const QByteArray model("Corvandel bench\0", 16);
        const std::uint32_t pixelBytes = std::uint32_t(kRawWidth) * kRawHeight * 2;
        std::vector<Entry> entries = {
            {254, 4, 1, longs({0})},
            {256, 4, 1, longs({kRawWidth})},
            {257, 4, 1, longs({kRawHeight})},
            {258, 3, 1, shorts({16, 0})},
            {259, 3, 1, shorts({1, 0})},
            {262, 3, 1, shorts({32803, 0})},
            {271, 2, std::uint32_t(model.size()), model},
            {272, 2, std::uint32_t(model.size()), model},
            {273, 4, 1, longs({0})}, // the strip's offset, set below
            {274, 3, 1, shorts({1, 0})},
            {277, 3, 1, shorts({1, 0})},
            {278, 4, 1, longs({kRawHeight})},
            {279, 4, 1, longs({pixelBytes})},
            {284, 3, 1, shorts({1, 0})},
            {33421, 3, 2, shorts({2, 2})},
            {33422, 1, 4, QByteArray("\0\1\1\2", 4)},
            {50706, 1, 4, QByteArray("\1\4\0\0", 4)},
            {50708, 2, std::uint32_t(model.size()), model},
            {50714, 4, 1, longs({256})},
            {50717, 4, 1, longs({65535})},
            {50721, 10, 9, rationals({3.2406, -1.5372, -0.4986, -0.9689, 1.8758, 0.0415, 0.0557, -0.2040, 1.0570})},
            {50728, 5, 3, rationals({1, 1, 1})},
            {50778, 3, 1, shorts({21, 0})},
        };
        const std::uint32_t dirBytes = 2 + 12 * std::uint32_t(entries.size()) + 4;
        std::uint32_t extra = 8 + dirBytes;
        QByteArray out("II*\0", 4), after;
        PutU32(out, 8);
        PutU16(out, std::uint32_t(entries.size()));
        std::uint32_t stripAt = 0;
        for (const Entry& e : entries)
            if (e.value.size() > 4)
                extra += std::uint32_t(e.value.size() + (e.value.size() & 1));
        stripAt = extra;
        for (Entry& e : entries) {
            if (e.tag == 273)
                e.value = longs({stripAt});
            PutU16(out, e.tag), PutU16(out, e.type), PutU32(out, e.count);
            if (e.value.size() <= 4) {
                out += e.value.leftJustified(4, '\0', true);
            } else {
                PutU32(out, std::uint32_t(8 + dirBytes + after.size()));
                after += e.value;
                if (after.size() & 1)
                    after.append('\0');
            }
        }
        PutU32(out, 0);
        out += after;
        // The mosaic: each photosite keeps its own colour of a smooth picture with noise.
        QByteArray pixels(qsizetype(pixelBytes), Qt::Uninitialized);
        auto* p = reinterpret_cast<std::uint8_t*>(pixels.data());
        std::uint32_t noise = 777;
        for (int y = 0; y < kRawHeight; ++y)
            for (int x = 0; x < kRawWidth; ++x, p += 2) {
                noise = noise * 1103515245u + 12345u;
                const int n = int((noise >> 16) & 255) - 128;
                const int colour = (y & 1) + (x & 1); // 0 red, 1 green, 2 blue
                const int level = colour == 0 ? x * 50000 / kRawWidth : colour == 1 ? y * 50000 / kRawHeight : (x + y) * 25000 / (kRawWidth + kRawHeight) + 8000;
                const int v = std::clamp(level + 256 + n, 0, 65535);
                p[0] = std::uint8_t(v & 0xFF);
                p[1] = std::uint8_t(v >> 8);
            }
        return out + pixels;
    }();
    return file;
}

void BM_ReadRaw(benchmark::State& s)
{
    const QByteArray& d = Dng();
    for (auto _ : s)
        benchmark::DoNotOptimize(ReadRaw(d));
    s.SetLabel(QStringLiteral("%1 x %2 DNG").arg(kRawWidth).arg(kRawHeight).toStdString());
}

// LibRaw's own processing with the reader's settings: camera white balance, sRGB, 8 bits,
// the file's orientation, into memory. It runs after BM_ReadRaw and the runs must not be
// interleaved: once OpenMP's threads exist in this process, a forked child's OpenMP waits
// for them for ever (the program itself never runs LibRaw outside a child).
void BM_LibrawProcess(benchmark::State& s)
{
    const QByteArray& d = Dng();
    for (auto _ : s) {
        auto raw = std::make_unique<LibRaw>();
        raw->imgdata.params.use_camera_wb = 1;
        raw->imgdata.params.output_color = 1;
        raw->imgdata.params.output_bps = 8;
        raw->imgdata.params.user_flip = -1;
        if (raw->open_buffer(const_cast<char*>(d.constData()), std::size_t(d.size())) != LIBRAW_SUCCESS || raw->unpack() != LIBRAW_SUCCESS ||
            raw->dcraw_process() != LIBRAW_SUCCESS) {
            s.SkipWithError("LibRaw refused the DNG");
            return;
        }
        int code = 0;
        libraw_processed_image_t* image = raw->dcraw_make_mem_image(&code);
        benchmark::DoNotOptimize(image);
        LibRaw::dcraw_clear_mem(image);
    }
}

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
// lcms2 alone, as the colour module ran before its vector path: one transform shared by
// as many threads as the process may use, each on a band of rows.
void Lcms2P3ToSrgb(benchmark::State& s, cmsUInt32Number flags)
{
    const cmsCIExyY white = {0.3127, 0.3290, 1};
    const cmsCIExyYTRIPLE p3 = {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
    const cmsFloat64Number srgbCurve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE source = cmsCreateRGBProfile(&white, &p3, curves);
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(source, TYPE_BGR_8, srgb, TYPE_BGR_8, INTENT_PERCEPTUAL, flags);
    cmsCloseProfile(source);
    cmsCloseProfile(srgb);
    cmsFreeToneCurve(curve);
    cpu_set_t set;
    const int threads = sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1;
    for (auto _ : s) {
        TBitmap copy = Big();
        const int h = copy.Height(), band = (h + threads - 1) / threads;
        std::vector<std::thread> workers;
        for (int y0 = 0; y0 < h; y0 += band)
            workers.emplace_back([&, y0] {
                for (int y = y0; y < std::min(h, y0 + band); ++y)
                    cmsDoTransform(t, copy.ScanLine(y), copy.ScanLine(y), cmsUInt32Number(copy.Width()));
            });
        for (auto& w : workers)
            w.join();
        benchmark::DoNotOptimize(copy.Bits());
    }
    cmsDeleteTransform(t);
}
void BM_ColourP3ToSrgbLcms2NoCache(benchmark::State& s) { Lcms2P3ToSrgb(s, cmsFLAGS_NOCACHE); }
void BM_ColourP3ToSrgbLcms2Cache(benchmark::State& s) { Lcms2P3ToSrgb(s, 0); }
void BM_ColourP3ToSrgbLcms2NoWhiteFixup(benchmark::State& s) { Lcms2P3ToSrgb(s, cmsFLAGS_NOCACHE | cmsFLAGS_NOWHITEONWHITEFIXUP); }
// The conversion alone on one thread, rows of the 24-megapixel picture in place, on each
// vector target the machine runs (scalar: lcms2's own transform).
void BM_ColourP3RowsOneThread(benchmark::State& s)
{
    const std::vector<VectorTarget> targets = RunnableVectorTargets();
    if (std::size_t(s.range(0)) >= targets.size()) {
        s.SkipWithError("no such target");
        return;
    }
    const VectorTarget target = targets[std::size_t(s.range(0))];
    UseVectorTarget(target);
    s.SetLabel(std::string(VectorTargetName(target)));
    const auto t = color::NclxToSrgb(12, 13);
    TBitmap copy = Big();
    for (auto _ : s) {
        color::ConvertRows(copy, *t, 0, copy.Height());
        benchmark::DoNotOptimize(copy.Bits());
    }
    ResetVectorTarget();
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
BENCHMARK(BM_ReadRaw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibrawProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColourP3ToSrgb)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColourP3ToSrgbLcms2NoCache)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColourP3ToSrgbLcms2Cache)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColourP3ToSrgbLcms2NoWhiteFixup)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColourP3RowsOneThread)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColourNone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainCopy24Mpx)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
