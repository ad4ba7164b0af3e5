// Opening a 6000 x 4000 PNG, TIFF and WebP with an embedded Display P3 profile (converted to sRGB
// while the rows are decoded) against the same picture without one, against decoding it
// and then converting it as a separate pass (the bytes are the same), and against a plain
// copy of the decoded picture: the unit the conversion's cost is told in.
#include "BenchPng.h"
#include "graphics/Bitmap.h"
#include "graphics/Graphic.h"
#include "graphics/color/ColorManagement.h"
#include "graphics/formats/Readers.h"
#include <benchmark/benchmark.h>
#include <QByteArray>
#include <QColorSpace>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

namespace {
constexpr int kWidth = 6000, kHeight = 4000;

// A photo-like picture as red, green, blue rows: smooth gradients with sensor-like noise.
const std::vector<std::uint8_t>& Photo()
{
    static const std::vector<std::uint8_t> pixels = [] {
        std::vector<std::uint8_t> p(std::size_t(kWidth) * kHeight * 3);
        std::uint32_t noise = 12345;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                noise = noise * 1103515245u + 12345u;
                const int n = int((noise >> 16) & 7) - 4;
                std::uint8_t* d = p.data() + (std::size_t(y) * kWidth + std::size_t(x)) * 3;
                d[0] = std::uint8_t(std::clamp(x * 255 / kWidth + n, 0, 255));
                d[1] = std::uint8_t(std::clamp(y * 255 / kHeight + n, 0, 255));
                d[2] = std::uint8_t(std::clamp(((x ^ y) & 255) / 2 + 64 + n, 0, 255));
            }
        return p;
    }();
    return pixels;
}

QByteArray P3()
{
    return QColorSpace(QColorSpace::DisplayP3).iccProfile();
}

QByteArray MakePng(const QByteArray& icc)
{
    return WriteBenchPng(
        kWidth, kHeight, PNG_COLOR_TYPE_RGB, [](int y) { return Photo().data() + std::size_t(y) * kWidth * 3; }, icc);
}

// Strips of libtiff's default size, deflate-compressed with a predictor or not compressed.
QByteArray MakeTiff(const QByteArray& icc, bool deflate)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.tif"));
    TIFF* t = TIFFOpen(path.toLocal8Bit().constData(), "w");
    if (!t) {
        std::fprintf(stderr, "libtiff could not write the test picture\n");
        std::exit(1);
    }
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(kWidth));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(kHeight));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, std::uint16_t(8));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(3));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, std::uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, std::uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(t, TIFFTAG_COMPRESSION, std::uint16_t(deflate ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE));
    if (deflate)
        TIFFSetField(t, TIFFTAG_PREDICTOR, std::uint16_t(PREDICTOR_HORIZONTAL));
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    if (!icc.isEmpty())
        TIFFSetField(t, TIFFTAG_ICCPROFILE, std::uint32_t(icc.size()), icc.constData());
    // libtiff's predictor differences the row it is given in place: it gets a copy, so that
    // the picture stays the same for the next file.
    std::vector<std::uint8_t> row(std::size_t(kWidth) * 3);
    for (int y = 0; y < kHeight; ++y) {
        std::memcpy(row.data(), Photo().data() + std::size_t(y) * kWidth * 3, row.size());
        TIFFWriteScanline(t, row.data(), std::uint32_t(y), 0);
    }
    TIFFClose(t);
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void PutU32LE(QByteArray& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += char((v >> (8 * i)) & 0xFF);
}

// Lossy at quality 90 (cwebp's default settings otherwise); with a profile, in the extended
// format with an ICCP chunk before the bitstream.
QByteArray MakeWebp(const QByteArray& icc)
{
    static const QByteArray simple = [] {
        std::uint8_t* encoded = nullptr;
        const std::size_t size = WebPEncodeRGB(Photo().data(), kWidth, kHeight, kWidth * 3, 90, &encoded);
        QByteArray out(reinterpret_cast<const char*>(encoded), qsizetype(size));
        WebPFree(encoded);
        return out;
    }();
    if (icc.isEmpty())
        return simple;
    QByteArray body("WEBP");
    body += "VP8X";
    PutU32LE(body, 10);
    body += char(0x20); // ICC profile
    body += QByteArray(3, '\0');
    for (const int side : {kWidth - 1, kHeight - 1})
        for (int i = 0; i < 3; ++i)
            body += char((side >> (8 * i)) & 0xFF);
    body += "ICCP";
    PutU32LE(body, std::uint32_t(icc.size()));
    body += icc;
    if (icc.size() % 2)
        body += '\0';
    body += simple.mid(12);
    QByteArray file("RIFF");
    PutU32LE(file, std::uint32_t(body.size()));
    return file + body;
}

struct Files {
    QByteArray plain, p3;
};
const Files& Png()
{
    static const Files f{MakePng(QByteArray()), MakePng(P3())};
    return f;
}
const Files& Tiff()
{
    static const Files f{MakeTiff(QByteArray(), true), MakeTiff(P3(), true)};
    return f;
}
const Files& RawTiff()
{
    static const Files f{MakeTiff(QByteArray(), false), MakeTiff(P3(), false)};
    return f;
}

const Files& Webp()
{
    static const Files f{MakeWebp(QByteArray()), MakeWebp(P3())};
    return f;
}

template <typename Read>
void Open(benchmark::State& state, Read read, const QByteArray& data)
{
    for (auto _ : state) {
        auto g = read(data);
        benchmark::DoNotOptimize(g->Width());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(kWidth) * kHeight);
}

// The picture without its profile decoded, then converted as a separate pass: what opening
// did before the conversion followed the decoding.
template <typename Read>
void OpenThenConvert(benchmark::State& state, Read read, const QByteArray& data)
{
    const color::SharedTransform p3 = color::IccToSrgb(P3());
    for (auto _ : state) {
        auto g = read(data);
        color::ConvertToSrgb(dynamic_cast<TBitmap&>(*g), p3);
        benchmark::DoNotOptimize(g->Width());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(kWidth) * kHeight);
}

void BM_ReadPng(benchmark::State& s) { Open(s, ReadPng, Png().plain); }
void BM_ReadPngP3(benchmark::State& s) { Open(s, ReadPng, Png().p3); }
void BM_ReadPngThenConvertP3(benchmark::State& s) { OpenThenConvert(s, ReadPng, Png().plain); }
void BM_ReadTiffDeflate(benchmark::State& s) { Open(s, ReadTiff, Tiff().plain); }
void BM_ReadTiffDeflateP3(benchmark::State& s) { Open(s, ReadTiff, Tiff().p3); }
void BM_ReadTiffDeflateThenConvertP3(benchmark::State& s) { OpenThenConvert(s, ReadTiff, Tiff().plain); }
void BM_ReadTiffRaw(benchmark::State& s) { Open(s, ReadTiff, RawTiff().plain); }
void BM_ReadTiffRawP3(benchmark::State& s) { Open(s, ReadTiff, RawTiff().p3); }
void BM_ReadTiffRawThenConvertP3(benchmark::State& s) { OpenThenConvert(s, ReadTiff, RawTiff().plain); }
void BM_ReadWebp(benchmark::State& s) { Open(s, ReadWebp, Webp().plain); }
void BM_ReadWebpP3(benchmark::State& s) { Open(s, ReadWebp, Webp().p3); }
void BM_ReadWebpThenConvertP3(benchmark::State& s) { OpenThenConvert(s, ReadWebp, Webp().plain); }

// One plain copy of the decoded picture.
void BM_PlainCopyDecoded(benchmark::State& state)
{
    const auto g = ReadPng(Png().plain);
    const auto& source = dynamic_cast<const TBitmap&>(*g);
    const std::size_t bytes = std::size_t(source.BytesPerLine()) * std::size_t(source.Height());
    std::vector<std::uint8_t> out(bytes);
    for (auto _ : state) {
        std::memcpy(out.data(), source.Bits(), bytes);
        benchmark::DoNotOptimize(out.data());
    }
}
} // namespace

BENCHMARK(BM_ReadPng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadPngP3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadPngThenConvertP3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadTiffDeflate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadTiffDeflateP3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadTiffDeflateThenConvertP3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadTiffRaw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadTiffRawP3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadTiffRawThenConvertP3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadWebp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadWebpP3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadWebpThenConvertP3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainCopyDecoded)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
