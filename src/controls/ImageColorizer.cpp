#include "controls/ImageColorizer.h"
#include "effects/Parallel.h"
#include "graphics/Exceptions.h"
#include <algorithm>
#include <cstring>
#include <optional>

TImageColorizer::TImageColorizer(QWidget* parent) : TPictureView(parent)
{
    setGeometryDirect(false, false, false);
    original_.OnChange = [this] { RebuildFromOriginal(); };
    adjusted_.OnChange = [this] { HandlePictureChange(); };
}

void TImageColorizer::RebuildFromOriginal()
{
    if (rebuilding_)
        return;
    // The loaded picture is already another: the rows still owed to the last one are dropped
    // (its source may be gone), and the adjusted picture is made again below.
    pending_.reset();
    if (original_.Empty()) {
        adjusted_.Clear();
        return;
    }
    if (TBitmap* bmp = original_.AsBitmap()) {
        // Palette and 32-bit bitmaps become 24-bit in place.
        if (bmp->PixelFormat() != TPixelFormat::pf24bit)
            bmp->SetPixelFormat(TPixelFormat::pf24bit);
        adjusted_.Assign(bmp);
    } else {
        struct Guard {
            bool& flag;
            explicit Guard(bool& f) : flag(f) { flag = true; }
            ~Guard() { flag = false; }
        } guard(rebuilding_);
        const TGraphic* g = original_.Graphic();
        auto working = std::make_unique<TBitmap>(g->Width(), g->Height());
        g->DrawOnto(*working, 0, 0);
        original_.Clear();
        adjusted_.SetGraphic(std::move(working));
        original_.Assign(adjusted_.Graphic());
    }
    // Layers of the previous picture; the pass builds them again for this one.
    noiseLayer_.reset();
    effectCache_.reset();
    ApplyAdjustments();
}

const TBitmap* TImageColorizer::SourceBitmap()
{
    // The active cache effect, its cache built as its setter builds it when missing.
    const TCacheEffect active = settings_.ActiveEffect();
    if (active != TCacheEffect::None) {
        if (!effectCache_)
            StoreCacheEffect(active, settings_.ActiveEffectValue());
        if (effectCache_)
            return effectCache_.get();
    }
    return original_.AsBitmap();
}

void TImageColorizer::ApplyAdjustments()
{
    TBitmap* adjusted = adjusted_.AsBitmap();
    if (!original_.AsBitmap() || !adjusted)
        return;
    if (settings_.ColorNoise() > 0 && !noiseLayer_)
        StoreNoise(false, settings_.ColorNoise());
    if (settings_.MonoNoise() > 0 && !noiseLayer_)
        StoreNoise(true, settings_.MonoNoise());
    const TBitmap* source = SourceBitmap();
    if (!source)
        return;
    auto next = std::make_unique<PendingPass>();
    next->pass = std::make_unique<TTonePass>(settings_.Tone());
    next->source = source;
    next->noise = noiseLayer_.get();
    // No rows: only the sizes are checked, so that a mismatch fails here, not in a paint.
    next->pass->Run(*source, next->noise, *adjusted, 0, 0);
    next->done.assign(std::size_t(adjusted->Height()), 0);
    next->sampled.assign(std::size_t(adjusted->Height()), 0);
    next->left = adjusted->Height();
    pending_ = std::move(next);
    // The paint computes the rows it shows; reading PictureAdjusted, the rest.
    repaint();
}

void TImageColorizer::FinishAdjusting() const
{
    if (!pending_)
        return;
    std::vector<int> rows;
    rows.reserve(std::size_t(pending_->left));
    for (int y = 0; y < int(pending_->done.size()); ++y)
        if (!pending_->done[std::size_t(y)])
            rows.push_back(y);
    AdjustRows(rows);
}

void TImageColorizer::AdjustRows(const std::vector<int>& rows) const
{
    PendingPass& p = *pending_;
    TBitmap& dst = *adjusted_.AsBitmap();
    ParallelBands(int(rows.size()), dst.Width(), [&](int first, int last) {
        for (int i = first; i < last;) {
            const int y0 = rows[std::size_t(i)];
            int y1 = y0;
            while (i < last && rows[std::size_t(i)] == y1 && !p.done[std::size_t(y1)]) {
                ++i;
                ++y1;
            }
            if (y1 == y0) {
                ++i; // done already
                continue;
            }
            p.pass->Run(*p.source, p.noise, dst, y0, y1);
            std::fill(p.done.begin() + y0, p.done.begin() + y1, std::uint8_t(1));
        }
    });
    p.left = int(std::count(p.done.begin(), p.done.end(), std::uint8_t(0)));
    if (p.left == 0)
        pending_.reset();
}

void TImageColorizer::AdjustSamples(const std::vector<int>& rows, const std::vector<int>& columns) const
{
    PendingPass& p = *pending_;
    if (p.generation == 0 || columns != p.columns) {
        p.columns = columns;
        ++p.generation;
    }
    std::vector<int> todo;
    for (const int y : rows)
        if (!p.done[std::size_t(y)] && p.sampled[std::size_t(y)] != p.generation)
            todo.push_back(y);
    if (todo.empty() || columns.empty())
        return;
    // The pixels gathered into small bitmaps, toned there (each pixel alone, so the same
    // bytes) and put back.
    const int n = int(columns.size()), m = int(todo.size());
    TBitmap src(n, m), out(n, m);
    std::unique_ptr<TBitmap> noise = p.noise ? std::make_unique<TBitmap>(n, m) : nullptr;
    TBitmap& dst = *adjusted_.AsBitmap();
    const auto gather = [&](const TBitmap& from, TBitmap& to) {
        for (int i = 0; i < m; ++i) {
            const std::uint8_t* s = from.ScanLine(todo[std::size_t(i)]);
            std::uint8_t* d = to.ScanLine(i);
            for (int j = 0; j < n; ++j, d += 3)
                std::memcpy(d, s + 3 * std::size_t(columns[std::size_t(j)]), 3);
        }
    };
    gather(*p.source, src);
    if (noise)
        gather(*p.noise, *noise);
    ParallelBands(m, n, [&](int first, int last) { p.pass->Run(src, noise.get(), out, first, last); });
    for (int i = 0; i < m; ++i) {
        const int y = todo[std::size_t(i)];
        const std::uint8_t* s = out.ScanLine(i);
        std::uint8_t* d = dst.ScanLine(y);
        for (int j = 0; j < n; ++j, s += 3)
            std::memcpy(d + 3 * std::size_t(columns[std::size_t(j)]), s, 3);
        p.sampled[std::size_t(y)] = p.generation;
    }
}

void TImageColorizer::PrepareDraw(QPainter& painter, const QRect& r)
{
    if (!pending_)
        return;
    // Shown smaller than it is, the bitmap is drawn from a few samples per target pixel.
    const TBitmap* bmp = adjusted_.AsBitmap();
    const std::optional<TBitmap::DrawnPixels> drawn = bmp ? bmp->PixelsDrawn(painter, r) : std::nullopt;
    if (drawn)
        AdjustSamples(drawn->rows, drawn->columns);
    else
        FinishAdjusting();
}

void TImageColorizer::SetTone(TToneSetting setting, int v)
{
    settings_.SetTone(setting, v);
    ApplyAdjustments();
}

void TImageColorizer::setPicBrightness(int v) { SetTone(TToneSetting::Brightness, v); }
void TImageColorizer::setPicContrast(int v) { SetTone(TToneSetting::Contrast, v); }
void TImageColorizer::setPicGrayScale(bool v) { SetTone(TToneSetting::GrayScale, v); }
void TImageColorizer::setPicLightness(int v) { SetTone(TToneSetting::Lightness, v); }
void TImageColorizer::setPicDarkness(int v) { SetTone(TToneSetting::Darkness, v); }
void TImageColorizer::setPicSaturation(int v) { SetTone(TToneSetting::Saturation, v); }
void TImageColorizer::setPicSplitlight(int v) { SetTone(TToneSetting::Splitlight, v); }
void TImageColorizer::setPicInvert(bool v) { SetTone(TToneSetting::Invert, v); }
void TImageColorizer::setPicPosterize(int v) { SetTone(TToneSetting::Posterize, v); }
void TImageColorizer::setPicSolorize(int v) { SetTone(TToneSetting::Solarize, v); }

const TBitmap* TImageColorizer::LoadedBitmap() const
{
    const TBitmap* bmp = original_.AsBitmap();
    return bmp && !bmp->Empty() ? bmp : nullptr;
}

TLoadedSize TImageColorizer::Loaded() const
{
    const TBitmap* loaded = LoadedBitmap();
    return loaded ? TLoadedSize{true, loaded->Width(), loaded->Height()} : TLoadedSize{};
}

void TImageColorizer::StoreNoise(bool mono, int v)
{
    // The owed rows read the layer about to be replaced.
    FinishAdjusting();
    settings_.SetNoise(mono, v);
    StoreNoiseLayer(noiseLayer_, settings_, LoadedBitmap());
}

void TImageColorizer::StoreCacheEffect(TCacheEffect effect, int v)
{
    FinishAdjusting();
    const TBitmap* loaded = LoadedBitmap();
    const int kept = settings_.SetCacheEffect(effect, v, Loaded());
    if (kept <= 0 || !loaded) {
        effectCache_.reset();
        return;
    }
    effectCache_ = BuildCacheEffect(effect, *loaded, v, kept);
    ++effectRuns_;
}

void TImageColorizer::setPicColorNoise(int v)
{
    StoreNoise(false, v);
    ApplyAdjustments();
}

void TImageColorizer::setPicMonoNoise(int v)
{
    StoreNoise(true, v);
    ApplyAdjustments();
}

void TImageColorizer::setPicEmboss(bool v)
{
    StoreCacheEffect(TCacheEffect::Emboss, v ? 1 : 0);
    ApplyAdjustments();
}

void TImageColorizer::setPicMosaic(int v)
{
    StoreCacheEffect(TCacheEffect::Mosaic, v);
    ApplyAdjustments();
}

void TImageColorizer::setPicSplitBlur(int v)
{
    StoreCacheEffect(TCacheEffect::SplitBlur, v);
    ApplyAdjustments();
}

void TImageColorizer::setPicGaussianBlur(int v)
{
    StoreCacheEffect(TCacheEffect::GaussianBlur, v);
    ApplyAdjustments();
}

void TImageColorizer::setPicAntiAlias(int v)
{
    StoreCacheEffect(TCacheEffect::AntiAlias, v);
    ApplyAdjustments();
}

void TImageColorizer::setPicTrace(int v)
{
    StoreCacheEffect(TCacheEffect::Trace, v);
    ApplyAdjustments();
}

void TImageColorizer::setPicTile(int v)
{
    StoreCacheEffect(TCacheEffect::Tile, v);
    ApplyAdjustments();
}
