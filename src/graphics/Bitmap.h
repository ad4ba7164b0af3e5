#pragma once
#include "graphics/Graphic.h"
#include <QImage>
#include <QVector>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

enum class TPixelFormat { pf8bit, pf24bit, pf32bit };

// The working bitmap: rows from the top, each row 3 x W bytes blue, green, red in the
// 24-bit format (rows are padded to 4 bytes so Qt can paint them without a copy).
// A freshly sized 24-bit bitmap is white. Row indices are checked, column indices are not.
class TBitmap final : public TGraphic {
public:
    TBitmap() = default;
    TBitmap(int width, int height, TPixelFormat format = TPixelFormat::pf24bit);
    TBitmap(const TBitmap& other);
    TBitmap& operator=(const TBitmap& other);
    TBitmap(TBitmap&&) noexcept = default;
    TBitmap& operator=(TBitmap&&) noexcept = default;

    int Width() const override { return width_; }
    int Height() const override { return height_; }
    std::unique_ptr<TGraphic> Clone() const override;
    const char* ClassName() const override { return "TBitmap"; }
    void DrawOnto(TBitmap& target, int x, int y) const override;
    // Stretch-drawn through the same reduction wherever it is shown; when Transparent, the
    // pixels of the transparent colour are left out.
    void StretchDraw(QPainter& painter, const QRect& r) const override;
    // The pixels StretchDraw(painter, r) reads: those of the given rows and columns
    // (ascending); nullopt when it may read any.
    struct DrawnPixels {
        std::vector<int> rows, columns;
    };
    std::optional<DrawnPixels> PixelsDrawn(const QPainter& painter, const QRect& r) const;
    // The colour that is see-through when the bitmap is transparent: its bottom-left pixel.
    QRgb TransparentColor() const;

    TPixelFormat PixelFormat() const { return format_; }
    // Converts the pixels to the new format (8-bit uses the halftone-free nearest palette
    // entry of the current palette; only 24-bit is produced by the program itself).
    void SetPixelFormat(TPixelFormat format);
    // Resizes to w x h; the content becomes white (palette index 0 for 8-bit bitmaps).
    void SetSize(int width, int height);

    int BytesPerPixel() const;
    int BytesPerLine() const { return stride_; }
    std::uint8_t* ScanLine(int y);
    const std::uint8_t* ScanLine(int y) const;
    // Unchecked access for the pixel passes, which keep their own indices in range.
    std::uint8_t* Bits() { return data_.get(); }
    const std::uint8_t* Bits() const { return data_.get(); }

    const QVector<QRgb>& Palette() const { return palette_; }
    void SetPalette(const QVector<QRgb>& palette) { palette_ = palette; }

    // A view of the pixels for painting; valid while the bitmap is alive and unchanged.
    QImage AsQImage() const;
    // A 24-bit bitmap of the image, transparent parts composited on white.
    static TBitmap FromQImage(const QImage& image);
    bool SamePixels(const TBitmap& other) const;
    // Readies the memory of a 24-bit bitmap of this size to come (on a thread, while a
    // library decodes): the next one of that size takes it with its pages in place.
    static void Prepare(int width, int height);

private:
    struct FreeDeleter {
        FreeDeleter() noexcept : bytes(0) {}
        explicit FreeDeleter(std::size_t allocated) noexcept : bytes(allocated) {}
        std::size_t bytes;
        void operator()(std::uint8_t* p) const noexcept;
    };
    using PixelBuffer = std::unique_ptr<std::uint8_t[], FreeDeleter>;
    static PixelBuffer NewPixels(std::size_t bytes);
    void Allocate(int width, int height, TPixelFormat format);

    int width_ = 0;
    int height_ = 0;
    int stride_ = 0;
    TPixelFormat format_ = TPixelFormat::pf24bit;
    PixelBuffer data_;
    QVector<QRgb> palette_;
};
