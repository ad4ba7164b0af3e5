// Opening a 6000 x 4000 JPEG: ReadJpeg (decode into the working bitmap, orientation and
// profile checks included) against a plain libjpeg decode of the same data into a buffer;
// and the same picture with an embedded Display P3 profile (converted to sRGB while it is
// decoded) against it without one, and against a plain copy of the decoded picture.
#include "graphics/Bitmap.h"
#include "graphics/Graphic.h"
#include "graphics/formats/JpegDecoder.h"
#include "graphics/formats/Readers.h"
#include <benchmark/benchmark.h>
#include <QByteArray>
#include <QColorSpace>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <vector>
// clang-format off
#include <jpeglib.h>
// clang-format on

namespace {
constexpr int kWidth = 6000, kHeight = 4000;

// A photo-like picture: smooth gradients with fine texture, so the entropy decoder has
// real work, at quality 90 with 4:2:0 chroma (a camera's usual output).
QByteArray Encode(const QByteArray& icc)
{
    {
        jpeg_compress_struct c{};
        jpeg_error_mgr err{};
        c.err = jpeg_std_error(&err);
        jpeg_create_compress(&c);
        unsigned char* mem = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&c, &mem, &size);
        c.image_width = kWidth;
        c.image_height = kHeight;
        c.input_components = 3;
        c.in_color_space = JCS_RGB;
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, 90, TRUE);
        jpeg_start_compress(&c, TRUE);
        if (!icc.isEmpty())
            jpeg_write_icc_profile(&c, reinterpret_cast<const JOCTET*>(icc.constData()), unsigned(icc.size()));
        std::vector<JSAMPLE> row(std::size_t(kWidth) * 3);
        std::uint32_t noise = 12345;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                noise = noise * 1103515245u + 12345u;
                const int n = int((noise >> 16) & 31) - 16;
                row[3 * std::size_t(x)] = JSAMPLE(std::clamp(x * 255 / kWidth + n, 0, 255));
                row[3 * std::size_t(x) + 1] = JSAMPLE(std::clamp(y * 255 / kHeight + n, 0, 255));
                row[3 * std::size_t(x) + 2] = JSAMPLE(std::clamp(((x ^ y) & 255) / 2 + 64 + n, 0, 255));
            }
            JSAMPROW rows[1] = {row.data()};
            jpeg_write_scanlines(&c, rows, 1);
        }
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
        QByteArray out(reinterpret_cast<const char*>(mem), qsizetype(size));
        std::free(mem);
        if (const char* path = std::getenv(icc.isEmpty() ? "OPEN_JPEG_WRITE" : "OPEN_JPEG_P3_WRITE")) {
            // For comparing with djpeg by hand.
            if (FILE* f = std::fopen(path, "wb")) {
                std::fwrite(out.constData(), 1, std::size_t(out.size()), f);
                std::fclose(f);
            }
        }
        return out;
    }
}

const QByteArray& Picture()
{
    static const QByteArray data = Encode(QByteArray());
    return data;
}

const QByteArray& P3Picture()
{
    static const QByteArray data = Encode(QColorSpace(QColorSpace::DisplayP3).iccProfile());
    return data;
}

void Open(benchmark::State& state, const QByteArray& data)
{
    for (auto _ : state) {
        auto g = ReadJpeg(data);
        benchmark::DoNotOptimize(g->Width());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(kWidth) * kHeight);
}

void BM_ReadJpeg(benchmark::State& state) { Open(state, Picture()); }
// The same pixels with a Display P3 profile: decoded and converted to sRGB.
void BM_ReadJpegP3(benchmark::State& state) { Open(state, P3Picture()); }

// The same, converted as a separate pass after the whole picture is decoded (the
// bytes are the same).
void BM_ReadJpegP3ThenConvert(benchmark::State& state)
{
    for (auto _ : state) {
        TJpegDecoder decoder(P3Picture());
        TBitmap bitmap(decoder.Width(), decoder.Height());
        decoder.DecodeRows(bitmap);
        decoder.Finish(bitmap);
        benchmark::DoNotOptimize(bitmap.Bits());
    }
}

// One plain copy of the decoded picture: the unit the conversion's cost is told in.
void BM_PlainCopyDecoded(benchmark::State& state)
{
    const auto g = ReadJpeg(Picture());
    const auto& source = dynamic_cast<const TBitmap&>(*g);
    const std::size_t bytes = std::size_t(source.BytesPerLine()) * std::size_t(source.Height());
    std::vector<std::uint8_t> out(bytes);
    for (auto _ : state) {
        std::memcpy(out.data(), source.Bits(), bytes);
        benchmark::DoNotOptimize(out.data());
    }
}

// What djpeg does minus writing the output: default settings, RGB rows into one buffer.
void BM_PlainLibjpeg(benchmark::State& state)
{
    const QByteArray& data = Picture();
    std::vector<JSAMPLE> pixels(std::size_t(kWidth) * kHeight * 3);
    for (auto _ : state) {
        jpeg_decompress_struct d{};
        jpeg_error_mgr err{};
        d.err = jpeg_std_error(&err);
        jpeg_create_decompress(&d);
        jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(data.constData()), static_cast<unsigned long>(data.size()));
        jpeg_read_header(&d, TRUE);
        jpeg_start_decompress(&d);
        JSAMPROW rows[16];
        while (d.output_scanline < d.output_height) {
            const int n = std::min<int>(d.rec_outbuf_height, 16);
            for (int i = 0; i < n; ++i)
                rows[i] = pixels.data() + std::size_t(std::min<JDIMENSION>(d.output_scanline + JDIMENSION(i), d.output_height - 1)) * kWidth * 3;
            jpeg_read_scanlines(&d, rows, JDIMENSION(n));
        }
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(kWidth) * kHeight);
}
} // namespace

BENCHMARK(BM_ReadJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainLibjpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadJpegP3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadJpegP3ThenConvert)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainCopyDecoded)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
