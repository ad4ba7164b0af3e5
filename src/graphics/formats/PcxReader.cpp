// ZSoft Paintbrush PCX: 1-bit, planar 2/8/16 colours, packed 2/4/8-bit indices, 24-bit in three
// planes (or packed), 32-bit RGBA in four planes.
//
// Choices where files disagree in practice:
// - The run-length stream is decoded as one stream over the whole picture, since many writers
//   let runs cross scan lines; a run past the last line is dropped. A stream that ends before
//   its last line is refused as truncated.
// - One plane of 1 bit is black and white whatever the header palette holds (often zeros).
// - Up to 16 colours come from the header palette, except for versions 0 and 3, which by
//   definition carry none and use the standard EGA colours.
// - 256 colours come from the palette after the 0x0C marker at the end; without it the
//   indices are shown as grey levels.
// - A fourth 8-bit plane is alpha and is composited on white.
#include "graphics/Bitmap.h"
#include "graphics/Exceptions.h"
#include "graphics/Limits.h"
#include "graphics/formats/ReaderSupport.h"
#include "graphics/formats/ReaderTolerance.h"
#include "graphics/formats/Readers.h"
#include "graphics/formats/RowSource.h"
#include <algorithm>
#include <array>
#include <vector>

namespace {

[[noreturn]] void Fail(const QString& text) { throw EInvalidGraphic(text); }
[[noreturn]] void Truncated() { Fail(QStringLiteral("Fichier PCX tronqué")); }
[[noreturn]] void BadHeader() { Fail(QStringLiteral("En-tête PCX incorrect")); }

constexpr std::size_t kHeaderSize = 128;
// Header fields, as the format names them.
constexpr std::size_t kManufacturer = 0, kVersion = 1, kEncoding = 2, kBitsPerPixel = 3, kXMin = 4, kYMin = 6,
                      kXMax = 8, kYMax = 10, kColormap = 16, kNPlanes = 65, kBytesPerLine = 66;
constexpr unsigned kZsoftManufacturer = 0x0A;
constexpr unsigned kRleEncoding = 1;
constexpr unsigned kVgaPaletteMarker = 0x0C;
// Versions: 0 (2.5), 2 (2.8 with palette), 3 (2.8 without), 4 (for Windows), 5 (3.0).
constexpr unsigned kVersion25 = 0, kVersion28Palette = 2, kVersion28NoPalette = 3, kVersion30 = 5;
constexpr std::size_t kVgaPaletteSize = 769; // 0x0C and 256 RGB triples

constexpr std::array<std::uint32_t, 16> kEgaPalette = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

enum class Layout { Mono, Planar, Packed2, Packed4, Indexed8, Rgb, Rgba, PackedRgb };

// The run-length (or raw) byte stream, read one scan line at a time.
class LineSource {
public:
    LineSource(const std::uint8_t* begin, const std::uint8_t* end, bool rle) : q_(begin), end_(end), rle_(rle) {}

    // How far the data has been read.
    const std::uint8_t* Position() const { return q_; }

    // Fills one line; false when the data ends first.
    bool Fill(std::uint8_t* out, std::size_t n)
    {
        std::size_t i = 0;
        if (!rle_) {
            if (std::size_t(end_ - q_) < n)
                return false;
            std::copy(q_, q_ + n, out);
            q_ += n;
            return true;
        }
        while (i < n) {
            if (runLeft_ > 0) {
                const std::size_t k = std::min<std::size_t>(runLeft_, n - i);
                std::fill(out + i, out + i + k, runValue_);
                runLeft_ -= k;
                i += k;
                continue;
            }
            if (q_ >= end_)
                return false;
            const std::uint8_t b = *q_++;
            if ((b & 0xC0) == 0xC0) {
                if (q_ >= end_)
                    return false;
                runLeft_ = b & 0x3F;
                runValue_ = *q_++;
            } else {
                out[i++] = b;
            }
        }
        return true;
    }

private:
    const std::uint8_t* q_;
    const std::uint8_t* end_;
    bool rle_;
    std::size_t runLeft_ = 0;
    std::uint8_t runValue_ = 0;
};

inline void PutRgb(std::uint8_t* d, std::uint32_t rgb)
{
    d[0] = std::uint8_t(rgb);
    d[1] = std::uint8_t(rgb >> 8);
    d[2] = std::uint8_t(rgb >> 16);
}

// The header and palette read and checked; then the picture's scan lines, top to bottom.
class PcxDecoder {
public:
    explicit PcxDecoder(const QByteArray& data);
    int Width() const { return width_; }
    int Height() const { return height_; }
    // The next scan line into d (24-bit); a file whose data ends first is refused.
    void NextRow(std::uint8_t* d);
    // How far the pixel data has been read.
    const std::uint8_t* Position() const { return source_.Position(); }

private:
    int width_ = 0, height_ = 0;
    unsigned planes_ = 0;
    std::size_t bpl_ = 0;
    Layout layout_ = Layout::Mono;
    std::array<std::uint32_t, 256> palette_{};
    std::vector<std::uint8_t> line_;
    LineSource source_{nullptr, nullptr, false};
};

PcxDecoder::PcxDecoder(const QByteArray& data)
{
    const LeBytes file(data, Truncated);
    const auto* p = file.data();
    const std::size_t size = file.size();
    file.Need(0, kHeaderSize);
    if (file.Get8(kManufacturer) != kZsoftManufacturer)
        BadHeader();
    const unsigned version = file.Get8(kVersion);
    const unsigned encoding = file.Get8(kEncoding);
    const unsigned bits = file.Get8(kBitsPerPixel);
    const int xMin = int(file.Get16(kXMin)), yMin = int(file.Get16(kYMin));
    const int xMax = int(file.Get16(kXMax)), yMax = int(file.Get16(kYMax));
    const unsigned planes = planes_ = file.Get8(kNPlanes);
    const unsigned bytesPerLine = file.Get16(kBytesPerLine);

    if (version != kVersion25 && (version < kVersion28Palette || version > kVersion30))
        BadHeader();
    if (encoding > kRleEncoding)
        Fail(QStringLiteral("Compression PCX inconnue (%1)").arg(encoding));
    if (xMax < xMin || yMax < yMin)
        BadHeader();
    const int width = width_ = xMax - xMin + 1;
    const int height = height_ = yMax - yMin + 1;

    Layout& layout = layout_;
    if (bits == 1 && planes == 1)
        layout = Layout::Mono;
    else if (bits == 1 && planes >= 2 && planes <= 4)
        layout = Layout::Planar;
    else if (bits == 2 && planes == 1)
        layout = Layout::Packed2;
    else if (bits == 4 && planes == 1)
        layout = Layout::Packed4;
    else if (bits == 8 && planes == 1)
        layout = Layout::Indexed8;
    else if (bits == 8 && planes == 3)
        layout = Layout::Rgb;
    else if (bits == 8 && planes == 4)
        layout = Layout::Rgba;
    else if (bits == 24 && planes == 1)
        layout = Layout::PackedRgb;
    else
        Fail(QStringLiteral("Format PCX non pris en charge (%1 bits, %2 plans)").arg(bits).arg(planes));

    // Every plane's line must hold the picture's width.
    if (bytesPerLine == 0 || std::uint64_t(bytesPerLine) * 8 < std::uint64_t(width) * bits)
        BadHeader();
    CheckPictureSize(width, height);

    std::array<std::uint32_t, 256>& palette = palette_;
    const std::uint8_t* streamEnd = p + size;
    if (layout == Layout::Indexed8) {
        if (size >= kHeaderSize + kVgaPaletteSize && p[size - kVgaPaletteSize] == kVgaPaletteMarker) {
            const std::uint8_t* pal = p + size - kVgaPaletteSize + 1;
            for (int i = 0; i < 256; ++i)
                palette[std::size_t(i)] = (std::uint32_t(pal[3 * i]) << 16) | (std::uint32_t(pal[3 * i + 1]) << 8) | pal[3 * i + 2];
            streamEnd = p + size - kVgaPaletteSize;
        } else {
            for (std::uint32_t i = 0; i < 256; ++i)
                palette[i] = (i << 16) | (i << 8) | i;
        }
    } else if (layout == Layout::Mono) {
        palette[0] = 0x000000;
        palette[1] = 0xFFFFFF;
    } else if (layout == Layout::Planar || layout == Layout::Packed2 || layout == Layout::Packed4) {
        if (version == kVersion25 || version == kVersion28NoPalette) {
            std::copy(kEgaPalette.begin(), kEgaPalette.end(), palette.begin());
        } else {
            const std::uint8_t* pal = p + kColormap;
            for (int i = 0; i < 16; ++i)
                palette[std::size_t(i)] = (std::uint32_t(pal[3 * i]) << 16) | (std::uint32_t(pal[3 * i + 1]) << 8) | pal[3 * i + 2];
        }
    }

    // Enough data for every line? (A run of two bytes gives at most 63 bytes.)
    const std::uint64_t lineBytes = std::uint64_t(bytesPerLine) * planes;
    const std::uint64_t total = CheckedSize(bytesPerLine, planes, std::uint64_t(height));
    const std::uint64_t available = std::uint64_t(streamEnd - (p + kHeaderSize));
    if (encoding == kRleEncoding ? (total + 62) / 63 * 2 > available : total > available)
        Truncated();

    line_.resize(static_cast<std::size_t>(lineBytes));
    source_ = LineSource(p + kHeaderSize, streamEnd, encoding == kRleEncoding);
    bpl_ = bytesPerLine;
}

void PcxDecoder::NextRow(std::uint8_t* d)
{
    // A stream that ends before its last line was cut.
    if (!source_.Fill(line_.data(), line_.size()))
        Truncated();
    const std::uint8_t* s = line_.data();
    const std::size_t bpl = bpl_;
    const int width = width_;
    const std::array<std::uint32_t, 256>& palette = palette_;
    switch (layout_) {
    case Layout::Mono:
        for (int x = 0; x < width; ++x)
            PutRgb(d + 3 * x, palette[(s[x >> 3] >> (7 - (x & 7))) & 1]);
        break;
    case Layout::Planar:
        for (int x = 0; x < width; ++x) {
            unsigned index = 0;
            for (unsigned plane = 0; plane < planes_; ++plane)
                index |= ((s[plane * bpl + std::size_t(x >> 3)] >> (7 - (x & 7))) & 1u) << plane;
            PutRgb(d + 3 * x, palette[index]);
        }
        break;
    case Layout::Packed2:
        for (int x = 0; x < width; ++x)
            PutRgb(d + 3 * x, palette[(s[x >> 2] >> (6 - 2 * (x & 3))) & 3]);
        break;
    case Layout::Packed4:
        for (int x = 0; x < width; ++x)
            PutRgb(d + 3 * x, palette[(s[x >> 1] >> ((x & 1) ? 0 : 4)) & 15]);
        break;
    case Layout::Indexed8:
        for (int x = 0; x < width; ++x)
            PutRgb(d + 3 * x, palette[s[x]]);
        break;
    case Layout::Rgb:
        for (int x = 0; x < width; ++x) {
            d[3 * x] = s[2 * bpl + std::size_t(x)];
            d[3 * x + 1] = s[bpl + std::size_t(x)];
            d[3 * x + 2] = s[x];
        }
        break;
    case Layout::Rgba:
        for (int x = 0; x < width; ++x) {
            const int a = s[3 * bpl + std::size_t(x)];
            d[3 * x] = OverWhite(s[2 * bpl + std::size_t(x)], a);
            d[3 * x + 1] = OverWhite(s[bpl + std::size_t(x)], a);
            d[3 * x + 2] = OverWhite(s[x], a);
        }
        break;
    case Layout::PackedRgb:
        for (int x = 0; x < width; ++x) {
            d[3 * x] = s[3 * x + 2];
            d[3 * x + 1] = s[3 * x + 1];
            d[3 * x + 2] = s[3 * x];
        }
        break;
    }
}

// Scan lines straight from the mapped file as they are decoded, the pages read given back.
class PcxRows final : public TRowSource {
public:
    explicit PcxRows(std::unique_ptr<QFile> file)
        : file_(std::move(file)), decoder_(file_.Checked([&] { return PcxDecoder(file_.Bytes()); }, Truncated)), released_(file_.Data())
    {
    }
    int Width() const override { return decoder_.Width(); }
    int Height() const override { return decoder_.Height(); }
    void ReadRows(TBitmap& band, int count) override
    {
        file_.Checked([&] {
            for (int i = 0; i < count; ++i)
                decoder_.NextRow(band.ScanLine(i));
        }, Truncated);
        file_.Release(released_, decoder_.Position());
        released_ = decoder_.Position();
    }

private:
    TMappedFile file_;
    PcxDecoder decoder_;
    const std::uint8_t* released_; // the file is given back up to here
};

} // namespace

std::unique_ptr<TGraphic> ReadPcx(const QByteArray& data)
{
    PcxDecoder decoder(data);
    auto bmp = std::make_unique<TBitmap>(decoder.Width(), decoder.Height());
    for (int y = 0; y < decoder.Height(); ++y)
        decoder.NextRow(bmp->ScanLine(y));
    return bmp;
}

std::unique_ptr<TRowSource> OpenPcxRows(std::unique_ptr<QFile> file)
{
    return std::make_unique<PcxRows>(std::move(file));
}
