#pragma once
#include "graphics/Bitmap.h"
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

// Pieces shared by the picture readers.

// Throws the truncation error of the reader that owns a cursor.
using TruncationFailure = void (*)();
// What a cursor throws when its reader gave it no failure of its own.
[[noreturn]] void FailTruncated();

enum class Endian { Little, Big };

// Every own reader reads its file through this cursor: a window on the bytes, read at
// offsets or one field after another. Two kinds of reads:
// - checked (Get*, Next*, Take, Skip, Need, Window, Split): past the window's end they call the
//   reader's failure, which throws its French truncation text;
// - tolerant (u8 ... f32, ptr, sub, from): past the end they give 0, an empty window or
//   nullptr, for formats whose readers accept short records (metafiles, BMP header fields).
template <Endian E>
class ByteCursor {
public:
    ByteCursor() = default;
    ByteCursor(const void* data, std::size_t size, TruncationFailure fail = nullptr)
        : p_(static_cast<const unsigned char*>(data)), n_(size), fail_(fail) {}
    explicit ByteCursor(const QByteArray& data, TruncationFailure fail = nullptr)
        : ByteCursor(data.constData(), std::size_t(data.size()), fail) {}

    std::size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    const unsigned char* data() const { return p_; }
    bool has(std::size_t offset, std::size_t length) const { return offset <= n_ && length <= n_ - offset; }

    // Tolerant reads.
    const unsigned char* ptr(std::size_t offset, std::size_t length) const
    {
        return has(offset, length) ? p_ + offset : nullptr;
    }
    ByteCursor sub(std::size_t offset, std::size_t length) const
    {
        return has(offset, length) ? ByteCursor(p_ + offset, length, fail_) : ByteCursor(nullptr, 0, fail_);
    }
    ByteCursor from(std::size_t offset) const
    {
        return offset <= n_ ? ByteCursor(p_ + offset, n_ - offset, fail_) : ByteCursor(nullptr, 0, fail_);
    }
    std::uint8_t u8(std::size_t o) const { return has(o, 1) ? p_[o] : 0; }
    std::uint16_t u16(std::size_t o) const { return has(o, 2) ? Load16(p_ + o) : 0; }
    std::int16_t s16(std::size_t o) const { return std::int16_t(u16(o)); }
    std::uint32_t u32(std::size_t o) const { return has(o, 4) ? Load32(p_ + o) : 0; }
    std::int32_t s32(std::size_t o) const { return std::int32_t(u32(o)); }
    float f32(std::size_t o) const
    {
        const std::uint32_t v = u32(o);
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }

    // Checked reads at an offset.
    void Need(std::size_t offset, std::size_t length) const
    {
        if (!has(offset, length))
            Fail();
    }
    const unsigned char* At(std::size_t offset, std::size_t length) const
    {
        Need(offset, length);
        return p_ + offset;
    }
    std::uint8_t Get8(std::size_t o) const { return *At(o, 1); }
    std::uint16_t Get16(std::size_t o) const { return Load16(At(o, 2)); }
    std::uint32_t Get32(std::size_t o) const { return Load32(At(o, 4)); }
    std::uint64_t Get64(std::size_t o) const { return Load64(At(o, 8)); }
    std::int16_t GetI16(std::size_t o) const { return std::int16_t(Get16(o)); }
    std::int32_t GetI32(std::size_t o) const { return std::int32_t(Get32(o)); }
    // The first `length` bytes, offsets unchanged; a length beyond the end fails.
    ByteCursor Window(std::size_t length) const
    {
        Need(0, length);
        return ByteCursor(p_, length, fail_);
    }

    // Sequential reads from the current position.
    std::size_t Pos() const { return pos_; }
    std::size_t Left() const { return n_ - pos_; }
    bool Has(std::size_t length) const { return Left() >= length; }
    const unsigned char* Here() const { return p_ + pos_; }
    const unsigned char* Take(std::size_t length)
    {
        const unsigned char* q = At(pos_, length);
        pos_ += length;
        return q;
    }
    void Skip(std::size_t length) { Take(length); }
    std::uint8_t Next8() { return *Take(1); }
    std::uint16_t Next16() { return Load16(Take(2)); }
    std::uint32_t Next32() { return Load32(Take(4)); }
    std::uint64_t Next64() { return Load64(Take(8)); }
    std::int16_t NextI16() { return std::int16_t(Next16()); }
    std::int32_t NextI32() { return std::int32_t(Next32()); }
    // The next `length` bytes as a cursor of their own (with its own failure), skipped here.
    ByteCursor Split(std::size_t length, TruncationFailure fail)
    {
        const unsigned char* q = Take(length);
        return ByteCursor(q, length, fail);
    }

    static std::uint16_t Load16(const unsigned char* q)
    {
        return E == Endian::Little ? std::uint16_t(q[0] | q[1] << 8) : std::uint16_t(q[0] << 8 | q[1]);
    }
    static std::uint32_t Load32(const unsigned char* q)
    {
        return E == Endian::Little ? std::uint32_t(Load16(q)) | std::uint32_t(Load16(q + 2)) << 16
                                   : std::uint32_t(Load16(q)) << 16 | std::uint32_t(Load16(q + 2));
    }
    static std::uint64_t Load64(const unsigned char* q)
    {
        return E == Endian::Little ? std::uint64_t(Load32(q)) | std::uint64_t(Load32(q + 4)) << 32
                                   : std::uint64_t(Load32(q)) << 32 | std::uint64_t(Load32(q + 4));
    }

private:
    [[noreturn]] void Fail() const
    {
        if (fail_)
            fail_();
        FailTruncated();
    }

    const unsigned char* p_ = nullptr;
    std::size_t n_ = 0;
    std::size_t pos_ = 0;
    TruncationFailure fail_ = nullptr;
};

using LeBytes = ByteCursor<Endian::Little>;
using BeBytes = ByteCursor<Endian::Big>;

// width x height x bytes, or the largest value when the product does not fit: compared
// with what a file holds, an overflowing size is simply too large.
inline std::uint64_t CheckedSize(std::uint64_t width, std::uint64_t height, std::uint64_t bytes = 1)
{
    std::uint64_t product;
    if (__builtin_mul_overflow(width, height, &product) || __builtin_mul_overflow(product, bytes, &product))
        return std::numeric_limits<std::uint64_t>::max();
    return product;
}

// Plausibility before allocation: a reader refuses a declared picture that its compressed
// data cannot fill even at the format's best ratio (each reader states its bound), so a few
// bytes never take a full canvas. This is the detail of that refusal.
QString DataCannotFillText(std::uint64_t dataBytes, std::int64_t width, std::int64_t height);
// Where a format lets its codes skip pixels (GIF's screen around its frame, BMP's RLE
// moves), pictures up to this size pass unchecked (48 MB of canvas): the sparse files
// that rely on skipping are small.
constexpr std::uint64_t kUncheckedCanvasPixels = std::uint64_t(16) << 20;

// A sample of 0..max (max > 0, v <= max) widened to 0..255, rounded to nearest. Every reader
// widens 5-, 6- and 16-bit values this way. Other decoders copy the high bits into the low
// ones or shift, which differs from this by one level on some values; the rounding is kept.
template <class T>
constexpr std::uint8_t WidenToByte(T v, T max)
{
    return std::uint8_t((v * 255 + max / 2) / max);
}

// c drawn with opacity a over white, rounded as TBitmap::FromQImage does.
inline std::uint8_t OverWhite(int c, int a)
{
    return static_cast<std::uint8_t>((c * a + 255 * (255 - a) + 127) / 255);
}

// Turns a 24-bit bitmap as the EXIF/TIFF orientation value asks (1 to 8; anything else
// leaves it as it is), so that row 0 becomes the visual top.
void ApplyOrientation(TBitmap& bitmap, int orientation);

// The orientation tag of an APP1 segment body ("Exif\0\0" then a TIFF structure), or 0
// when the segment holds none or is malformed.
int ExifOrientation(const std::uint8_t* data, std::size_t size);
