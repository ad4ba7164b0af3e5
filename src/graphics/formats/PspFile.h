#pragma once
// The file structure of Paint Shop Pro images: block headers, the checked reads of a file
// and the rows of a channel whatever its compression. Used by PspReader.cpp only.
#include "graphics/Exceptions.h"
#include "graphics/formats/ReaderSupport.h"
#include <QByteArray>
#include <QString>
#include <zlib.h>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace psp {
constexpr char kSignature[] = "Paint Shop Pro Image File\n\x1a";
constexpr std::size_t kSignatureSize = 32; // the text above, padded with zeros
constexpr std::size_t kFileHeaderSize = kSignatureSize + 4;

enum BlockId : std::uint16_t {
    kImageAttributesBlock = 0,
    kColorPaletteBlock = 2,
    kLayerBankBlock = 3,
    kLayerBlock = 4,
    kChannelBlock = 5,
    kCompositeImageBlock = 9,
    kCompositeBankBlock = 16,
    kCompositeAttributesBlock = 17,
    kJpegBlock = 18,
    kGroupExtensionBlock = 25,
};

enum Compression : std::uint16_t { kNone = 0, kRle = 1, kLz77 = 2, kJpeg = 3 };

// Bitmap kinds of a channel.
constexpr std::uint16_t kLayerImage = 0;
constexpr std::uint16_t kLayerTransparency = 1;
constexpr std::uint16_t kCompositeImage = 8;
constexpr std::uint16_t kCompositeTransparency = 9;

// Channel types: 0 for the only channel of a palette or grey bitmap (and for masks),
// 1 to 3 for red, green and blue.
constexpr int kChannelSlots = 4;

// Layer types from file format 4.0 on; before, 0 was a normal and 1 a floating layer.
constexpr int kRasterLayer = 1;
constexpr int kFloatingRasterLayer = 2;
constexpr int kGroupLayer = 5;

// Largest output a compressed channel can give per input byte: a two-byte RLE run holds
// 127 bytes; deflate tops out a little above 1032 to 1.
constexpr std::uint64_t kRleRatio = 64;
constexpr std::uint64_t kDeflateRatio = 1100;

[[noreturn]] inline void Fail(const QString& why)
{
    throw EInvalidGraphic(QStringLiteral("Fichier Paint Shop Pro incorrect : %1").arg(why));
}

[[noreturn]] inline void Truncated()
{
    Fail(QStringLiteral("données tronquées"));
}

struct Rect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct Block {
    std::uint16_t id = 0;
    std::size_t body = 0; // first byte after the header
    std::size_t end = 0;  // one past the last byte of the block
    std::size_t info = 0; // file format 3.0: end of the initial chunk the header announces
};

struct Palette {
    std::vector<std::array<std::uint8_t, 3>> rgb;
};

// Where the data of one channel lies in the file.
struct ChannelData {
    std::size_t offset = 0;
    std::size_t length = 0;
    bool present = false;
};

struct Channels {
    std::array<ChannelData, kChannelSlots> colour;
    ChannelData transparency;
};

struct RasterFormat {
    int depth = 24;
    int compression = kNone;
    bool grey = false;
    const Palette* palette = nullptr;
};

class File {
public:
    explicit File(const QByteArray& data)
        : bytes_(data, Truncated), d_(bytes_.data()), size_(bytes_.size())
    {
    }

    std::size_t Size() const { return size_; }
    const std::uint8_t* At(std::size_t at) const { return d_ + at; }
    int major = 0;

    // Reads at file offsets that must lie before `limit`, the end of the enclosing block.
    void Need(std::size_t at, std::size_t n, std::size_t limit) const { bytes_.Window(limit).Need(at, n); }
    std::uint8_t U8(std::size_t at, std::size_t limit) const { return bytes_.Window(limit).Get8(at); }
    std::uint16_t U16(std::size_t at, std::size_t limit) const { return bytes_.Window(limit).Get16(at); }
    std::uint32_t U32(std::size_t at, std::size_t limit) const { return bytes_.Window(limit).Get32(at); }
    std::int32_t I32(std::size_t at, std::size_t limit) const { return bytes_.Window(limit).GetI32(at); }
    Rect ReadRect(std::size_t at, std::size_t limit) const
    {
        return {I32(at, limit), I32(at + 4, limit), I32(at + 8, limit), I32(at + 12, limit)};
    }

    std::size_t HeaderSize() const { return major < 4 ? 14 : 10; }

    bool BlockStartsAt(std::size_t at, std::size_t limit) const
    {
        return limit <= size_ && at <= limit && limit - at >= HeaderSize() && std::memcmp(d_ + at, "~BK\0", 4) == 0;
    }

    // The block whose header starts at `at`; it must end by `limit`.
    Block ReadBlock(std::size_t at, std::size_t limit) const
    {
        Need(at, HeaderSize(), limit);
        if (std::memcmp(d_ + at, "~BK\0", 4) != 0)
            Fail(QStringLiteral("en-tête de bloc attendu à l'octet %1").arg(at));
        Block b;
        b.id = U16(at + 4, limit);
        std::uint32_t total = 0;
        if (major < 4) {
            const std::uint32_t initial = U32(at + 6, limit);
            total = U32(at + 10, limit);
            if (initial > total)
                Fail(QStringLiteral("bloc %1 incohérent").arg(b.id));
            b.body = at + HeaderSize();
            b.info = b.body + initial;
        } else {
            total = U32(at + 6, limit);
            b.body = at + HeaderSize();
            b.info = b.body;
        }
        if (total > limit - b.body)
            Truncated();
        b.end = b.body + total;
        if (b.info > b.end)
            Fail(QStringLiteral("bloc %1 incohérent").arg(b.id));
        return b;
    }

    // A chunk that starts with its own length (file format 4.0 on); returns its end.
    std::size_t ChunkEnd(std::size_t at, std::size_t limit, std::uint32_t minimum) const
    {
        const std::uint32_t length = U32(at, limit);
        if (length < minimum || length > limit - at)
            Fail(QStringLiteral("bloc d'informations incorrect à l'octet %1").arg(at));
        return at + length;
    }

private:
    LeBytes bytes_;
    const std::uint8_t* d_;
    std::size_t size_;
};

// Calls f(block) for every block in [from, to).
template <typename F>
void ForEachBlock(const File& file, std::size_t from, std::size_t to, F&& f)
{
    std::size_t at = from;
    while (at < to) {
        const Block b = file.ReadBlock(at, to);
        f(b);
        at = b.end;
    }
}

// Pulls the rows of one channel, one at a time, whatever its compression, so that no
// channel is ever held whole and a layer that reaches outside the picture costs no memory.
class RowSource {
public:
    RowSource(const File& file, const ChannelData& channel, int compression, std::size_t rowBytes, std::int64_t rows)
        : data_(file.At(channel.offset)), length_(channel.length), compression_(compression), rowBytes_(rowBytes)
    {
        const std::uint64_t wanted = CheckedSize(rowBytes, std::uint64_t(rows));
        switch (compression) {
        case kNone: {
            // Rows of uncompressed channels are padded to four bytes, as in a device-independent
            // bitmap; some writers leave them unpadded, which the length tells apart.
            const std::size_t padded = (rowBytes + 3) & ~std::size_t(3);
            if (CheckedSize(padded, std::uint64_t(rows)) <= length_)
                stride_ = padded;
            else if (wanted <= length_)
                stride_ = rowBytes;
            else
                Truncated();
            break;
        }
        case kRle:
            if (wanted > kRleRatio * std::uint64_t(length_))
                Fail(QStringLiteral("données RLE trop courtes"));
            break;
        case kLz77:
            if (wanted > kDeflateRatio * std::uint64_t(length_) + 64)
                Fail(QStringLiteral("données LZ77 trop courtes"));
            std::memset(&z_, 0, sizeof z_);
            z_.next_in = const_cast<Bytef*>(data_);
            z_.avail_in = uInt(std::min<std::size_t>(length_, 0xFFFFFFFFu));
            if (inflateInit(&z_) != Z_OK)
                Fail(QStringLiteral("décompression LZ77 impossible"));
            zOpen_ = true;
            break;
        default:
            Fail(QStringLiteral("compression %1 non prise en charge pour un calque").arg(compression));
        }
    }
    RowSource(const RowSource&) = delete;
    RowSource& operator=(const RowSource&) = delete;
    ~RowSource()
    {
        if (zOpen_)
            inflateEnd(&z_);
    }

    void Next(std::uint8_t* out)
    {
        switch (compression_) {
        case kNone:
            std::memcpy(out, data_ + pos_, rowBytes_);
            pos_ += stride_;
            break;
        case kRle:
            NextRle(out);
            break;
        default:
            NextLz77(out);
            break;
        }
    }

    // After the last row: a deflate stream must end there, its checksum checked.
    void Finish()
    {
        if (compression_ != kLz77 || ended_)
            return;
        std::uint8_t extra = 0;
        z_.next_out = &extra;
        z_.avail_out = 1;
        const int rc = inflate(&z_, Z_FINISH);
        if (rc != Z_STREAM_END || z_.avail_out == 0)
            Fail(QStringLiteral("données LZ77 incomplètes ou trop longues"));
        ended_ = true;
    }

private:
    void NextRle(std::uint8_t* out)
    {
        std::size_t filled = 0;
        while (filled < rowBytes_) {
            if (runLeft_ == 0 && literalLeft_ == 0) {
                if (pos_ >= length_)
                    Fail(QStringLiteral("données RLE incomplètes"));
                const std::uint8_t count = data_[pos_++];
                if (count > 128) {
                    if (pos_ >= length_)
                        Fail(QStringLiteral("données RLE incomplètes"));
                    runLeft_ = count - 128;
                    runByte_ = data_[pos_++];
                } else {
                    literalLeft_ = count;
                }
                continue;
            }
            const std::size_t room = rowBytes_ - filled;
            if (runLeft_ > 0) {
                const std::size_t n = std::min(room, runLeft_);
                std::memset(out + filled, runByte_, n);
                filled += n;
                runLeft_ -= n;
            } else {
                const std::size_t n = std::min(room, literalLeft_);
                if (n > length_ - pos_)
                    Fail(QStringLiteral("données RLE incomplètes"));
                std::memcpy(out + filled, data_ + pos_, n);
                pos_ += n;
                filled += n;
                literalLeft_ -= n;
            }
        }
    }

    void NextLz77(std::uint8_t* out)
    {
        z_.next_out = out;
        z_.avail_out = uInt(rowBytes_);
        while (z_.avail_out > 0) {
            if (ended_)
                Fail(QStringLiteral("données LZ77 incomplètes"));
            const int rc = inflate(&z_, Z_NO_FLUSH);
            if (rc == Z_STREAM_END)
                ended_ = true;
            else if (rc != Z_OK)
                Fail(QStringLiteral("données LZ77 endommagées"));
        }
    }

    const std::uint8_t* data_;
    std::size_t length_;
    int compression_;
    std::size_t rowBytes_;
    std::size_t stride_ = 0;
    std::size_t pos_ = 0;
    std::size_t runLeft_ = 0;
    std::size_t literalLeft_ = 0;
    std::uint8_t runByte_ = 0;
    z_stream z_{};
    bool zOpen_ = false;
    bool ended_ = false;
};

} // namespace psp
