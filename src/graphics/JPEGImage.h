#pragma once
#include "graphics/Bitmap.h"
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

class QIODevice;

// Encodes a 24-bit bitmap with libjpeg: defaults, floating-point DCT, quality with
// baseline tables forced, 3-component RGB, sequential. Quality 0 acts as 1.
QByteArray EncodeJpeg(const TBitmap& bitmap, int quality, bool grayscale = false);
// The same encoding of a 24-bit bitmap whose rows are still being written by another
// thread: waitForRows(n) returns once rows 0 .. n-1 are final (it may throw to abandon).
QByteArray EncodeJpegRows(const TBitmap& bitmap, int quality, const std::function<void(int)>& waitForRows);
// The same encoding of width x height rows kept elsewhere: rowsAt(first, n, rows) sets
// rows[0 .. n-1] to rows first .. first+n-1, which stay valid until its next call; it is
// called for consecutive groups of at most 16 rows (and may throw to abandon).
using JpegRowsAt = std::function<void(int first, int count, const std::uint8_t** rows)>;
QByteArray EncodeJpegRows(int width, int height, int quality, const JpegRowsAt& rowsAt);

// A JPEG picture made from a bitmap: keeps the bitmap's pixels next to the encoded data.
// Drawing uses the kept pixels; the encoded data is made once, when first needed.
class TJPEGImage final : public TGraphic {
public:
    TJPEGImage() = default;

    int Width() const override { return pixels_.Width(); }
    int Height() const override { return pixels_.Height(); }
    std::unique_ptr<TGraphic> Clone() const override;
    const char* ClassName() const override { return "TJPEGImage"; }
    void DrawOnto(TBitmap& target, int x, int y) const override;
    void StretchDraw(QPainter& painter, const QRect& r) const override;

    // Keeps a 24-bit copy of the bitmap and drops any encoded data.
    void Assign(const TBitmap& bitmap);
    void Assign(TBitmap&& bitmap);
    const TBitmap& Pixels() const { return pixels_; }

    std::uint8_t CompressionQuality() const { return quality_; }
    void SetCompressionQuality(std::uint8_t quality);
    bool Grayscale() const { return grayscale_; }
    void SetGrayscale(bool on);

    // Encodes now unless already encoded.
    void Compress();
    const QByteArray& Data();
    void SaveToStream(QIODevice& stream);
    // Replaces the file atomically (see WriteFileAtomically).
    void SaveToFile(const QString& fileName);

private:
    TBitmap pixels_;
    QByteArray data_;
    std::uint8_t quality_ = 90;
    bool grayscale_ = false;
};

// The JPEG of a graphic drawn into a fresh bitmap of its size, in colour, encoded at once at
// the quality (0 acts as 1).
std::unique_ptr<TJPEGImage> EncodedJpegOf(const TGraphic& graphic, std::uint8_t quality);

