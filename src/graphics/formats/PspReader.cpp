// Paint Shop Pro images, from file format 3.0 (Paint Shop Pro 5) to the later versions.
// A file is a 32-byte signature, a version and a tree of blocks. From version 4.0 on, a
// composite image bank may hold the flattened picture at full size; it is used when
// present. Otherwise the raster layers are merged from the bottom up, over white, with
// their opacity and transparency masks ("normal" blending). Vector, adjustment and mask
// layers need Paint Shop Pro's own renderer and are left out of that merge.
#include "graphics/Bitmap.h"
#include "graphics/Exceptions.h"
#include "graphics/Limits.h"
#include "graphics/formats/PspFile.h"
#include "graphics/formats/Readers.h"
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace {
using namespace psp;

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
