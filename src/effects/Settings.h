#pragma once
#include "effects/TonePipeline.h"
#include "graphics/Bitmap.h"
#include <memory>

// The adjustable picture's settings as plain values: what each assignment keeps (limits and
// partner clearing), with no picture, layer or widget. The picture view and the converter
// both hold one and build their layers from it.

enum class TToneSetting { Brightness, Contrast, GrayScale, Lightness, Darkness, Saturation, Splitlight, Invert, Posterize, Solarize };

// The seven neighbourhood and texture effects; at most one is active at a time.
enum class TCacheEffect { None, Emboss, Mosaic, SplitBlur, GaussianBlur, AntiAlias, Trace, Tile };

// Some limits depend on the loaded picture's size.
struct TLoadedSize {
    bool loaded = false;
    int width = 0;
    int height = 0;
};

struct TCacheEffectRow {
    TCacheEffect effect;
    // The value the setting keeps for an assigned value.
    int (*limit)(int assigned, const TLoadedSize& loaded);
    // Runs the effect in place on a copy of the loaded picture (kept > 0).
    void (*run)(TBitmap& bmp, int assigned, int kept);
};
const TCacheEffectRow& CacheEffectRow(TCacheEffect effect);

// The effect's picture built aside from the loaded bitmap, so a failure leaves nothing
// half made.
std::unique_ptr<TBitmap> BuildCacheEffect(TCacheEffect effect, const TBitmap& loaded, int assigned, int kept);

class TSettings {
public:
    const ToneSettings& Tone() const { return tone_; }
    int ToneValue(TToneSetting setting) const;
    // Stores the value within the setting's limits; posterize and solarize clear each other.
    void SetTone(TToneSetting setting, int value);

    int ColorNoise() const { return colorNoise_; }
    int MonoNoise() const { return monoNoise_; }
    // Stores max(value, 0) and clears the other kind of noise; gives the stored value.
    int SetNoise(bool mono, int value);

    // The active effect (None when its kept value is 0) and its value.
    TCacheEffect ActiveEffect() const { return effect_; }
    int ActiveEffectValue() const { return effectValue_; }
    int EffectValue(TCacheEffect effect) const { return effect == effect_ ? effectValue_ : 0; }
    // Switches every other effect off and gives the kept value.
    int SetCacheEffect(TCacheEffect effect, int assigned, const TLoadedSize& loaded);

private:
    ToneSettings tone_;
    int colorNoise_ = 0;
    int monoNoise_ = 0;
    TCacheEffect effect_ = TCacheEffect::None;
    int effectValue_ = 0;
};

// Fills the layer (made when missing) with the stored noise at the loaded bitmap's size,
// drawing from the shared generator; frees it when there is no noise or nothing is loaded.
void StoreNoiseLayer(std::unique_ptr<TBitmap>& layer, const TSettings& settings, const TBitmap* loaded);
