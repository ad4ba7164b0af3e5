// Windows and OS/2 bitmaps, read by our own code: Qt's reader refuses 2-bit, RLE24, OS/2
// v2 compression and embedded JPEG/PNG, and widens 5-bit channels without rounding.
#include "graphics/Bitmap.h"
#include "graphics/Exceptions.h"
#include "graphics/Limits.h"
#include "graphics/formats/DibRle.h"
#include "graphics/formats/ReaderSupport.h"
#include "graphics/formats/ReaderTolerance.h"
#include "graphics/formats/Readers.h"
#include "graphics/formats/RowSource.h"
#include <algorithm>
#include <bit>
#include <cstring>
#include <cstdint>
#include <vector>

namespace {
[[noreturn]] void Fail(const QString& detail)
{
    throw EInvalidGraphic(QStringLiteral("Image BMP incorrecte : %1").arg(detail));
}

// Windows compression codes; OS/2 v2 headers reuse 3 and 4 for Huffman 1D and RLE24.
enum : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kJpeg = 4, kPng = 5, kAlphaBitFields = 6 };

// File offsets of the fields, as the format names them.
constexpr std::size_t kFileHeaderSize = 14;         // BITMAPFILEHEADER
constexpr std::size_t kBfOffBits = 10;
constexpr std::size_t kBiSize = 14;                 // first field of every info header
constexpr std::size_t kCoreWidth = 18, kCoreHeight = 20, kCoreBitCount = 24; // BITMAPCOREHEADER
constexpr std::size_t kBiWidth = 18, kBiHeight = 22, kBiBitCount = 28, kBiCompression = 30, kBiSizeImage = 34,
                      kBiClrUsed = 46, kBiRedMask = 54, kBiAlphaMask = 66;
// Header sizes: BITMAPCOREHEADER, BITMAPINFOHEADER, its versions with 3 and 4 masks, V4, V5.
constexpr std::uint32_t kCoreHeaderSize = 12, kInfoHeaderSize = 40, kV2HeaderSize = 52, kV3HeaderSize = 56,
                        kV4HeaderSize = 108, kV5HeaderSize = 124;

// One channel of a bit-field pixel, widened to 8 bits with rounding.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;
    explicit Channel(std::uint32_t m = 0) : mask(m)
    {
        if (m) {
            shift = std::countr_zero(m);
            max = m >> shift;
        }
    }
    int Get(std::uint32_t px) const
    {
        if (!max)
            return 0;
        return WidenToByte<std::uint64_t>((px & mask) >> shift, max);
    }
};

struct Header {
    std::int64_t width = 0, height = 0;
    bool topDown = false;
    bool os2v1 = false, os2v2 = false;
    std::uint32_t bpp = 0, compression = 0, sizeImage = 0, colorsUsed = 0;
    std::uint32_t masks[4] = {0, 0, 0, 0};
    std::size_t paletteStart = 0;
};

class BmpDecoder {
public:
    explicit BmpDecoder(const QByteArray& data)
        : raw_(data), b_(data) {}
    std::unique_ptr<TGraphic> Decode();

    // How the pixels are stored: Prepare reads and checks the headers and finds them.
    enum class Layout { Embedded, Rle, Indexed, Rgb24, BitFields };
    Layout Prepare();
    std::int64_t Width() const { return hd_.width; }
    std::int64_t Height() const { return hd_.height; }
    bool TopDown() const { return hd_.topDown; }
    std::size_t RowStart(std::int64_t fileRow) const
    {
        return layout_ == Layout::Rle ? off_ + rleRows_[std::size_t(fileRow)].i : off_ + std::size_t(fileRow) * Stride();
    }
    std::size_t Stride() const { return std::size_t((hd_.width * hd_.bpp + 31) / 32) * 4; }
    // Row fileRow (as stored: bottom-up unless TopDown) into d; run-length rows once indexed.
    void DecodeRow(std::int64_t fileRow, std::uint8_t* d) const;
    // Makes run-length rows readable in any order: one pass over the codes, with every check
    // of the whole picture's decoding, notes where each row's codes begin (scanned(offset)
    // tells how far it has read). A stream cut before its last row is refused here.
    template <class Scanned>
    void IndexRle(Scanned&& scanned);
    // Refuses a file cut before its last row, once its rows are decoded.
    void EndRows() const;

private:
    void ReadHeader();
    void ReadPalette(std::size_t offBits);
    void SetPixel(std::uint8_t* row, std::int64_t x, std::uint32_t index) const
    {
        // Beyond the colours counted, ImageMagick refuses the file too; counted entries the
        // file does not store are black (the palette rule).
        if (index >= palette_.size())
            Fail(QStringLiteral("indice de couleur hors de la palette"));
        const QRgb c = palette_[index];
        row[3 * x] = std::uint8_t(qBlue(c));
        row[3 * x + 1] = std::uint8_t(qGreen(c));
        row[3 * x + 2] = std::uint8_t(qRed(c));
    }
    std::uint8_t* Row(TBitmap& bmp, std::int64_t fileRow) const
    {
        return bmp.ScanLine(int(hd_.topDown ? fileRow : hd_.height - 1 - fileRow));
    }
    void DecodeIndexedRow(const std::uint8_t* s, std::uint8_t* d) const;
    void PrepareBitFields();
    std::uint32_t BitFieldsPixel(const std::uint8_t* s, std::int64_t x) const;
    void DecodeBitFieldsRow(const std::uint8_t* s, std::uint8_t* d) const;
    DibRleEnd DecodeRle(TBitmap& bmp, std::size_t off, std::size_t end, DibRle kind) const;
    DibRle RleKind() const
    {
        return hd_.compression == kRle8 ? DibRle::Rle8 : hd_.compression == kRle4 ? DibRle::Rle4 : DibRle::Rle24;
    }

    const QByteArray& raw_;
    // Header fields beyond a short header read as 0, hence the tolerant reads.
    LeBytes b_;
    Header hd_;
    std::vector<QRgb> palette_;
    // Rows the data holds (a file cut before its last one is refused).
    std::int64_t rows_ = 0;
    Layout layout_ = Layout::Embedded;
    std::size_t off_ = 0, dataEnd_ = 0; // the pixel data
    Channel channels_[4];               // red, green, blue, alpha of bit fields
    bool useAlpha_ = false;
    std::vector<DibRleCursor> rleRows_; // where each row's codes begin, once indexed
};

void BmpDecoder::ReadHeader()
{
    if (b_.size() < kFileHeaderSize + kCoreHeaderSize)
        Fail(QStringLiteral("fichier trop court"));
    if (b_.u8(0) != 'B' || b_.u8(1) != 'M')
        Fail(QStringLiteral("ce n'est pas un fichier bitmap"));
    const std::uint32_t hs = b_.u32(kBiSize);
    // 12: OS/2 v1; 16 to 64: OS/2 v2 (possibly cut short) and the Windows 40/52/56; 108: V4; 124: V5.
    if (!(hs == kCoreHeaderSize || (hs >= 16 && hs <= 64) || hs == kV4HeaderSize || hs == kV5HeaderSize))
        Fail(QStringLiteral("taille d'en-tête inconnue (%1 octets)").arg(hs));
    if (!b_.has(kFileHeaderSize, hs))
        Fail(QStringLiteral("en-tête tronqué"));
    hd_.os2v1 = hs == kCoreHeaderSize;
    hd_.os2v2 = hs >= 16 && hs <= 64 && hs != kInfoHeaderSize && hs != kV2HeaderSize && hs != kV3HeaderSize;
    std::size_t afterHeader = kFileHeaderSize + hs;
    if (hd_.os2v1) {
        hd_.width = b_.u16(kCoreWidth);
        hd_.height = b_.u16(kCoreHeight);
        hd_.bpp = b_.u16(kCoreBitCount);
    } else {
        hd_.width = b_.s32(kBiWidth);
        hd_.height = b_.s32(kBiHeight);
        hd_.bpp = b_.u16(kBiBitCount);
        // Fields beyond a short OS/2 v2 header read as 0.
        hd_.compression = hs >= 20 ? b_.u32(kBiCompression) : 0;
        hd_.sizeImage = hs >= 24 ? b_.u32(kBiSizeImage) : 0;
        hd_.colorsUsed = hs >= 36 ? b_.u32(kBiClrUsed) : 0;
    }
    if (hd_.os2v2 && hd_.compression == kBitFields)
        Fail(QStringLiteral("compression Huffman OS/2 non prise en charge"));
    if (!hd_.os2v2 && (hd_.compression == kBitFields || hd_.compression == kAlphaBitFields)) {
        if (hs >= kV2HeaderSize) {
            for (int i = 0; i < 3; ++i)
                hd_.masks[i] = b_.u32(kBiRedMask + 4 * std::size_t(i));
            if (hs >= kV3HeaderSize)
                hd_.masks[3] = b_.u32(kBiAlphaMask);
        } else {
            // A 40-byte header keeps its masks just after it.
            const int count = hd_.compression == kAlphaBitFields ? 4 : 3;
            if (!b_.has(afterHeader, 4 * std::size_t(count)))
                Fail(QStringLiteral("masques de couleur absents"));
            for (int i = 0; i < count; ++i)
                hd_.masks[i] = b_.u32(afterHeader + 4 * std::size_t(i));
            afterHeader += 4 * std::size_t(count);
        }
    }
    hd_.paletteStart = afterHeader;
    if (hd_.width <= 0)
        Fail(QStringLiteral("largeur incorrecte (%1)").arg(hd_.width));
    if (hd_.height < 0) {
        hd_.topDown = true;
        hd_.height = -hd_.height;
    }
    if (hd_.height == 0)
        Fail(QStringLiteral("hauteur nulle"));
    CheckPictureSize(hd_.width, hd_.height);
}

void BmpDecoder::ReadPalette(std::size_t offBits)
{
    const std::uint32_t maxEntries = 1u << hd_.bpp;
    std::uint32_t count = hd_.colorsUsed ? hd_.colorsUsed : maxEntries;
    if (count > maxEntries)
        Fail(QStringLiteral("palette de %1 couleurs pour %2 bits par pixel").arg(hd_.colorsUsed).arg(hd_.bpp));
    const std::size_t entry = hd_.os2v1 ? 3 : 4;
    // The palette ends where the pixels begin: files may carry fewer entries than the depth allows.
    const std::size_t end = offBits > hd_.paletteStart ? std::min(offBits, b_.size()) : b_.size();
    const std::size_t available = end > hd_.paletteStart ? (end - hd_.paletteStart) / entry : 0;
    if (available == 0)
        Fail(QStringLiteral("palette absente"));
    palette_ = PaletteTable(count, available, [&](std::size_t i) {
        const std::uint8_t* e = b_.data() + hd_.paletteStart + i * entry;
        return qRgb(e[2], e[1], e[0]);
    });
}

void BmpDecoder::DecodeIndexedRow(const std::uint8_t* s, std::uint8_t* d) const
{
    const std::uint32_t mask = (1u << hd_.bpp) - 1;
    for (std::int64_t x = 0; x < hd_.width; ++x) {
        const std::size_t bit = std::size_t(x) * hd_.bpp;
        const std::uint32_t index = (s[bit / 8] >> (8 - hd_.bpp - bit % 8)) & mask;
        SetPixel(d, x, index);
    }
}

std::uint32_t BmpDecoder::BitFieldsPixel(const std::uint8_t* s, std::int64_t x) const
{
    const int bytes = int(hd_.bpp / 8);
    const std::uint8_t* q = s + x * bytes;
    return bytes == 2 ? std::uint32_t(q[0]) | std::uint32_t(q[1]) << 8
                      : std::uint32_t(q[0]) | std::uint32_t(q[1]) << 8 | std::uint32_t(q[2]) << 16 | std::uint32_t(q[3]) << 24;
}

void BmpDecoder::PrepareBitFields()
{
    std::uint32_t m[4] = {hd_.masks[0], hd_.masks[1], hd_.masks[2], hd_.masks[3]};
    if (hd_.compression == kRgb) {
        // Plain 16 and 32 bits: 5-5-5 and 8-8-8, the spare bits are never alpha.
        if (hd_.bpp == 16) {
            m[0] = 0x7C00; m[1] = 0x03E0; m[2] = 0x001F;
        } else {
            m[0] = 0xFF0000; m[1] = 0x00FF00; m[2] = 0x0000FF;
        }
        m[3] = 0;
    }
    if (hd_.bpp == 16)
        for (auto& v : m)
            v &= 0xFFFF;
    for (int i = 0; i < 4; ++i)
        channels_[i] = Channel(m[i]);
    const Channel& alpha = channels_[3];
    // Writers that declare an alpha mask and leave it all zero mean an opaque picture.
    useAlpha_ = false;
    if (alpha.max)
        for (std::int64_t r = 0; r < rows_ && !useAlpha_; ++r)
            for (std::int64_t x = 0; x < hd_.width; ++x)
                if (BitFieldsPixel(b_.data() + RowStart(r), x) & alpha.mask) {
                    useAlpha_ = true;
                    break;
                }
}

void BmpDecoder::DecodeBitFieldsRow(const std::uint8_t* s, std::uint8_t* d) const
{
    const Channel &red = channels_[0], &green = channels_[1], &blue = channels_[2], &alpha = channels_[3];
    for (std::int64_t x = 0; x < hd_.width; ++x) {
        const std::uint32_t px = BitFieldsPixel(s, x);
        int rr = red.Get(px), gg = green.Get(px), bb = blue.Get(px);
        if (useAlpha_) {
            const int a = alpha.Get(px);
            rr = OverWhite(rr, a); gg = OverWhite(gg, a); bb = OverWhite(bb, a);
        }
        d[3 * x] = std::uint8_t(bb);
        d[3 * x + 1] = std::uint8_t(gg);
        d[3 * x + 2] = std::uint8_t(rr);
    }
}

void BmpDecoder::DecodeRow(std::int64_t fileRow, std::uint8_t* d) const
{
    // Every row is in the file: a cut one was refused before the rows are read.
    const std::uint8_t* s = b_.data() + RowStart(fileRow);
    switch (layout_) {
    case Layout::Indexed: DecodeIndexedRow(s, d); break;
    case Layout::Rgb24: std::memcpy(d, s, std::size_t(hd_.width) * 3); break;
    case Layout::BitFields: DecodeBitFieldsRow(s, d); break;
    case Layout::Rle: {
        // Pixels the codes skip stay white, as in the whole picture.
        std::memset(d, 0xFF, std::size_t(hd_.width) * 3);
        DecodeDibRleFrom(
            b_.sub(off_, dataEnd_ - off_), RleKind(), hd_.width, hd_.height, DibRleRules{Fail}, rleRows_[std::size_t(fileRow)],
            [&](std::int64_t x, std::int64_t, std::uint32_t index) { SetPixel(d, x, index); },
            [&](std::int64_t x, std::int64_t, const std::uint8_t* bgr) { std::memcpy(d + 3 * x, bgr, 3); },
            [&](const DibRleCursor& at) { return at.y <= fileRow; });
        break;
    }
    default: break;
    }
}

template <class Scanned>
void BmpDecoder::IndexRle(Scanned&& scanned)
{
    const std::size_t rows = std::size_t(hd_.height);
    rleRows_.assign(rows + 1, DibRleCursor{dataEnd_ - off_, 0, hd_.height});
    std::size_t next = 0;
    auto scan = [&](auto&& index) {
        return DecodeDibRleFrom(
            b_.sub(off_, dataEnd_ - off_), RleKind(), hd_.width, hd_.height, DibRleRules{Fail}, DibRleCursor{}, index,
            [](std::int64_t, std::int64_t, const std::uint8_t*) {},
            [&](const DibRleCursor& at) {
                for (; next < rows && at.y >= std::int64_t(next); ++next)
                    rleRows_[next] = at;
                scanned(off_ + at.i);
                return true;
            });
    };
    // The palette is checked as the whole picture's decoding checks it, in the same order,
    // unless it holds every index (the pixels are then not looked at).
    const bool everyIndex = hd_.compression == kRle8 || hd_.compression == kRle4
        ? palette_.size() >= (std::size_t(1) << hd_.bpp) : true;
    const DibRleEnd ended = everyIndex ? scan([](std::int64_t, std::int64_t, std::uint32_t) {})
                                       : scan([&](std::int64_t, std::int64_t, std::uint32_t index) {
                                             if (index >= palette_.size())
                                                 Fail(QStringLiteral("indice de couleur hors de la palette"));
                                         });
    rows_ = ended.rowsDone;
    EndRows();
}

[[noreturn]] void RowsCut() { Fail(QStringLiteral("données d'image tronquées")); }

void BmpDecoder::EndRows() const
{
    EveryRowOrTruncated(rows_, hd_.height, RowsCut);
}

// Pixels the codes skip stay white, as they would stay transparent elsewhere; the rows done
// are told (data that ends before its last row without the end-of-bitmap code was cut).
DibRleEnd BmpDecoder::DecodeRle(TBitmap& bmp, std::size_t off, std::size_t end, DibRle kind) const
{
    return DecodeDibRle(
        b_.sub(off, end - off), kind, hd_.width, hd_.height, DibRleRules{Fail},
        [&](std::int64_t x, std::int64_t y, std::uint32_t index) { SetPixel(Row(bmp, y), x, index); },
        [&](std::int64_t x, std::int64_t y, const std::uint8_t* bgr) {
            std::uint8_t* d = Row(bmp, y) + 3 * x;
            d[0] = bgr[0]; d[1] = bgr[1]; d[2] = bgr[2];
        });
}

BmpDecoder::Layout BmpDecoder::Prepare()
{
    ReadHeader();
    std::size_t off = b_.u32(kBfOffBits);
    const std::uint32_t comp = hd_.compression;
    if (off >= b_.size())
        Fail(QStringLiteral("données d'image absentes"));
    // Compression 4 is JPEG data for Windows and RLE24 for OS/2; the data itself tells.
    const bool startsAsJpeg = b_.has(off, 2) && b_.u8(off) == 0xFF && b_.u8(off + 1) == 0xD8;
    const bool embedded = comp == kPng || (comp == kJpeg && (startsAsJpeg || (!hd_.os2v2 && hd_.bpp != 24)));
    const bool rle24 = comp == kJpeg && !embedded;
    const bool rle = comp == kRle8 || comp == kRle4 || rle24;
    const bool paletted = hd_.bpp <= 8 && !embedded;

    if (embedded) {
        // Checked by the inner reader.
    } else if (rle) {
        if ((comp == kRle8 && hd_.bpp != 8) || (comp == kRle4 && hd_.bpp != 4) || (rle24 && hd_.bpp != 24))
            Fail(QStringLiteral("compression RLE incompatible avec %1 bits par pixel").arg(hd_.bpp));
        if (hd_.topDown)
            Fail(QStringLiteral("image RLE enregistrée de haut en bas"));
    } else if (comp == kRgb) {
        if (hd_.bpp != 1 && hd_.bpp != 2 && hd_.bpp != 4 && hd_.bpp != 8 && hd_.bpp != 16 && hd_.bpp != 24 && hd_.bpp != 32)
            Fail(QStringLiteral("profondeur de %1 bits non prise en charge").arg(hd_.bpp));
    } else if (comp == kBitFields || comp == kAlphaBitFields) {
        if (hd_.bpp != 16 && hd_.bpp != 32)
            Fail(QStringLiteral("masques de couleur avec %1 bits par pixel").arg(hd_.bpp));
    } else {
        Fail(QStringLiteral("compression %1 inconnue").arg(comp));
    }

    if (paletted) {
        ReadPalette(off);
        // A pixel offset inside the headers is a writer's slip: the pixels follow the palette.
        if (off < hd_.paletteStart)
            off = hd_.paletteStart + palette_.size() * (hd_.os2v1 ? 3 : 4);
    } else if (off < hd_.paletteStart) {
        off = hd_.paletteStart;
    }
    if (off >= b_.size())
        Fail(QStringLiteral("données d'image absentes"));
    const std::size_t available = b_.size() - off;
    // The declared data size is only advisory (ImageMagick ignores one beyond the file too):
    // a run-length stream ends at it or at the end of the file, whichever comes first, and
    // uncompressed rows are counted from the width and depth. A file cut in its rows is refused.
    const std::size_t dataEnd = hd_.sizeImage ? off + std::min<std::size_t>(hd_.sizeImage, available) : b_.size();

    off_ = off;
    dataEnd_ = dataEnd;
    if (embedded)
        return layout_ = Layout::Embedded;

    if (!rle) {
        // Every row must be in the file (the last one may lack its padding), so a short
        // file never makes us allocate a picture it cannot fill.
        const std::uint64_t stride = std::uint64_t(hd_.width * hd_.bpp + 31) / 32 * 4;
        const std::uint64_t lastRow = std::uint64_t(hd_.width * hd_.bpp + 7) / 8;
        rows_ = lastRow > available ? 0 : std::int64_t(std::min<std::uint64_t>(std::uint64_t(hd_.height), 1 + (available - lastRow) / stride));
        EndRows();
    } else {
        // Plausibility before allocation: a run gives at most 255 pixels from two bytes.
        // Skips and an early end leave pixels as they are, which small sparse pictures do;
        // beyond the canvas every reader grants unchecked, the runs must be able to fill it.
        const std::uint64_t pixels = CheckedSize(hd_.width, hd_.height);
        if (pixels > kUncheckedCanvasPixels && std::uint64_t(dataEnd - off) * 255 / 2 < pixels)
            Fail(DataCannotFillText(dataEnd - off, hd_.width, hd_.height));
    }

    if (rle)
        return layout_ = Layout::Rle;
    if (paletted)
        return layout_ = Layout::Indexed;
    if (hd_.bpp == 24)
        return layout_ = Layout::Rgb24;
    layout_ = Layout::BitFields;
    PrepareBitFields();
    return layout_;
}

std::unique_ptr<TGraphic> BmpDecoder::Decode()
{
    const Layout layout = Prepare();
    if (layout == Layout::Embedded) {
        const QByteArray inner = raw_.mid(qsizetype(off_), qsizetype(dataEnd_ - off_));
        return hd_.compression == kPng ? ReadPng(inner) : ReadJpeg(inner);
    }
    auto bmp = std::make_unique<TBitmap>(int(hd_.width), int(hd_.height));
    if (layout == Layout::Rle) {
        rows_ = DecodeRle(*bmp, off_, dataEnd_, RleKind()).rowsDone;
    } else {
        for (std::int64_t r = 0; r < rows_; ++r)
            DecodeRow(r, Row(*bmp, r));
    }
    EndRows();
    return bmp;
}
} // namespace

std::unique_ptr<TGraphic> ReadBmp(const QByteArray& data)
{
    BmpDecoder decoder(data);
    return decoder.Decode();
}

namespace {
// Rows straight from the mapped file, top-down or bottom-up; run-length rows (always stored
// bottom-up) from the last one back, through the index of where each row's codes begin.
// Embedded pictures are read whole.
class BmpRows final : public TRowSource {
public:
    explicit BmpRows(std::unique_ptr<QFile> file)
        : file_(std::move(file)), decoder_(file_.Bytes()), layout_(file_.Checked([&] { return decoder_.Prepare(); }, RowsCut))
    {
        if (layout_ == BmpDecoder::Layout::Rle) {
            // The pass over the codes does not keep what it read.
            std::size_t released = 0;
            file_.Checked([&] {
                decoder_.IndexRle([&](std::size_t at) {
                    if (at - released >= std::size_t(TMappedFile::kReleaseStep)) {
                        file_.Release(released, at - released);
                        released = at;
                    }
                });
            }, RowsCut);
        }
    }
    bool Streams() const { return layout_ != BmpDecoder::Layout::Embedded; }
    int Width() const override { return int(decoder_.Width()); }
    int Height() const override { return int(decoder_.Height()); }
    void ReadRows(TBitmap& band, int count) override
    {
        const std::int64_t h = decoder_.Height();
        std::int64_t low = h, high = -1;
        file_.Checked([&] {
            for (int i = 0; i < count; ++i, ++next_) {
                const std::int64_t fileRow = decoder_.TopDown() ? next_ : h - 1 - next_;
                decoder_.DecodeRow(fileRow, band.ScanLine(i));
                low = std::min(low, fileRow);
                high = std::max(high, fileRow);
            }
        }, RowsCut);
        // The rows read are not needed again.
        if (high >= low)
            file_.Release(decoder_.RowStart(low), decoder_.RowStart(high + 1) - decoder_.RowStart(low));
        if (next_ == h)
            decoder_.EndRows();
    }

private:
    TMappedFile file_;
    BmpDecoder decoder_;
    BmpDecoder::Layout layout_;
    std::int64_t next_ = 0;
};
} // namespace

std::unique_ptr<TRowSource> OpenBmpRows(std::unique_ptr<QFile> file)
{
    return IfStreaming(std::make_unique<BmpRows>(std::move(file)));
}
