#pragma once
#include "controls/PictureView.h"
#include "effects/Settings.h"
#include "effects/TonePipeline.h"
#include "graphics/Bitmap.h"
#include "graphics/Picture.h"
#include <cstdint>
#include <memory>
#include <vector>

// Keeps a loaded picture (PictureOriginal) and shows its adjusted copy (PictureAdjusted).
// Every assignment of an effect setting recomputes PictureAdjusted from the loaded picture.
class TImageColorizer : public TPictureView {
    Q_OBJECT
    Q_PROPERTY(int PicBrightness READ PicBrightness WRITE setPicBrightness)
    Q_PROPERTY(int PicContrast READ PicContrast WRITE setPicContrast)
    Q_PROPERTY(bool PicGrayScale READ PicGrayScale WRITE setPicGrayScale)
    Q_PROPERTY(int PicLightness READ PicLightness WRITE setPicLightness)
    Q_PROPERTY(int PicDarkness READ PicDarkness WRITE setPicDarkness)
    Q_PROPERTY(int PicSaturation READ PicSaturation WRITE setPicSaturation)
    Q_PROPERTY(int PicSplitlight READ PicSplitlight WRITE setPicSplitlight)
    Q_PROPERTY(bool PicInvert READ PicInvert WRITE setPicInvert)
    Q_PROPERTY(int PicPosterize READ PicPosterize WRITE setPicPosterize)
    Q_PROPERTY(int PicSolorize READ PicSolorize WRITE setPicSolorize)
    Q_PROPERTY(int PicColorNoise READ PicColorNoise WRITE setPicColorNoise)
    Q_PROPERTY(int PicMonoNoise READ PicMonoNoise WRITE setPicMonoNoise)
    Q_PROPERTY(bool PicEmboss READ PicEmboss WRITE setPicEmboss)
    Q_PROPERTY(int PicMosaic READ PicMosaic WRITE setPicMosaic)
    Q_PROPERTY(int PicSplitBlur READ PicSplitBlur WRITE setPicSplitBlur)
    Q_PROPERTY(int PicGaussianBlur READ PicGaussianBlur WRITE setPicGaussianBlur)
    Q_PROPERTY(int PicAntiAlias READ PicAntiAlias WRITE setPicAntiAlias)
    Q_PROPERTY(int PicTrace READ PicTrace WRITE setPicTrace)
    Q_PROPERTY(int PicTile READ PicTile WRITE setPicTile)

public:
    explicit TImageColorizer(QWidget* parent = nullptr);

    TPicture& PictureOriginal() { return original_; }
    const TPicture& PictureOriginal() const { return original_; }
    // Copies the given picture into PictureOriginal (nullptr empties).
    void setPictureOriginal(const TPicture* picture) { original_.Assign(picture); }
    // Complete: a change of the settings computes at once only the rows the control shows,
    // and the others when the adjusted picture is asked for.
    const TPicture& PictureAdjusted() const
    {
        FinishAdjusting();
        return adjusted_;
    }
    // Rows of PictureAdjusted still to be computed from the last change (0 when complete).
    int PendingRows() const { return pending_ ? pending_->left : 0; }
    const TPicture& ShownPicture() const override { return adjusted_; }

    int PicBrightness() const { return settings_.Tone().brightness; }
    void setPicBrightness(int v);
    int PicContrast() const { return settings_.Tone().contrast; }
    void setPicContrast(int v);
    bool PicGrayScale() const { return settings_.Tone().grayscale; }
    void setPicGrayScale(bool v);
    int PicLightness() const { return settings_.Tone().lightness; }
    void setPicLightness(int v);
    int PicDarkness() const { return settings_.Tone().darkness; }
    void setPicDarkness(int v);
    int PicSaturation() const { return settings_.Tone().saturation; }
    void setPicSaturation(int v);
    int PicSplitlight() const { return settings_.Tone().splitlight; }
    void setPicSplitlight(int v);
    bool PicInvert() const { return settings_.Tone().invert; }
    void setPicInvert(bool v);
    int PicPosterize() const { return settings_.Tone().posterize; }
    void setPicPosterize(int v);
    int PicSolorize() const { return settings_.Tone().solarize; }
    void setPicSolorize(int v);

    const ToneSettings& Tone() const { return settings_.Tone(); }
    const TSettings& Settings() const { return settings_; }

    // Noise and cache effects: every assignment rebuilds (or frees) the noise layer or the
    // effect cache, even for the current value, then recomputes. The seven cache effects
    // exclude each other: assigning one switches the six others off.
    int PicColorNoise() const { return settings_.ColorNoise(); }
    void setPicColorNoise(int v);
    int PicMonoNoise() const { return settings_.MonoNoise(); }
    void setPicMonoNoise(int v);
    bool PicEmboss() const { return settings_.EffectValue(TCacheEffect::Emboss) != 0; }
    void setPicEmboss(bool v);
    int PicMosaic() const { return settings_.EffectValue(TCacheEffect::Mosaic); }
    void setPicMosaic(int v);
    int PicSplitBlur() const { return settings_.EffectValue(TCacheEffect::SplitBlur); }
    void setPicSplitBlur(int v);
    int PicGaussianBlur() const { return settings_.EffectValue(TCacheEffect::GaussianBlur); }
    void setPicGaussianBlur(int v);
    int PicAntiAlias() const { return settings_.EffectValue(TCacheEffect::AntiAlias); }
    void setPicAntiAlias(int v);
    int PicTrace() const { return settings_.EffectValue(TCacheEffect::Trace); }
    void setPicTrace(int v);
    int PicTile() const { return settings_.EffectValue(TCacheEffect::Tile); }
    void setPicTile(int v);

    // The working layers (nullptr when there is none).
    const TBitmap* NoiseLayer() const { return noiseLayer_.get(); }
    const TBitmap* EffectCache() const { return effectCache_.get(); }
    // How many times a cache effect's routine has run; tone settings never run one.
    int EffectRuns() const { return effectRuns_; }

    // Run by every change notification of PictureOriginal.
    void RebuildFromOriginal();
    // Recomputes PictureAdjusted from the loaded picture (or the effect cache) and repaints.
    void ApplyAdjustments();

protected:
    void PrepareDraw(QPainter& painter, const QRect& r) override;

private:
    // The tone pass of the last change, for the rows it has not yet computed.
    struct PendingPass {
        std::unique_ptr<TTonePass> pass;
        const TBitmap* source = nullptr;
        const TBitmap* noise = nullptr;
        std::vector<std::uint8_t> done; // by row: the whole row is computed
        int left = 0;
        // The columns a paint read last, and by row the generation of columns computed there.
        std::vector<int> columns;
        int generation = 0;
        std::vector<int> sampled;
    };
    void FinishAdjusting() const;
    // Computes the given rows (ascending, each once) that are not done yet.
    void AdjustRows(const std::vector<int>& rows) const;
    // Computes the pixels of the given rows and columns (ascending, each once) that a paint reads.
    void AdjustSamples(const std::vector<int>& rows, const std::vector<int>& columns) const;
    const TBitmap* SourceBitmap();
    const TBitmap* LoadedBitmap() const;
    TLoadedSize Loaded() const;
    // The setters' work before the recomputation.
    void SetTone(TToneSetting setting, int v);
    void StoreNoise(bool mono, int v);
    void StoreCacheEffect(TCacheEffect effect, int v);

    TPicture original_;
    TPicture adjusted_;
    TSettings settings_;
    bool rebuilding_ = false;

    mutable std::unique_ptr<PendingPass> pending_;
    std::unique_ptr<TBitmap> noiseLayer_;
    std::unique_ptr<TBitmap> effectCache_;
    int effectRuns_ = 0;
};
