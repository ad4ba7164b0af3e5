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

// Where the pane's device pixels fall in one picture (24-bit or 8-bit).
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
        const int bpp = bitmap->BytesPerPixel();
        for (std::vector<int>* list : {&columns.first, &columns.second})
            for (int& c : *list)
                c = c < 0 ? -1 : c * bpp;
    }
    bool Usable() const { return bitmap && !bitmap->Empty(); }
    int FirstRow(int j) const { return Usable() ? rows.first[std::size_t(j)] : -1; }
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

// Columns [from, to) of output row j from one picture.
void PictureRun(const Sampler& s, bool reduce, int j, int from, int to, QRgb* out)
{
    const int y0 = s.FirstRow(j);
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

// Output row j from the difference map, amplified into grey.
void DifferenceRun(const Sampler& s, bool reduce, int amp, int j, int width, QRgb* out)
{
    const int y0 = s.FirstRow(j);
    if (y0 < 0) {
        std::fill(out, out + width, QRgb(kPaneBackground));
        return;
    }
    const auto grey = [amp](int d) {
        const int v = std::min(255, d * amp);
        return qRgb(v, v, v);
    };
    const std::uint8_t* r0 = s.Row(y0);
    const int* c0 = s.columns.first.data();
    if (!reduce) {
        for (int i = 0; i < width; ++i)
            out[i] = c0[i] < 0 ? QRgb(kPaneBackground) : grey(r0[c0[i]]);
        return;
    }
    const std::uint8_t* r1 = s.Row(s.rows.second[std::size_t(j)]);
    const int* c1 = s.columns.second.data();
    for (int i = 0; i < width; ++i)
        out[i] = c0[i] < 0 ? QRgb(kPaneBackground) : grey((r0[c0[i]] + r0[c1[i]] + r1[c0[i]] + r1[c1[i]] + 2) / 4);
}

} // namespace

TPixelLevels::TPixelLevels(TBitmap picture) : full_(std::move(picture))
{
    // Halved down to a few pixels: the smallest zoom shows a picture no smaller than that.
    const TBitmap* last = &full_;
    while (!last->Empty() && (last->Width() > 16 || last->Height() > 16)) {
        halves_.push_back(HalfSize(*last));
        last = &halves_.back();
    }
}

const TBitmap& TPixelLevels::Level(int k) const
{
    if (k <= 0 || halves_.empty())
        return full_;
    return halves_[std::size_t(std::min(k, int(halves_.size())) - 1)];
}

namespace {
template <int Bpp>
void HalveRows(const TBitmap& picture, TBitmap& half, int first, int last)
{
    const int w = picture.Width(), h = picture.Height(), pairs = w / 2;
    for (int y = first; y < last; ++y) {
        const std::uint8_t* a = picture.Bits() + std::size_t(2 * y) * std::size_t(picture.BytesPerLine());
        const std::uint8_t* b = picture.Bits() + std::size_t(std::min(2 * y + 1, h - 1)) * std::size_t(picture.BytesPerLine());
        std::uint8_t* out = half.Bits() + std::size_t(y) * std::size_t(half.BytesPerLine());
        for (int x = 0; x < pairs; ++x, a += 2 * Bpp, b += 2 * Bpp, out += Bpp)
            for (int c = 0; c < Bpp; ++c)
                out[c] = std::uint8_t((a[c] + a[Bpp + c] + b[c] + b[Bpp + c] + 2) / 4);
        if (w % 2) // the odd last column counts twice
            for (int c = 0; c < Bpp; ++c)
                out[c] = std::uint8_t((2 * a[c] + 2 * b[c] + 2) / 4);
    }
}
} // namespace

TBitmap HalfSize(const TBitmap& picture)
{
    TBitmap half((picture.Width() + 1) / 2, (picture.Height() + 1) / 2, picture.PixelFormat());
    const int bpp = picture.BytesPerPixel();
    ParallelBands(half.Height(), (long long)half.Width() * 4 * bpp, [&](int first, int last) {
        if (bpp == 3)
            HalveRows<3>(picture, half, first, last);
        else
            HalveRows<1>(picture, half, first, last);
    });
    return half;
}

TBitmap DifferenceMap(const TBitmap& a, const TBitmap& b)
{
    const int w = std::min(a.Width(), b.Width()), h = std::min(a.Height(), b.Height());
    if (w <= 0 || h <= 0)
        return TBitmap();
    TBitmap map(w, h, TPixelFormat::pf8bit);
    ParallelBands(h, (long long)w * 6, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const std::uint8_t* p = a.Bits() + std::size_t(y) * std::size_t(a.BytesPerLine());
            const std::uint8_t* q = b.Bits() + std::size_t(y) * std::size_t(b.BytesPerLine());
            std::uint8_t* out = map.Bits() + std::size_t(y) * std::size_t(map.BytesPerLine());
            for (int x = 0; x < w; ++x, p += 3, q += 3) {
                const int d0 = std::abs(p[0] - q[0]), d1 = std::abs(p[1] - q[1]), d2 = std::abs(p[2] - q[2]);
                out[x] = std::uint8_t(std::max(d0, std::max(d1, d2)));
            }
        }
    });
    return map;
}

void RenderPane(const TPaneJob& job, QPoint offset, QImage& out)
{
    const int w = out.width(), h = out.height();
    if (w <= 0 || h <= 0 || !(job.camera.scale > 0.0))
        return;
    const bool needRetouched = job.content == TPaneContent::Retouched || job.content == TPaneContent::Split;
    const bool needJpeg = job.content == TPaneContent::Jpeg || job.content == TPaneContent::Split;
    const bool needDifference = job.content == TPaneContent::Difference;
    const auto usable = [](const TPixelLevels* l) { return l && !l->Empty(); };
    // Reduced, the level whose scale lies in (1/2, 1]; every source of the pane takes the same.
    int level = 0, deepest = 1 << 20;
    for (auto [used, source] : {std::pair{needRetouched, job.retouched}, std::pair{needJpeg, job.jpeg},
                                std::pair{needDifference, job.difference}})
        if (used && usable(source))
            deepest = std::min(deepest, source->Levels() - 1);
    TPaneCamera camera = job.camera;
    while (level < deepest && camera.scale * 2.0 <= 1.0) {
        camera.scale *= 2.0;
        camera.originX /= 2.0;
        camera.originY /= 2.0;
        ++level;
    }
    const bool reduce = camera.scale < 1.0;
    const QSize size(w, h);
    const auto levelOf = [level, &usable](bool used, const TPixelLevels* l) -> const TBitmap* {
        return used && usable(l) ? &l->Level(level) : nullptr;
    };
    const Sampler a(levelOf(needRetouched, job.retouched), camera, offset, size, reduce);
    const Sampler b(levelOf(needJpeg, job.jpeg), camera, offset, size, reduce);
    const Sampler d(levelOf(needDifference, job.difference), camera, offset, size, reduce);
    const int split = std::clamp(job.splitColumn - offset.x(), 0, w);
    const int amp = std::max(1, job.amplification);
    // Taken once here: scanLine() may detach, which the worker threads must not do.
    std::uint8_t* bits = out.bits();
    const qsizetype stride = out.bytesPerLine();
    // Magnified, neighbouring device rows often take the same picture rows: those are copies.
    const auto sameRows = [&](int j) {
        for (const Sampler* s : {&a, &b, &d})
            if (s->Usable() && (s->rows.first[std::size_t(j)] != s->rows.first[std::size_t(j - 1)]
                                || s->rows.second[std::size_t(j)] != s->rows.second[std::size_t(j - 1)]))
                return false;
        return true;
    };
    ParallelBands(h, (long long)w * (reduce ? 4 : 1), [&](int first, int last) {
        for (int j = first; j < last; ++j) {
            auto* row = reinterpret_cast<QRgb*>(bits + stride * j);
            if (j > first && sameRows(j)) {
                std::copy_n(reinterpret_cast<const QRgb*>(bits + stride * (j - 1)), w, row);
                continue;
            }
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
                DifferenceRun(d, reduce, amp, j, w, row);
                break;
            }
        }
    });
}
