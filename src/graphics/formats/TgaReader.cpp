// Truevision Targa: colour-mapped, true-colour and grey pictures, raw or run-length coded.
//
// Choices where files disagree in practice:
// - Runs may cross scan lines (many writers do it); surplus pixels after the last one are dropped.
// - Pixel data that ends before the last pixel is refused as truncated; the footer and
//   extension area after it are optional.
// - The attribute bit of 15/16-bit pixels and palette entries is ignored: most writers leave
//   it 0, which would make the whole picture transparent.
// - The alpha byte of 32-bit pixels (and of 32-bit palette entries and 16-bit grey + alpha)
//   is composited on white, unless the TGA 2.0 extension area says the file carries no
//   useful alpha, or every alpha value is 0 (a writer that never filled the byte).
// - A colour index outside the colour map gives black.
#include "graphics/Bitmap.h"
#include "graphics/Exceptions.h"
#include "graphics/Limits.h"
#include "graphics/formats/ReaderSupport.h"
#include "graphics/formats/ReaderTolerance.h"
#include "graphics/formats/Readers.h"
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

[[noreturn]] void Fail(const QString& text) { throw EInvalidGraphic(text); }
[[noreturn]] void Truncated() { Fail(QStringLiteral("Fichier TGA tronqué")); }

inline unsigned U16(const std::uint8_t* p) { return LeBytes::Load16(p); }

// The 18-byte file header, as the format names its fields.
constexpr std::size_t kHeaderSize = 18;
constexpr std::size_t kIdLength = 0, kColorMapType = 1, kImageType = 2, kFirstEntryIndex = 3, kColorMapLength = 5,
                      kColorMapEntrySize = 7, kImageWidth = 12, kImageHeight = 14, kPixelDepth = 16,
                      kImageDescriptor = 17;
// Image types; bit 3 marks the run-length coded variants.
enum : unsigned { kNoImageData = 0, kColorMapped = 1, kTrueColor = 2, kBlackAndWhite = 3, kRleFlag = 8 };

// Image Descriptor bits: alpha bits in 0-3, then the screen origin.
constexpr unsigned kAlphaBitsMask = 0x0F, kRightToLeftBit = 0x10, kTopToBottomBit = 0x20;

// TGA 2.0 footer (26 bytes at the end) and extension area.
constexpr std::size_t kFooterSize = 26;
constexpr std::size_t kExtensionAreaSize = 495;
constexpr std::size_t kAttributesTypeAt = 494;
// Attributes Type values of the extension area.
enum : int {
    kNoAlphaData = 0,
    kUndefinedIgnore = 1,   // undefined data in the alpha field, can be ignored
    kUndefinedRetain = 2,   // undefined data in the alpha field, but should be retained
    kUsefulAlpha = 3,
    kPremultipliedAlpha = 4,
};

// Pixels travel as 0xAARRGGBB.
inline std::uint32_t Argb(unsigned a, unsigned r, unsigned g, unsigned b)
{
    return (std::uint32_t(a) << 24) | (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | b;
}

inline unsigned Expand5(unsigned v) { return WidenToByte(v, 31u); }

// 15/16-bit xRRRRRGGGGGBBBBB, little endian.
inline std::uint32_t From555(const std::uint8_t* p)
{
    const unsigned v = U16(p);
    return Argb(255, Expand5((v >> 10) & 31), Expand5((v >> 5) & 31), Expand5(v & 31));
}

// One colour (palette entry or true-colour pixel) of 15, 16, 24 or 32 bits.
inline std::uint32_t ColourOf(const std::uint8_t* p, int bytes)
{
    switch (bytes) {
    case 2: return From555(p);
    case 3: return Argb(255, p[2], p[1], p[0]);
    default: return Argb(p[3], p[2], p[1], p[0]);
    }
}

enum class Kind { Mapped, TrueColour, Grey };

struct Layout {
    int width = 0;
    int height = 0;
    bool topDown = false;
    bool rightToLeft = false;
};

// Receives the pixels in file order and puts them at their place in the picture.
class PixelSink {
public:
    PixelSink(TBitmap& bmp, std::vector<std::uint8_t>* alpha, const Layout& l)
        : bmp_(bmp), alpha_(alpha), l_(l), total_(std::int64_t(l.width) * l.height)
    {
        StartRow();
    }

    bool Full() const { return done_ >= total_; }
    std::int64_t Remaining() const { return total_ - done_; }
    std::int64_t RowsDone() const { return done_ / l_.width; }

    void Put(std::uint32_t argb)
    {
        const int x = l_.rightToLeft ? l_.width - 1 - col_ : col_;
        std::uint8_t* d = row_ + 3 * x;
        d[0] = std::uint8_t(argb);
        d[1] = std::uint8_t(argb >> 8);
        d[2] = std::uint8_t(argb >> 16);
        if (alpha_)
            (*alpha_)[std::size_t(rowIndex_) * std::size_t(l_.width) + std::size_t(x)] = std::uint8_t(argb >> 24);
        ++done_;
        if (++col_ == l_.width) {
            col_ = 0;
            ++fileRow_;
            if (!Full())
                StartRow();
        }
    }

private:
    void StartRow()
    {
        rowIndex_ = l_.topDown ? fileRow_ : l_.height - 1 - fileRow_;
        row_ = bmp_.ScanLine(rowIndex_);
    }

    TBitmap& bmp_;
    std::vector<std::uint8_t>* alpha_;
    Layout l_;
    std::int64_t total_;
    std::int64_t done_ = 0;
    int col_ = 0;
    int fileRow_ = 0;
    int rowIndex_ = 0;
    std::uint8_t* row_ = nullptr;
};

// The TGA 2.0 extension area's attribute type (offset 494), or -1 when the file has none.
int AttributeType(const std::uint8_t* p, std::size_t size)
{
    static const char kSignature[] = "TRUEVISION-XFILE.";
    const LeBytes bytes(p, size);
    if (size < kHeaderSize + kFooterSize || std::memcmp(p + size - sizeof kSignature, kSignature, sizeof kSignature) != 0)
        return -1;
    const std::uint32_t ext = bytes.Get32(size - kFooterSize); // Extension Area Offset
    if (ext < kHeaderSize || std::uint64_t(ext) + kExtensionAreaSize > size - kFooterSize)
        return -1;
    if (bytes.Get16(ext) < kExtensionAreaSize) // the area's own size field
        return -1;
    return bytes.Get8(ext + kAttributesTypeAt);
}

} // namespace

std::unique_ptr<TGraphic> ReadTga(const QByteArray& data)
{
    const LeBytes file(data, Truncated);
    const auto* p = file.data();
    const std::size_t size = file.size();
    file.Need(0, kHeaderSize);

    const unsigned idLength = file.Get8(kIdLength);
    const unsigned mapType = file.Get8(kColorMapType);
    const unsigned imageType = file.Get8(kImageType);
    const unsigned mapFirst = file.Get16(kFirstEntryIndex);
    const unsigned mapLength = file.Get16(kColorMapLength);
    const unsigned mapBits = file.Get8(kColorMapEntrySize);
    const int width = int(file.Get16(kImageWidth));
    const int height = int(file.Get16(kImageHeight));
    const unsigned pixelBits = file.Get8(kPixelDepth);
    const unsigned descriptor = file.Get8(kImageDescriptor);

    if (imageType == kNoImageData)
        Fail(QStringLiteral("Le fichier TGA ne contient pas d'image"));
    const bool rle = (imageType & kRleFlag) != 0;
    Kind kind;
    switch (imageType & ~unsigned(kRleFlag)) {
    case kColorMapped: kind = Kind::Mapped; break;
    case kTrueColor: kind = Kind::TrueColour; break;
    case kBlackAndWhite: kind = Kind::Grey; break;
    default: Fail(QStringLiteral("Type d'image TGA non pris en charge (%1)").arg(imageType));
    }
    if (mapType > 1)
        Fail(QStringLiteral("En-tête TGA incorrect"));

    const bool pixelBitsOk = kind == Kind::Mapped ? (pixelBits == 8 || pixelBits == 16)
        : kind == Kind::Grey                      ? (pixelBits == 8 || pixelBits == 16)
                                                  : (pixelBits == 15 || pixelBits == 16 || pixelBits == 24 || pixelBits == 32);
    if (!pixelBitsOk)
        Fail(QStringLiteral("Profondeur de couleur TGA non prise en charge (%1 bits)").arg(pixelBits));

    const int mapEntryBytes = int((mapBits + 7) / 8);
    if (kind == Kind::Mapped) {
        if (mapType != 1 || mapLength == 0
            || (mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32))
            Fail(QStringLiteral("Palette TGA incorrecte"));
    }
    const std::uint64_t mapBytes = mapType == 1 ? std::uint64_t(mapLength) * std::uint64_t(mapEntryBytes) : 0;
    const std::uint64_t mapOffset = kHeaderSize + std::uint64_t(idLength);
    const std::uint64_t pixelOffset = mapOffset + mapBytes;
    if (pixelOffset > size)
        Truncated();

    CheckPictureSize(width, height);

    // Enough data for every pixel? (A run packet of 1 + n bytes gives at most 128 pixels.)
    const int pixelBytes = int((pixelBits + 7) / 8);
    const std::uint64_t pixels = CheckedSize(width, height);
    const std::uint64_t available = size - pixelOffset;
    if (rle ? (pixels + 127) / 128 * std::uint64_t(1 + pixelBytes) > available
            : CheckedSize(width, height, pixelBytes) > available)
        Truncated();

    // The map is whole here (a cut one was refused above).
    std::vector<QRgb> palette;
    if (kind == Kind::Mapped)
        palette = PaletteTable(mapLength, mapLength, [&](std::size_t i) {
            return ColourOf(p + mapOffset + std::uint64_t(i) * unsigned(mapEntryBytes), mapEntryBytes);
        });

    // The extension area may say the alpha bytes mean nothing (1, 2), or that there are none
    // (0), which some writers put beside a descriptor declaring alpha bits: the descriptor wins.
    const unsigned alphaBits = descriptor & kAlphaBitsMask;
    const int attributeType = AttributeType(p, size);
    bool withAlpha = (kind == Kind::TrueColour && pixelBits == 32) || (kind == Kind::Grey && pixelBits == 16)
        || (kind == Kind::Mapped && mapBits == 32);
    if (attributeType == kUndefinedIgnore || attributeType == kUndefinedRetain || (attributeType == kNoAlphaData && alphaBits == 0))
        withAlpha = false;
    const bool premultiplied = attributeType == kPremultipliedAlpha;
    // 32-bit pixels declaring 1 to 7 alpha bits keep them in the low bits of the fourth byte.
    const bool scaledAlpha = kind == Kind::TrueColour && pixelBits == 32 && alphaBits >= 1 && alphaBits < 8;
    const unsigned alphaMax = scaledAlpha ? (1u << alphaBits) - 1 : 255;

    Layout layout;
    layout.width = width;
    layout.height = height;
    layout.topDown = (descriptor & kTopToBottomBit) != 0;
    layout.rightToLeft = (descriptor & kRightToLeftBit) != 0;

    auto bmp = std::make_unique<TBitmap>(width, height);
    std::vector<std::uint8_t> alpha;
    if (withAlpha)
        alpha.assign(std::size_t(pixels), 0);
    PixelSink sink(*bmp, withAlpha ? &alpha : nullptr, layout);

    auto decode = [&](const std::uint8_t* q) -> std::uint32_t {
        switch (kind) {
        case Kind::Mapped: {
            // Entries run from the map's first index; any other index is black.
            const unsigned index = pixelBytes == 1 ? q[0] : U16(q);
            return index < mapFirst ? qRgb(0, 0, 0) : PaletteEntry(palette, index - mapFirst);
        }
        case Kind::Grey:
            return Argb(pixelBytes == 2 ? q[1] : 255, q[0], q[0], q[0]);
        case Kind::TrueColour:
            break;
        }
        if (scaledAlpha)
            return Argb(WidenToByte(unsigned(q[3] & alphaMax), alphaMax), q[2], q[1], q[0]);
        return ColourOf(q, pixelBytes);
    };

    const std::uint8_t* q = p + pixelOffset;
    const std::uint8_t* end = p + size;
    // Whole pixels left in the data.
    auto pixelsLeft = [&] { return std::int64_t(end - q) / pixelBytes; };
    if (!rle) {
        for (std::int64_t n = std::min(sink.Remaining(), pixelsLeft()); n > 0; --n, q += pixelBytes)
            sink.Put(decode(q));
    } else {
        while (!sink.Full() && q < end) {
            const unsigned header = *q++;
            const std::int64_t count = std::min<std::int64_t>((header & 0x7F) + 1, sink.Remaining());
            if (header & 0x80) {
                if (pixelsLeft() < 1)
                    break;
                const std::uint32_t c = decode(q);
                q += pixelBytes;
                for (std::int64_t i = 0; i < count; ++i)
                    sink.Put(c);
            } else {
                // Pixels of a literal packet beyond the picture's end are skipped unread; a
                // packet cut by the end of the data gives the pixels it holds.
                const std::int64_t shown = std::min(count, pixelsLeft());
                for (std::int64_t i = 0; i < shown; ++i, q += pixelBytes)
                    sink.Put(decode(q));
                if (shown < count)
                    break;
            }
        }
    }
    EveryRowOrTruncated(sink.Full() ? height : sink.RowsDone(), height, Truncated);

    if (withAlpha) {
        bool anyAlpha = false;
        for (std::uint8_t a : alpha)
            if (a != 0) {
                anyAlpha = true;
                break;
            }
        if (anyAlpha) {
            for (int y = 0; y < height; ++y) {
                std::uint8_t* d = bmp->ScanLine(y);
                const std::uint8_t* a = alpha.data() + std::size_t(y) * std::size_t(width);
                for (int x = 0; x < 3 * width; ++x) {
                    const int av = a[x / 3];
                    const int c = d[x];
                    d[x] = premultiplied ? std::uint8_t(std::min(255, c + 255 - av))
                                         : OverWhite(c, av);
                }
            }
        }
    }
    return bmp;
}
