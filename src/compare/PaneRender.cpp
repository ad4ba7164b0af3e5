#include "compare/PaneRender.h"
#include "effects/Parallel.h"
#include "graphics/Bitmap.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// The picture samples of one axis for a run of device pixels: one per device pixel when
// magnifying (both lists equal), two when reducing; -1 marks a device pixel off the picture.
struct AxisSamples {
    std::vector<int> first, second;
};

AxisSamples SampleAxis(double origin, double scale, int deviceStart, int count, int size, bool reduce)
{
    AxisSamples s;
    s.first.assign(std::size_t(count), -1);
    s.second.assign(std::size_t(count), -1);
    for (int i = 0; i < count; ++i) {
        const double centre = origin + (deviceStart + i + 0.5) / scale;
        if (!(centre >= 0.0 && centre < double(size)))
            continue;
        if (!reduce) {
            s.first[std::size_t(i)] = s.second[std::size_t(i)] = int(centre);
            continue;
        }
        const double u0 = origin + (deviceStart + i + 0.25) / scale;
        const double u1 = origin + (deviceStart + i + 0.75) / scale;
        s.first[std::size_t(i)] = std::clamp(int(std::floor(u0)), 0, size - 1);
        s.second[std::size_t(i)] = std::clamp(int(std::floor(u1)), 0, size - 1);
    }
    return s;
}

// Where the pane's device pixels fall in one picture.
struct Sampler {
    const TBitmap* bitmap = nullptr;
    AxisSamples columns, rows;

    Sampler(const TBitmap* bmp, const TPaneCamera& camera, QPoint offset, QSize size, bool reduce) : bitmap(bmp)
    {
        if (!bitmap || bitmap->Empty())
            return;
        columns = SampleAxis(camera.originX, camera.scale, offset.x(), size.width(), bitmap->Width(), reduce);
        rows = SampleAxis(camera.originY, camera.scale, offset.y(), size.height(), bitmap->Height(), reduce);
        // Columns as byte offsets within a row.
        for (int& c : columns.first)
            c = c < 0 ? -1 : c * 3;
        for (int& c : columns.second)
            c = c < 0 ? -1 : c * 3;
    }
    bool Usable() const { return bitmap && !bitmap->Empty(); }
    const std::uint8_t* Row(int sample) const
    {
        return bitmap->Bits() + std::size_t(sample) * std::size_t(bitmap->BytesPerLine());
    }
};

QRgb Colour(const std::uint8_t* p)
{
    return qRgb(p[2], p[1], p[0]);
}

QRgb Mean(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* c, const std::uint8_t* d)
{
    return qRgb((a[2] + b[2] + c[2] + d[2] + 2) / 4, (a[1] + b[1] + c[1] + d[1] + 2) / 4,
                (a[0] + b[0] + c[0] + d[0] + 2) / 4);
}

QRgb Grey(int v)
{
    return qRgb(v, v, v);
}

// Columns [from, to) of output row j from one picture.
void PictureRun(const Sampler& s, bool reduce, int j, int from, int to, QRgb* out)
{
    const int y0 = s.Usable() ? s.rows.first[std::size_t(j)] : -1;
    if (y0 < 0) {
        std::fill(out + from, out + to, QRgb(kPaneBackground));
        return;
    }
    const std::uint8_t* r0 = s.Row(y0);
    const int* c0 = s.columns.first.data();
    if (!reduce) {
        for (int i = from; i < to; ++i)
            out[i] = c0[i] < 0 ? QRgb(kPaneBackground) : Colour(r0 + c0[i]);
        return;
    }
    const std::uint8_t* r1 = s.Row(s.rows.second[std::size_t(j)]);
    const int* c1 = s.columns.second.data();
    for (int i = from; i < to; ++i)
        out[i] = c0[i] < 0 ? QRgb(kPaneBackground) : Mean(r0 + c0[i], r0 + c1[i], r1 + c0[i], r1 + c1[i]);
}

void DifferenceRun(const Sampler& a, const Sampler& b, bool reduce, int amp, int j, int width, QRgb* out)
{
    const int ya = a.Usable() ? a.rows.first[std::size_t(j)] : -1;
    const int yb = b.Usable() ? b.rows.first[std::size_t(j)] : -1;
    if (ya < 0 || yb < 0) {
        std::fill(out, out + width, QRgb(kPaneBackground));
        return;
    }
    const std::uint8_t* a0 = a.Row(ya);
    const std::uint8_t* b0 = b.Row(yb);
    const int* ca = a.columns.first.data();
    const int* cb = b.columns.first.data();
    if (!reduce) {
        for (int i = 0; i < width; ++i)
            out[i] = (ca[i] < 0 || cb[i] < 0) ? QRgb(kPaneBackground) : Grey(DifferenceGrey(a0 + ca[i], b0 + cb[i], amp));
        return;
    }
    const std::uint8_t* a1 = a.Row(a.rows.second[std::size_t(j)]);
    const std::uint8_t* b1 = b.Row(b.rows.second[std::size_t(j)]);
    const int* da = a.columns.second.data();
    const int* db = b.columns.second.data();
    for (int i = 0; i < width; ++i) {
        if (ca[i] < 0 || cb[i] < 0) {
            out[i] = QRgb(kPaneBackground);
            continue;
        }
        // The mean of the four samples' differences: a difference of means would hide noise.
        const int sum = DifferenceGrey(a0 + ca[i], b0 + cb[i], amp) + DifferenceGrey(a0 + da[i], b0 + db[i], amp)
                        + DifferenceGrey(a1 + ca[i], b1 + cb[i], amp) + DifferenceGrey(a1 + da[i], b1 + db[i], amp);
        out[i] = Grey((sum + 2) / 4);
    }
}

} // namespace

int DifferenceGrey(const unsigned char* a, const unsigned char* b, int amplification)
{
    const int d = std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
    return std::min(255, d * amplification);
}

void RenderPane(const TPaneJob& job, QPoint offset, QImage& out)
{
    const int w = out.width(), h = out.height();
    if (w <= 0 || h <= 0 || !(job.camera.scale > 0.0))
        return;
    const bool reduce = job.camera.scale < 1.0;
    const QSize size(w, h);
    const bool needRetouched = job.content != TPaneContent::Jpeg;
    const bool needJpeg = job.content != TPaneContent::Retouched;
    const Sampler a(needRetouched ? job.retouched : nullptr, job.camera, offset, size, reduce);
    const Sampler b(needJpeg ? job.jpeg : nullptr, job.camera, offset, size, reduce);
    const int split = std::clamp(job.splitColumn - offset.x(), 0, w);
    const int amp = std::max(1, job.amplification);
    // Taken once here: scanLine() may detach, which the worker threads must not do.
    std::uint8_t* bits = out.bits();
    const qsizetype stride = out.bytesPerLine();
    ParallelBands(h, (long long)w * (reduce ? 4 : 1), [&](int first, int last) {
        for (int j = first; j < last; ++j) {
            auto* row = reinterpret_cast<QRgb*>(bits + stride * j);
            switch (job.content) {
            case TPaneContent::Retouched:
                PictureRun(a, reduce, j, 0, w, row);
                break;
            case TPaneContent::Jpeg:
                PictureRun(b, reduce, j, 0, w, row);
                break;
            case TPaneContent::Split:
                PictureRun(a, reduce, j, 0, split, row);
                PictureRun(b, reduce, j, split, w, row);
                break;
            case TPaneContent::Difference:
                DifferenceRun(a, b, reduce, amp, j, w, row);
                break;
            }
        }
    });
}
