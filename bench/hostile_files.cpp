// Small hostile files that declare giant pictures or are cut short: each must be refused
// before the canvas is allocated. Time per read, and the process's peak memory after all
// of them (getrusage), which stays near the program's own size.
#include "graphics/Bitmap.h"
#include "graphics/Exceptions.h"
#include "graphics/JPEGImage.h"
#include "graphics/formats/Readers.h"
#include <benchmark/benchmark.h>
#include <QByteArray>
#include <functional>
#include <sys/resource.h>

namespace {
void Put16(QByteArray& b, unsigned v) { b.append(char(v & 0xFF)).append(char(v >> 8 & 0xFF)); }
void Put32(QByteArray& b, unsigned v) { Put16(b, v & 0xFFFF); Put16(b, v >> 16); }

// 138 bytes: a 16-byte group 4 fax strip declaring 20000 x 20000.
QByteArray FaxTiff()
{
    QByteArray b("II*\0", 4);
    Put32(b, 8);
    const unsigned tags[][3] = {{256, 4, 20000}, {257, 4, 20000}, {258, 3, 1}, {259, 3, 4},
                                {262, 3, 0},     {273, 4, 122},   {278, 4, 20000}, {279, 4, 16}};
    Put16(b, 8);
    for (const auto& t : tags) {
        Put16(b, t[0]);
        Put16(b, t[1]);
        Put32(b, 1);
        Put32(b, t[2]);
    }
    Put32(b, 0);
    b.append(QByteArray(16, '\0'));
    return b;
}

// 31 bytes: a GIF whose screen and frame are 20000 x 20000.
QByteArray GiantGif()
{
    return QByteArray("GIF89a") + QByteArray::fromHex("204e204e000000" "2c00000000204e204e00" "0804000102033b");
}

// About 1 KB: an RLE8 bitmap declaring 20000 x 20000.
QByteArray RleBmp()
{
    QByteArray pixels;
    for (int i = 0; i < 254; ++i)
        pixels.append("\xFF\x01\x00\x00", 4);
    pixels.append("\x00\x01", 2);
    QByteArray b("BM");
    Put32(b, unsigned(14 + 40 + 8 + pixels.size()));
    Put32(b, 0);
    Put32(b, 14 + 40 + 8);
    Put32(b, 40);
    Put32(b, 20000);
    Put32(b, 20000);
    Put16(b, 1);
    Put16(b, 8);
    Put32(b, 1);
    Put32(b, unsigned(pixels.size()));
    Put32(b, 2835);
    Put32(b, 2835);
    Put32(b, 2);
    Put32(b, 0);
    Put32(b, 0x1E140A);
    Put32(b, 0x0000C8);
    return b + pixels;
}

TBitmap Noise(int w, int h)
{
    TBitmap bmp(w, h);
    std::uint32_t v = 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 3 * w; ++x)
            bmp.ScanLine(y)[x] = std::uint8_t((v = v * 1103515245u + 12345u) >> 24);
    return bmp;
}

// A small JPEG whose frame header says 20000 x 20000.
QByteArray PatchedJpeg()
{
    QByteArray b = EncodeJpeg(Noise(64, 64), 90);
    const qsizetype sof = b.indexOf("\xFF\xC0");
    b[sof + 5] = '\x4E'; b[sof + 6] = '\x20';
    b[sof + 7] = '\x4E'; b[sof + 8] = '\x20';
    return b;
}

// A 3000 x 2000 photograph cut to its first 500 bytes.
QByteArray CutJpeg()
{
    return EncodeJpeg(Noise(3000, 2000), 90).left(500);
}

void Refuse(benchmark::State& state, std::unique_ptr<TGraphic> (*read)(const QByteArray&), const QByteArray& data)
{
    int refused = 0;
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(read(data));
        } catch (const EInvalidGraphic&) {
            ++refused;
        }
    }
    if (refused != state.iterations())
        state.SkipWithError("a hostile file was accepted");
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["bytes"] = double(data.size());
    state.counters["peak_rss_MB"] = double(usage.ru_maxrss) / 1024.0;
}

void BM_FaxTiff20000(benchmark::State& s) { Refuse(s, ReadTiff, FaxTiff()); }
void BM_Gif20000(benchmark::State& s) { Refuse(s, ReadGif, GiantGif()); }
void BM_RleBmp20000(benchmark::State& s) { Refuse(s, ReadBmp, RleBmp()); }
void BM_JpegPatched20000(benchmark::State& s) { Refuse(s, ReadJpeg, PatchedJpeg()); }
void BM_JpegCutTo500Bytes(benchmark::State& s) { Refuse(s, ReadJpeg, CutJpeg()); }
BENCHMARK(BM_FaxTiff20000);
BENCHMARK(BM_Gif20000);
BENCHMARK(BM_RleBmp20000);
BENCHMARK(BM_JpegPatched20000);
BENCHMARK(BM_JpegCutTo500Bytes);
} // namespace

BENCHMARK_MAIN();
