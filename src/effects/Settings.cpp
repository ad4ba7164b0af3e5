#include "effects/Settings.h"
#include "effects/Neighbourhood.h"
#include "effects/Texture.h"
#include <algorithm>
#include <array>
#include <climits>

namespace {

constexpr bool IsFlag(TToneSetting s) { return s == TToneSetting::GrayScale || s == TToneSetting::Invert; }

// Limits of the ten tone settings and the setting an assignment clears, in the order of the
// enumeration (the two flags keep 0 or 1).
struct ToneRow {
    int low, high;
    TToneSetting clears;
};
constexpr TToneSetting NoPartner = TToneSetting::Brightness; // it clears nothing, so it stands for none
constexpr std::array<ToneRow, 10> ToneRows = {{
    {-255, 255, NoPartner},     // brightness
    {-255, INT_MAX, NoPartner}, // contrast
    {0, 1, NoPartner},          // grey scale
    {INT_MIN, 255, NoPartner},  // lightness
    {INT_MIN, 255, NoPartner},  // darkness
    {-255, INT_MAX, NoPartner}, // saturation
    {0, 10, NoPartner},         // split light
    {0, 1, NoPartner},          // invert
    {0, INT_MAX, TToneSetting::Solarize}, // posterize
    {0, 255, TToneSetting::Posterize},    // solarize
}};

template <class Tone> auto ToneField(Tone& t, TToneSetting s) -> decltype(&t.brightness)
{
    switch (s) {
    case TToneSetting::Brightness: return &t.brightness;
    case TToneSetting::Contrast: return &t.contrast;
    case TToneSetting::Lightness: return &t.lightness;
    case TToneSetting::Darkness: return &t.darkness;
    case TToneSetting::Saturation: return &t.saturation;
    case TToneSetting::Splitlight: return &t.splitlight;
    case TToneSetting::Posterize: return &t.posterize;
    case TToneSetting::Solarize: return &t.solarize;
    case TToneSetting::GrayScale:
    case TToneSetting::Invert: break;
    }
    return nullptr;
}

template <int High> int UpTo(int v, const TLoadedSize&) { return std::clamp(v, 0, High); }

constexpr std::array<TCacheEffectRow, 8> CacheEffects = {{
    {TCacheEffect::None, [](int, const TLoadedSize&) { return 0; }, [](TBitmap&, int, int) {}},
    {TCacheEffect::Emboss, [](int v, const TLoadedSize&) { return v != 0 ? 1 : 0; },
     [](TBitmap& b, int, int) { EmbossBitmap(b); }},
    {TCacheEffect::Mosaic,
     [](int v, const TLoadedSize& l) {
         v = std::max(v, 0);
         return l.loaded ? std::min(v, std::max(l.width, l.height)) : v;
     },
     [](TBitmap& b, int, int kept) { MosaicBitmap(b, kept); }},
    {TCacheEffect::SplitBlur, UpTo<255>, [](TBitmap& b, int, int kept) { SplitBlurBitmap(b, kept); }},
    {TCacheEffect::GaussianBlur, UpTo<50>, [](TBitmap& b, int, int kept) { GaussianBlurBitmap(b, kept); }},
    {TCacheEffect::AntiAlias, UpTo<50>,
     [](TBitmap& b, int, int kept) { AntiAliasBitmap(b, 0, 0, b.Width(), b.Height(), kept); }},
    {TCacheEffect::Trace, UpTo<10>, [](TBitmap& b, int, int kept) { TraceBitmap(b, kept); }},
    // The cells follow from the assigned count, which the kept count may differ from.
    {TCacheEffect::Tile, [](int v, const TLoadedSize& l) { return TileLayout(v, l.loaded, l.width, l.height).count; },
     [](TBitmap& b, int assigned, int) {
         const TTileLayout tiles = TileLayout(assigned, true, b.Width(), b.Height());
         TileBitmap(b, tiles.cellWidth, tiles.cellHeight);
     }},
}};

constexpr bool InEnumerationOrder()
{
    for (std::size_t i = 0; i < CacheEffects.size(); ++i)
        if (CacheEffects[i].effect != TCacheEffect(i))
            return false;
    return true;
}
static_assert(InEnumerationOrder(), "the table is looked up by the effect's number");

} // namespace

const TCacheEffectRow& CacheEffectRow(TCacheEffect effect)
{
    return CacheEffects[std::size_t(effect)];
}

std::unique_ptr<TBitmap> BuildCacheEffect(TCacheEffect effect, const TBitmap& loaded, int assigned, int kept)
{
    auto cache = std::make_unique<TBitmap>(loaded);
    CacheEffectRow(effect).run(*cache, assigned, kept);
    return cache;
}

void StoreNoiseLayer(std::unique_ptr<TBitmap>& layer, const TSettings& settings, const TBitmap* loaded)
{
    const bool mono = settings.MonoNoise() > 0;
    const int n = mono ? settings.MonoNoise() : settings.ColorNoise();
    if (n <= 0 || !loaded) {
        layer.reset();
        return;
    }
    if (!layer)
        layer = std::make_unique<TBitmap>();
    layer->SetPixelFormat(TPixelFormat::pf24bit);
    layer->SetSize(loaded->Width(), loaded->Height());
    if (mono)
        FillMonoNoise(*layer, n);
    else
        FillColorNoise(*layer, n);
}

int TSettings::ToneValue(TToneSetting setting) const
{
    if (setting == TToneSetting::GrayScale)
        return tone_.grayscale ? 1 : 0;
    if (setting == TToneSetting::Invert)
        return tone_.invert ? 1 : 0;
    return *ToneField(tone_, setting);
}

void TSettings::SetTone(TToneSetting setting, int value)
{
    const ToneRow& row = ToneRows[std::size_t(setting)];
    if (IsFlag(setting)) {
        (setting == TToneSetting::GrayScale ? tone_.grayscale : tone_.invert) = value != 0;
        return;
    }
    *ToneField(tone_, setting) = std::clamp(value, row.low, row.high);
    if (row.clears != NoPartner)
        *ToneField(tone_, row.clears) = 0;
}

int TSettings::SetNoise(bool mono, int value)
{
    value = std::max(value, 0);
    colorNoise_ = mono ? 0 : value;
    monoNoise_ = mono ? value : 0;
    return value;
}

int TSettings::SetCacheEffect(TCacheEffect effect, int assigned, const TLoadedSize& loaded)
{
    const int kept = CacheEffectRow(effect).limit(assigned, loaded);
    effect_ = kept > 0 ? effect : TCacheEffect::None;
    effectValue_ = kept > 0 ? kept : 0;
    return effectValue_;
}
