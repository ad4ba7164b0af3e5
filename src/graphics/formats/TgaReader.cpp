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
#include "graphics/formats/RowSource.h"
#include <algorithm>
#include <cstring>
#include <type_traits>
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

// Where the pixel stream stands: the next byte, and a packet partly given out (its pixels
// left, and for a run the colour repeated).
struct StreamState {
    const std::uint8_t* q = nullptr;
    std::int64_t left = 0;
    const std::uint8_t* run = nullptr; // a run's colour; null in a literal packet
};

// The header read and checked; then the rows, decoded in file order from the stream, or in
// any order: raw rows lie at known places, and run-length rows are found through an index
// of where each one starts, made in one pass over the packets' headers.
class TgaDecoder {
public:
    explicit TgaDecoder(const QByteArray& data);
    int Width() const { return width_; }
    int Height() const { return height_; }
    bool TopDown() const { return topDown_; }
    // The picture's row of file row fileRow (the rows from the top for a top-down file).
    int PictureRow(int fileRow) const { return topDown_ ? fileRow : height_ - 1 - fileRow; }
    // Makes the rows readable in any order (for run-length data, the index; a file whose data
    // ends before its last pixel is refused here). `scanned` is told how far the pass read.
    template <class Scanned>
    void IndexRows(Scanned&& scanned);
    // File row fileRow into d, from its place (the index for run-length data) or, by
    // default, from where the previous row ended; a row the data does not hold is refused.
    void FileRow(std::uint8_t* d, int fileRow = -1);
    // Where file row fileRow's data starts (once indexed), and how far the stream was read.
    const std::uint8_t* RowStart(int fileRow) const;
    const std::uint8_t* Position() const { return state_.q; }

private:
    std::uint32_t Decode(const std::uint8_t* q) const;
    // Gives the next n pixels to put(pixel bytes), or skips them with a null put; false when
    // the data ends first.
    template <class Put>
    bool Walk(StreamState& st, std::int64_t n, Put&& put) const;
    // Whether any pixel's alpha is not 0 (looked at until the first that is not).
    bool AnyAlpha() const;

    int width_ = 0, height_ = 0;
    bool topDown_ = false, rightToLeft_ = false, rle_ = false;
    Kind kind_ = Kind::TrueColour;
    int pixelBytes_ = 0;
    unsigned mapFirst_ = 0;
    std::vector<QRgb> palette_;
    bool scaledAlpha_ = false, withAlpha_ = false, premultiplied_ = false;
    unsigned alphaMax_ = 255;
    const std::uint8_t* pixels_ = nullptr; // the pixel data
    const std::uint8_t* end_ = nullptr;
    StreamState state_;
    std::vector<StreamState> rows_; // where each file row starts, once indexed
    std::vector<std::uint8_t> alpha_; // one row's
};

TgaDecoder::TgaDecoder(const QByteArray& data)
{
    const LeBytes file(data, Truncated);
    const auto* p = file.data();
    const std::size_t size = file.size();
    file.Need(0, kHeaderSize);

    const unsigned idLength = file.Get8(kIdLength);
    const unsigned mapType = file.Get8(kColorMapType);
    const unsigned imageType = file.Get8(kImageType);
    mapFirst_ = file.Get16(kFirstEntryIndex);
    const unsigned mapLength = file.Get16(kColorMapLength);
    const unsigned mapBits = file.Get8(kColorMapEntrySize);
    const int width = width_ = int(file.Get16(kImageWidth));
    const int height = height_ = int(file.Get16(kImageHeight));
    const unsigned pixelBits = file.Get8(kPixelDepth);
    const unsigned descriptor = file.Get8(kImageDescriptor);

    if (imageType == kNoImageData)
        Fail(QStringLiteral("Le fichier TGA ne contient pas d'image"));
    const bool rle = rle_ = (imageType & kRleFlag) != 0;
    Kind& kind = kind_;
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
    const int pixelBytes = pixelBytes_ = int((pixelBits + 7) / 8);
    const std::uint64_t pixels = CheckedSize(width, height);
    const std::uint64_t available = size - pixelOffset;
    if (rle ? (pixels + 127) / 128 * std::uint64_t(1 + pixelBytes) > available
            : CheckedSize(width, height, pixelBytes) > available)
        Truncated();

    // The map is whole here (a cut one was refused above).
    if (kind == Kind::Mapped)
        palette_ = PaletteTable(mapLength, mapLength, [&](std::size_t i) {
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
    premultiplied_ = attributeType == kPremultipliedAlpha;
    // 32-bit pixels declaring 1 to 7 alpha bits keep them in the low bits of the fourth byte.
    scaledAlpha_ = kind == Kind::TrueColour && pixelBits == 32 && alphaBits >= 1 && alphaBits < 8;
    alphaMax_ = scaledAlpha_ ? (1u << alphaBits) - 1 : 255;

    topDown_ = (descriptor & kTopToBottomBit) != 0;
    rightToLeft_ = (descriptor & kRightToLeftBit) != 0;
    pixels_ = p + pixelOffset;
    end_ = p + size;
    state_.q = pixels_;
    // Alpha that is 0 everywhere comes from a writer that never filled it: it is ignored.
    withAlpha_ = withAlpha && AnyAlpha();
    if (withAlpha_)
        alpha_.resize(std::size_t(width));
}

std::uint32_t TgaDecoder::Decode(const std::uint8_t* q) const
{
    switch (kind_) {
    case Kind::Mapped: {
        // Entries run from the map's first index; any other index is black.
        const unsigned index = pixelBytes_ == 1 ? q[0] : U16(q);
        return index < mapFirst_ ? qRgb(0, 0, 0) : PaletteEntry(palette_, index - mapFirst_);
    }
    case Kind::Grey:
        return Argb(pixelBytes_ == 2 ? q[1] : 255, q[0], q[0], q[0]);
    case Kind::TrueColour:
        break;
    }
    if (scaledAlpha_)
        return Argb(WidenToByte(unsigned(q[3] & alphaMax_), alphaMax_), q[2], q[1], q[0]);
    return ColourOf(q, pixelBytes_);
}

template <class Put>
bool TgaDecoder::Walk(StreamState& st, std::int64_t n, Put&& put) const
{
    constexpr bool kSkip = std::is_same_v<std::decay_t<Put>, std::nullptr_t>;
    const std::int64_t pb = pixelBytes_;
    // Whole pixels left in the data.
    auto pixelsLeft = [&] { return std::int64_t(end_ - st.q) / pb; };
    while (n > 0) {
        if (st.left == 0 && !rle_) {
            st.left = n; // raw data: one literal stretch
        } else if (st.left == 0) {
            if (st.q >= end_)
                return false;
            const unsigned header = *st.q++;
            st.left = (header & 0x7F) + 1;
            st.run = nullptr;
            if (header & 0x80) {
                if (pixelsLeft() < 1)
                    return false;
                st.run = st.q;
                st.q += pb;
            }
        }
        // Pixels of a packet beyond the picture's end are never read; a literal packet cut
        // by the end of the data was cut.
        const std::int64_t k = std::min(st.left, n);
        if (st.run) {
            if constexpr (!kSkip)
                for (std::int64_t i = 0; i < k; ++i)
                    put(st.run);
        } else {
            if (pixelsLeft() < k)
                return false;
            if constexpr (!kSkip)
                for (std::int64_t i = 0; i < k; ++i)
                    put(st.q + i * pb);
            st.q += k * pb;
        }
        st.left -= k;
        n -= k;
    }
    return true;
}

bool TgaDecoder::AnyAlpha() const
{
    StreamState st{pixels_};
    bool any = false;
    for (int row = 0; row < height_ && !any; ++row)
        if (!Walk(st, width_, [&](const std::uint8_t* q) { any = any || (Decode(q) >> 24) != 0; }))
            break; // a cut file is refused when its rows are read
    return any;
}

template <class Scanned>
void TgaDecoder::IndexRows(Scanned&& scanned)
{
    if (!rle_)
        return;
    rows_.resize(std::size_t(height_) + 1);
    StreamState st = state_;
    for (int row = 0; row < height_; ++row) {
        rows_[std::size_t(row)] = st;
        if (!Walk(st, width_, nullptr))
            Truncated();
        scanned(st.q);
    }
    rows_[std::size_t(height_)] = st;
}

const std::uint8_t* TgaDecoder::RowStart(int fileRow) const
{
    if (!rle_)
        return pixels_ + std::int64_t(fileRow) * width_ * pixelBytes_;
    const StreamState& st = rows_[std::size_t(fileRow)];
    return st.run ? st.run : st.q;
}

void TgaDecoder::FileRow(std::uint8_t* d, int fileRow)
{
    if (fileRow >= 0)
        state_ = rle_ ? rows_[std::size_t(fileRow)] : StreamState{RowStart(fileRow)};
    int col = 0;
    const bool whole = Walk(state_, width_, [&](const std::uint8_t* q) {
        const std::uint32_t argb = Decode(q);
        const int x = rightToLeft_ ? width_ - 1 - col : col;
        ++col;
        std::uint8_t* o = d + 3 * x;
        o[0] = std::uint8_t(argb);
        o[1] = std::uint8_t(argb >> 8);
        o[2] = std::uint8_t(argb >> 16);
        if (withAlpha_)
            alpha_[std::size_t(x)] = std::uint8_t(argb >> 24);
    });
    if (!whole)
        Truncated();
    if (!withAlpha_)
        return;
    for (int x = 0; x < 3 * width_; ++x) {
        const int av = alpha_[std::size_t(x / 3)];
        const int c = d[x];
        d[x] = premultiplied_ ? std::uint8_t(std::min(255, c + 255 - av)) : OverWhite(c, av);
    }
}

// Rows straight from the mapped file: a top-down file's from the stream as it goes, a
// bottom-up one's from its last row back, the pages read given back.
class TgaRows final : public TRowSource {
public:
    explicit TgaRows(std::unique_ptr<QFile> file)
        : file_(std::move(file)), decoder_(file_.Checked([&] { return TgaDecoder(file_.Bytes()); }, Truncated))
    {
        const std::uint8_t* released = file_.Data();
        // The pass over the packets does not keep what it read.
        if (!decoder_.TopDown())
            file_.Checked([&] {
                decoder_.IndexRows([&](const std::uint8_t* at) {
                    if (at - released >= TMappedFile::kReleaseStep) {
                        file_.Release(released, at);
                        released = at;
                    }
                });
            }, Truncated);
    }
    int Width() const override { return decoder_.Width(); }
    int Height() const override { return decoder_.Height(); }
    void ReadRows(TBitmap& band, int count) override
    {
        const int first = decoder_.TopDown() ? next_ : decoder_.Height() - next_ - count;
        const std::uint8_t* begin = decoder_.TopDown() ? decoder_.Position() : decoder_.RowStart(first);
        file_.Checked([&] {
            for (int i = 0; i < count; ++i, ++next_)
                decoder_.FileRow(band.ScanLine(i), decoder_.TopDown() ? -1 : decoder_.PictureRow(next_));
        }, Truncated);
        const std::uint8_t* end = decoder_.TopDown() ? decoder_.Position() : decoder_.RowStart(first + count);
        file_.Release(begin, end);
    }

private:
    TMappedFile file_;
    TgaDecoder decoder_;
    int next_ = 0; // the picture's next row
};

} // namespace

std::unique_ptr<TGraphic> ReadTga(const QByteArray& data)
{
    TgaDecoder decoder(data);
    auto bmp = std::make_unique<TBitmap>(decoder.Width(), decoder.Height());
    for (int row = 0; row < decoder.Height(); ++row)
        decoder.FileRow(bmp->ScanLine(decoder.PictureRow(row)));
    return bmp;
}

std::unique_ptr<TRowSource> OpenTgaRows(std::unique_ptr<QFile> file)
{
    return std::make_unique<TgaRows>(std::move(file));
}
