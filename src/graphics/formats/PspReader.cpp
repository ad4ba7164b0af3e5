// Paint Shop Pro images, from file format 3.0 (Paint Shop Pro 5) to the later versions.
// A file is a 32-byte signature, a version and a tree of blocks. From version 4.0 on, a
// composite image bank may hold the flattened picture at full size; it is used when
// present. Otherwise the raster layers are merged from the bottom up, over white, with
// their opacity and transparency masks ("normal" blending). Vector, adjustment and mask
// layers need Paint Shop Pro's own renderer and are left out of that merge.
#include "graphics/Bitmap.h"
#include "graphics/Exceptions.h"
#include "graphics/Limits.h"
#include "graphics/formats/ReaderSupport.h"
#include "graphics/formats/Readers.h"
#include <zlib.h>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace {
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

[[noreturn]] void Fail(const QString& why)
{
    throw EInvalidGraphic(QStringLiteral("Fichier Paint Shop Pro incorrect : %1").arg(why));
}

[[noreturn]] void Truncated()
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

std::uint8_t Mix(int src, int dst, int alpha)
{
    return std::uint8_t((src * alpha + dst * (255 - alpha) + 127) / 255);
}

// Draws a w x h raster whose top left corner is at (left, top) of the canvas, over what the
// canvas holds, with its transparency mask if it has one and the given opacity (0..255).
void DrawRaster(const File& file, const Channels& channels, const RasterFormat& format, std::int64_t left,
    std::int64_t top, std::int64_t w, std::int64_t h, int opacity, TBitmap& canvas)
{
    if (w <= 0 || h <= 0)
        return;
    if (w > kMaxSide || h > kMaxSide || w * h > kMaxPixels)
        Fail(QStringLiteral("calque trop grand (%1 x %2)").arg(w).arg(h));

    const bool rgb = format.depth == 24;
    const std::size_t width = std::size_t(w);
    const std::size_t indexBytes = (width * std::size_t(format.depth) + 7) / 8;
    std::optional<RowSource> sources[kChannelSlots];
    if (rgb) {
        for (int c = 1; c <= 3; ++c) {
            if (!channels.colour[c].present)
                Fail(QStringLiteral("canal de couleur manquant"));
            sources[c].emplace(file, channels.colour[c], format.compression, width, h);
        }
    } else {
        if (!channels.colour[0].present)
            Fail(QStringLiteral("canal de couleur manquant"));
        sources[0].emplace(file, channels.colour[0], format.compression, indexBytes, h);
    }
    std::optional<RowSource> mask;
    if (channels.transparency.present)
        mask.emplace(file, channels.transparency, format.compression, width, h);

    std::vector<std::uint8_t> red(width), green(width), blue(width), index(indexBytes), alpha(width, 255);
    const std::uint32_t levels = (1u << std::min(format.depth, 8)) - 1;
    for (std::int64_t y = 0; y < h; ++y) {
        if (rgb) {
            sources[1]->Next(red.data());
            sources[2]->Next(green.data());
            sources[3]->Next(blue.data());
        } else {
            sources[0]->Next(index.data());
        }
        if (mask)
            mask->Next(alpha.data());

        const std::int64_t cy = top + y;
        if (cy < 0 || cy >= canvas.Height())
            continue;
        std::uint8_t* row = canvas.ScanLine(int(cy));
        const std::int64_t x0 = std::max<std::int64_t>(0, -left);
        const std::int64_t x1 = std::min<std::int64_t>(w, canvas.Width() - left);
        for (std::int64_t x = x0; x < x1; ++x) {
            int r, g, b;
            if (rgb) {
                r = red[x];
                g = green[x];
                b = blue[x];
            } else {
                // Indices are packed from the high bits of each byte.
                const std::size_t bit = std::size_t(x) * std::size_t(format.depth);
                const int shift = 8 - format.depth - int(bit % 8);
                const std::uint32_t v = (index[bit / 8] >> shift) & levels;
                if (format.palette) {
                    if (v < format.palette->rgb.size()) {
                        r = format.palette->rgb[v][0];
                        g = format.palette->rgb[v][1];
                        b = format.palette->rgb[v][2];
                    } else {
                        r = g = b = 0;
                    }
                } else {
                    r = g = b = int(v * 255 / levels);
                }
            }
            const int a = (alpha[x] * opacity + 127) / 255;
            std::uint8_t* px = row + 3 * (left + x);
            px[0] = Mix(b, px[0], a);
            px[1] = Mix(g, px[1], a);
            px[2] = Mix(r, px[2], a);
        }
    }
    for (std::optional<RowSource>& s : sources)
        if (s)
            s->Finish();
    if (mask)
        mask->Finish();
}

// Channel blocks in [from, to): the colour channels of the wanted kind and its transparency mask.
Channels CollectChannels(const File& file, std::size_t from, std::size_t to, std::uint16_t colourKind,
    std::uint16_t transparencyKind)
{
    Channels found;
    ForEachBlock(file, from, to, [&](const Block& b) {
        if (b.id != kChannelBlock)
            return;
        std::size_t at = b.body;
        std::size_t dataAt = b.info;
        if (file.major >= 4) {
            dataAt = file.ChunkEnd(b.body, b.end, 16);
            at += 4;
        }
        const std::uint32_t compressedLength = file.U32(at, dataAt);
        // The uncompressed length that follows is that of a whole padded bitmap in some
        // writers, so the rectangle decides the size instead.
        const std::uint16_t kind = file.U16(at + 8, dataAt);
        const std::uint16_t type = file.U16(at + 10, dataAt);
        if (compressedLength > b.end - dataAt)
            Truncated();
        const ChannelData data{dataAt, compressedLength, true};
        if (kind == transparencyKind)
            found.transparency = data;
        else if (kind == colourKind && type < kChannelSlots)
            found.colour[type] = data;
    });
    return found;
}

Palette ReadPalette(const File& file, const Block& b)
{
    std::size_t at = b.info;
    std::uint32_t count = 0;
    if (file.major >= 4) {
        at = file.ChunkEnd(b.body, b.end, 8);
        count = file.U32(b.body + 4, at);
    } else {
        count = file.U32(b.body, b.info);
    }
    if (count > 256)
        Fail(QStringLiteral("palette de %1 couleurs").arg(count));
    file.Need(at, std::size_t(count) * 4, b.end);
    Palette p;
    p.rgb.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* e = file.At(at + 4 * i); // blue, green, red, unused
        p.rgb[i] = {e[2], e[1], e[0]};
    }
    return p;
}

struct ImageAttributes {
    std::int32_t width = 0;
    std::int32_t height = 0;
    int compression = kNone;
    int depth = 24;
    bool grey = false;
};

ImageAttributes ReadImageAttributes(const File& file, const Block& b)
{
    std::size_t at = b.body;
    std::size_t end = b.info;
    if (file.major >= 4) {
        end = file.ChunkEnd(b.body, b.end, 4 + 38);
        at += 4;
    }
    ImageAttributes a;
    a.width = file.I32(at, end);
    a.height = file.I32(at + 4, end);
    // Then the resolution (8 bytes) and its unit (1 byte).
    a.compression = file.U16(at + 17, end);
    a.depth = file.U16(at + 19, end);
    // Then the plane count (2 bytes) and the colour count (4 bytes).
    a.grey = file.U8(at + 27, end) != 0;
    file.Need(at, 38, end);
    return a;
}

struct CompositeEntry {
    std::int32_t width = 0, height = 0;
    int depth = 24;
    int compression = kNone;
    int type = 0; // 0: the flattened picture, 1: a thumbnail
};

// The full-size flattened picture of a composite image bank, drawn onto the canvas.
// Returns false when the bank holds only thumbnails.
bool DrawComposite(const File& file, const Block& bank, const ImageAttributes& image, const Palette* topPalette,
    TBitmap& canvas)
{
    const std::size_t firstSub = file.ChunkEnd(bank.body, bank.end, 8);
    std::vector<CompositeEntry> entries;
    std::vector<Block> images;
    ForEachBlock(file, firstSub, bank.end, [&](const Block& b) {
        if (b.id == kCompositeAttributesBlock) {
            const std::size_t end = file.ChunkEnd(b.body, b.end, 24);
            CompositeEntry e;
            e.width = file.I32(b.body + 4, end);
            e.height = file.I32(b.body + 8, end);
            e.depth = file.U16(b.body + 12, end);
            e.compression = file.U16(b.body + 14, end);
            e.type = file.U16(b.body + 22, end);
            entries.push_back(e);
        } else if (b.id == kCompositeImageBlock || b.id == kJpegBlock) {
            images.push_back(b);
        }
    });

    // Lossless first, then a JPEG one.
    for (const bool wantJpeg : {false, true}) {
        for (std::size_t i = 0; i < entries.size() && i < images.size(); ++i) {
            const CompositeEntry& e = entries[i];
            const Block& b = images[i];
            if (e.type != 0 || e.width != image.width || e.height != image.height)
                continue;
            if ((b.id == kJpegBlock) != wantJpeg)
                continue;
            if (b.id == kJpegBlock) {
                const std::size_t dataAt = file.ChunkEnd(b.body, b.end, 14);
                const std::uint32_t length = file.U32(b.body + 4, dataAt);
                file.Need(dataAt, length, b.end);
                const QByteArray jpeg = QByteArray::fromRawData(
                    reinterpret_cast<const char*>(file.At(dataAt)), qsizetype(length));
                std::unique_ptr<TGraphic> decoded;
                try {
                    decoded = ReadJpeg(jpeg);
                } catch (const EInvalidGraphic&) {
                    Fail(QStringLiteral("image composite JPEG illisible"));
                }
                if (decoded->Width() != image.width || decoded->Height() != image.height)
                    Fail(QStringLiteral("image composite JPEG de taille inattendue"));
                decoded->DrawOnto(canvas, 0, 0);
                return true;
            }
            if (e.depth != 1 && e.depth != 4 && e.depth != 8 && e.depth != 24)
                Fail(QStringLiteral("profondeur de %1 bits non prise en charge").arg(e.depth));
            const std::size_t firstChannel = file.ChunkEnd(b.body, b.end, 8);
            std::optional<Palette> ownPalette;
            ForEachBlock(file, firstChannel, b.end, [&](const Block& sub) {
                if (sub.id == kColorPaletteBlock)
                    ownPalette = ReadPalette(file, sub);
            });
            RasterFormat format;
            format.depth = e.depth;
            format.compression = e.compression;
            format.grey = image.grey;
            format.palette = ownPalette ? &*ownPalette : topPalette;
            Channels channels = CollectChannels(file, firstChannel, b.end, kCompositeImage, kCompositeTransparency);
            // Some writers mark the composite's channels as plain layer bitmaps.
            if (!channels.colour[0].present && !channels.colour[1].present)
                channels = CollectChannels(file, firstChannel, b.end, kLayerImage, kLayerTransparency);
            DrawRaster(file, channels, format, 0, 0, e.width, e.height, 255, canvas);
            return true;
        }
    }
    return false;
}

struct OpenGroup {
    std::uint32_t childrenLeft;
    bool visible;
    int opacity;
};

// Merges the raster layers of the layer bank onto the canvas, bottom layer first.
// Returns the number of raster layers seen, drawn or not.
int MergeLayers(const File& file, const Block& bank, const ImageAttributes& image, const Palette* palette,
    TBitmap& canvas)
{
    RasterFormat format;
    format.depth = image.depth;
    format.compression = image.compression;
    format.grey = image.grey;
    format.palette = palette;

    int rasterLayers = 0;
    std::vector<OpenGroup> groups;
    ForEachBlock(file, bank.body, bank.end, [&](const Block& layer) {
        if (layer.id != kLayerBlock)
            return;

        // The layer information chunk.
        std::size_t infoAt = layer.body;
        std::size_t infoEnd = layer.info;
        if (file.major >= 4) {
            infoEnd = file.ChunkEnd(layer.body, layer.end, 6);
            const std::uint16_t nameLength = file.U16(layer.body + 4, infoEnd);
            infoAt = layer.body + 6 + nameLength;
        } else {
            infoAt = layer.body + 256; // fixed-size name
        }
        const int type = file.U8(infoAt, infoEnd);
        const Rect imageRect = file.ReadRect(infoAt + 1, infoEnd);
        const Rect savedRect = file.ReadRect(infoAt + 17, infoEnd);
        const int opacity = file.U8(infoAt + 33, infoEnd);
        const bool visible = (file.U8(infoAt + 35, infoEnd) & 1) != 0;

        // Sub-blocks and chunks after the information chunk: layer extensions (group,
        // vector, adjustment ... data), the bitmap chunk, then the channels.
        std::size_t at = file.major >= 4 ? infoEnd : layer.info;
        std::size_t channelsAt = layer.end;
        std::uint32_t groupChildren = 0;
        while (at < layer.end) {
            if (file.BlockStartsAt(at, layer.end)) {
                const Block sub = file.ReadBlock(at, layer.end);
                if (sub.id == kChannelBlock) {
                    channelsAt = at;
                    break;
                }
                if (sub.id == kGroupExtensionBlock) {
                    const std::size_t end = file.ChunkEnd(sub.body, sub.end, 8);
                    groupChildren = file.U32(sub.body + 4, end);
                }
                at = sub.end;
            } else if (file.major >= 4) {
                at = file.ChunkEnd(at, layer.end, 8); // the layer bitmap chunk
            } else {
                Fail(QStringLiteral("bloc de calque incorrect à l'octet %1").arg(at));
            }
        }

        // A group's visibility and opacity reach every layer inside it.
        while (!groups.empty() && groups.back().childrenLeft == 0)
            groups.pop_back();
        bool shown = visible;
        int strength = opacity;
        for (const OpenGroup& g : groups) {
            shown = shown && g.visible;
            strength = (strength * g.opacity + 127) / 255;
        }
        if (!groups.empty())
            --groups.back().childrenLeft;

        const bool isGroup = file.major >= 4 && type == kGroupLayer;
        if (isGroup) {
            if (groupChildren > 0)
                groups.push_back({groupChildren, shown, strength});
            return;
        }
        const bool raster = file.major >= 4 ? (type == kRasterLayer || type == kFloatingRasterLayer)
                                            : (type == 0 || type == 1);
        if (!raster)
            return;
        ++rasterLayers;
        if (!shown || strength == 0)
            return;

        // The saved rectangle holds the stored pixels, relative to the layer's own rectangle.
        const std::int64_t left = std::int64_t(imageRect.left) + savedRect.left;
        const std::int64_t top = std::int64_t(imageRect.top) + savedRect.top;
        const std::int64_t w = std::int64_t(savedRect.right) - savedRect.left;
        const std::int64_t h = std::int64_t(savedRect.bottom) - savedRect.top;
        if (w <= 0 || h <= 0)
            return;
        const Channels channels = CollectChannels(file, channelsAt, layer.end, kLayerImage, kLayerTransparency);
        DrawRaster(file, channels, format, left, top, w, h, strength, canvas);
    });
    return rasterLayers;
}
} // namespace

std::unique_ptr<TGraphic> ReadPsp(const QByteArray& data)
{
    File file(data);
    if (file.Size() < kFileHeaderSize || std::memcmp(file.At(0), kSignature, sizeof kSignature - 1) != 0)
        Fail(QStringLiteral("signature absente"));
    file.major = file.U16(kSignatureSize, file.Size());
    const int minor = file.U16(kSignatureSize + 2, file.Size());
    if (file.major < 3)
        throw EInvalidGraphic(QStringLiteral("Version %1.%2 du format Paint Shop Pro non prise en charge")
                                  .arg(file.major)
                                  .arg(minor));

    std::optional<ImageAttributes> image;
    std::optional<Palette> palette;
    std::optional<Block> compositeBank;
    std::optional<Block> layerBank;
    std::size_t at = kFileHeaderSize;
    while (file.Size() - at >= file.HeaderSize()) {
        const Block b = file.ReadBlock(at, file.Size());
        switch (b.id) {
        case kImageAttributesBlock:
            if (image)
                Fail(QStringLiteral("deux blocs d'attributs d'image"));
            image = ReadImageAttributes(file, b);
            break;
        case kColorPaletteBlock:
            palette = ReadPalette(file, b);
            break;
        case kCompositeBankBlock:
            if (file.major >= 4 && !compositeBank)
                compositeBank = b;
            break;
        case kLayerBankBlock:
            if (!layerBank)
                layerBank = b;
            break;
        default:
            break;
        }
        at = b.end;
    }
    if (!image)
        Fail(QStringLiteral("bloc d'attributs de l'image absent"));

    CheckPictureSize(image->width, image->height);
    // Every pixel of a real file comes from stored data, which deflate shrinks by at most
    // about a thousand to one, so a tiny file cannot make a huge picture.
    const std::int64_t pixels = std::int64_t(image->width) * image->height;
    if (pixels > std::int64_t(file.Size()) * 1024 + (1 << 20))
        Fail(QStringLiteral("%1 x %2 pixels annoncés pour %3 octets").arg(image->width).arg(image->height).arg(file.Size()));
    if (image->depth != 1 && image->depth != 4 && image->depth != 8 && image->depth != 24)
        Fail(QStringLiteral("profondeur de %1 bits non prise en charge").arg(image->depth));
    if (image->compression != kNone && image->compression != kRle && image->compression != kLz77)
        Fail(QStringLiteral("compression %1 non prise en charge").arg(image->compression));

    auto canvas = std::make_unique<TBitmap>(image->width, image->height);
    const Palette* pal = palette ? &*palette : nullptr;
    if (compositeBank && DrawComposite(file, *compositeBank, *image, pal, *canvas))
        return canvas;
    if (!layerBank)
        Fail(QStringLiteral("ni image composite ni calques"));
    if (MergeLayers(file, *layerBank, *image, pal, *canvas) == 0)
        Fail(QStringLiteral("aucun calque tramé (calques vectoriels seuls ?)"));
    return canvas;
}
