#include "graphics/formats/MetafileDib.h"
#include "graphics/Limits.h"
#include "graphics/formats/DibRle.h"
#include <algorithm>

namespace metafile {
namespace {

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiRle4 = 2;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kBiAlphaBitfields = 6;

// Field offsets in BITMAPCOREHEADER and BITMAPINFOHEADER (and its V4/V5 extensions).
constexpr std::size_t kBiSize = 0;
constexpr std::size_t kBcWidth = 4, kBcHeight = 6, kBcBitCount = 10;
constexpr std::size_t kBiWidth = 4, kBiHeight = 8, kBiBitCount = 14, kBiCompression = 16, kBiClrUsed = 32;
constexpr std::size_t kBiRedMask = 40, kBiAlphaMask = 52;
constexpr std::uint32_t kCoreHeaderSize = 12, kInfoHeaderSize = 40, kV3HeaderSize = 56;

// RLE streams can describe large empty areas with a few bytes; this bounds what one
// compressed bitmap may unfold to.
constexpr std::int64_t kRleMinCap = 16LL * 1024 * 1024;
constexpr std::int64_t kRleMaxPixels = 64LL * 1024 * 1024;

int MaskShift(std::uint32_t mask)
{
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

int MaskBits(std::uint32_t mask)
{
    mask >>= MaskShift(mask);
    int n = 0;
    while (mask & 1) {
        mask >>= 1;
        ++n;
    }
    return n;
}

struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    int get(std::uint32_t v) const
    {
        if (!bits)
            return 0;
        const std::uint32_t c = (v & mask) >> shift;
        if (bits >= 8)
            return int(c >> (bits - 8));
        const std::uint32_t max = (1u << bits) - 1;
        return int((c * 255 + max / 2) / max);
    }
};

Channel MakeChannel(std::uint32_t mask)
{
    Channel c;
    c.mask = mask;
    c.shift = MaskShift(mask);
    c.bits = std::min(MaskBits(mask), 16);
    return c;
}

std::int64_t RleCap(std::size_t bitsBytes)
{
    return std::min<std::int64_t>(kRleMaxPixels, std::max<std::int64_t>(kRleMinCap, std::int64_t(bitsBytes) * 256));
}

} // namespace

std::size_t DibHeader::tableEnd(unsigned usage) const
{
    const std::size_t entry = usage == kDibPalColors ? 2 : (core ? 3 : 4);
    const std::size_t table = usage == kDibPalIndices ? 0 : std::size_t(colorsInFile) * entry;
    return headerSize + maskBytes + table;
}

DibStatus ParseDibHeader(View info, DibHeader& h, QString* why)
{
    auto damaged = [&](const QString& text) {
        if (why)
            *why = text;
        return DibStatus::Damaged;
    };
    h = DibHeader();
    const std::uint32_t size = info.u32(kBiSize);
    if (info.size() < kCoreHeaderSize || size > info.size())
        return damaged(QStringLiteral("en-tête de bitmap tronqué"));
    std::int64_t width = 0, height = 0;
    if (size == kCoreHeaderSize) {
        h.core = true;
        h.headerSize = kCoreHeaderSize;
        width = info.u16(kBcWidth);
        height = info.u16(kBcHeight);
        h.bitCount = info.u16(kBcBitCount);
    } else if (size >= kInfoHeaderSize && size <= 1024) {
        h.headerSize = size;
        width = info.s32(kBiWidth);
        height = info.s32(kBiHeight);
        h.bitCount = info.u16(kBiBitCount);
        h.compression = info.u32(kBiCompression);
    } else {
        return damaged(QStringLiteral("taille d'en-tête de bitmap incorrecte (%1)").arg(size));
    }
    if (height < 0) {
        h.topDown = true;
        height = -height;
    }
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || width * height > kMaxPixels)
        return damaged(QStringLiteral("dimensions de bitmap incorrectes (%1 x %2)").arg(width).arg(height));
    h.width = int(width);
    h.height = int(height);

    switch (h.bitCount) {
    case 1: case 4: case 8: case 16: case 24: case 32:
        break;
    case 0:
        return DibStatus::Unsupported; // JPEG or PNG inside: meant for printers
    default:
        return damaged(QStringLiteral("nombre de bits par pixel incorrect (%1)").arg(h.bitCount));
    }
    switch (h.compression) {
    case kBiRgb:
        break;
    case kBiRle8:
        if (h.bitCount != 8)
            return damaged(QStringLiteral("compression RLE8 d'une image qui n'a pas 8 bits par pixel"));
        break;
    case kBiRle4:
        if (h.bitCount != 4)
            return damaged(QStringLiteral("compression RLE4 d'une image qui n'a pas 4 bits par pixel"));
        break;
    case kBiBitfields:
    case kBiAlphaBitfields:
        if (h.bitCount != 16 && h.bitCount != 32)
            return damaged(QStringLiteral("masques de couleur sur une image de %1 bits").arg(h.bitCount));
        break;
    default:
        return DibStatus::Unsupported;
    }

    if (!h.core) {
        std::uint32_t used = info.u32(kBiClrUsed);
        if (used > 65536)
            return damaged(QStringLiteral("table de couleurs démesurée (%1 entrées)").arg(used));
        if (h.bitCount <= 8) {
            const int full = 1 << h.bitCount;
            h.colorsInFile = used ? int(used) : full;
            h.colorsUsed = std::min(h.colorsInFile, full);
        } else {
            h.colorsInFile = int(used);
        }
    } else if (h.bitCount <= 8) {
        h.colorsInFile = h.colorsUsed = 1 << h.bitCount;
    }

    if (h.compression == kBiBitfields || h.compression == kBiAlphaBitfields) {
        const std::size_t count = h.compression == kBiAlphaBitfields ? 4 : 3;
        if (h.headerSize >= kInfoHeaderSize + 4 * count) {
            for (std::size_t i = 0; i < count; ++i)
                h.masks[i] = info.u32(kBiRedMask + 4 * i);
        } else {
            h.maskBytes = 4 * count;
            if (!info.has(h.headerSize, h.maskBytes))
                return damaged(QStringLiteral("masques de couleur tronqués"));
            for (std::size_t i = 0; i < count; ++i)
                h.masks[i] = info.u32(h.headerSize + 4 * i);
        }
        if (h.headerSize >= kV3HeaderSize && h.compression == kBiBitfields)
            h.masks[3] = info.u32(kBiAlphaMask);
    } else if (h.bitCount == 16) {
        h.masks[0] = 0x7C00; h.masks[1] = 0x03E0; h.masks[2] = 0x001F;
    } else if (h.bitCount == 32) {
        h.masks[0] = 0xFF0000; h.masks[1] = 0xFF00; h.masks[2] = 0xFF; h.masks[3] = 0xFF000000;
    }
    h.stride = ((std::size_t(h.width) * std::size_t(h.bitCount) + 31) / 32) * 4;
    return DibStatus::Ok;
}

DibStatus CheckDib(View info, unsigned usage, View bits, QString* why, int rows, bool packed)
{
    DibHeader h;
    const DibStatus st = ParseDibHeader(info, h, why);
    if (st != DibStatus::Ok)
        return st;
    if (usage > kDibPalIndices) {
        if (why)
            *why = QStringLiteral("usage des couleurs de bitmap inconnu (%1)").arg(usage);
        return DibStatus::Damaged;
    }
    if (packed && PackedBitsOffset(info, h, usage, rows) > info.size()) {
        if (why)
            *why = QStringLiteral("table de couleurs de bitmap tronquée");
        return DibStatus::Damaged;
    }
    const std::int64_t need = rows < 0 ? h.height : std::min(rows, h.height);
    if (h.compression == kBiRle4 || h.compression == kBiRle8) {
        if (std::int64_t(h.width) * need > RleCap(bits.size())) {
            if (why)
                *why = QStringLiteral("bitmap compressée démesurée (%1 x %2)").arg(h.width).arg(need);
            return DibStatus::Damaged;
        }
        return DibStatus::Ok;
    }
    if (CheckedSize(h.stride, std::uint64_t(need)) > bits.size()) {
        if (why)
            *why = QStringLiteral("pixels de bitmap tronqués (%1 octets au lieu de %2)")
                       .arg(bits.size())
                       .arg(CheckedSize(h.stride, std::uint64_t(need)));
        return DibStatus::Damaged;
    }
    return DibStatus::Ok;
}

QVector<QRgb> DibColors(View info, const DibHeader& h, unsigned usage, const QVector<QRgb>& palette)
{
    QVector<QRgb> colors;
    if (h.bitCount > 8)
        return colors;
    const int count = h.colorsUsed;
    colors.resize(count);
    const std::size_t base = h.headerSize + h.maskBytes;
    for (int i = 0; i < count; ++i) {
        if (usage == kDibPalColors) {
            const int index = info.u16(base + 2 * std::size_t(i));
            colors[i] = index < palette.size() ? palette[index] : qRgb(0, 0, 0);
        } else if (usage == kDibPalIndices) {
            // Indices into the system palette: a grey ramp is the best we can do.
            const int g = count > 1 ? i * 255 / (count - 1) : 0;
            colors[i] = qRgb(g, g, g);
        } else if (h.core) {
            const std::size_t o = base + 3 * std::size_t(i);
            colors[i] = qRgb(info.u8(o + 2), info.u8(o + 1), info.u8(o));
        } else {
            const std::size_t o = base + 4 * std::size_t(i);
            colors[i] = qRgb(info.u8(o + 2), info.u8(o + 1), info.u8(o));
        }
    }
    return colors;
}

namespace {

QRgb ColorAt(const QVector<QRgb>& colors, unsigned index)
{
    return index < unsigned(colors.size()) ? colors[int(index)] : qRgb(0, 0, 0);
}

// Pixels the stream skips stay transparent; pixels beyond the picture are dropped.
QImage DecodeRle(const DibHeader& h, const QVector<QRgb>& colors, View bits, int rows)
{
    QImage img(h.width, rows, QImage::Format_ARGB32_Premultiplied);
    if (img.isNull())
        return img;
    img.fill(0);
    DecodeDibRle(
        bits, h.compression == kBiRle4 ? DibRle::Rle4 : DibRle::Rle8, h.width, rows, DibRleRules{},
        [&](std::int64_t x, std::int64_t r, std::uint32_t index) { // r counts rows from the bottom (or the top for top-down)
            const int y = h.topDown ? int(r) : rows - 1 - int(r);
            reinterpret_cast<QRgb*>(img.scanLine(y))[x] = ColorAt(colors, index) | 0xFF000000u;
        },
        [](std::int64_t, std::int64_t, const std::uint8_t*) {});
    return img;
}

} // namespace

QImage DecodeDib(const DibHeader& h, const QVector<QRgb>& colors, View bits, bool keepAlpha, int rows)
{
    if (h.width <= 0 || h.height <= 0)
        return QImage();
    const int count = rows < 0 ? h.height : std::min(rows, h.height);
    if (count <= 0)
        return QImage();
    if (h.compression == kBiRle4 || h.compression == kBiRle8) {
        if (std::int64_t(h.width) * count > RleCap(bits.size()))
            return QImage();
        return DecodeRle(h, colors, bits, count);
    }
    if (CheckedSize(h.stride, std::uint64_t(count)) > bits.size())
        return QImage();

    const bool alpha = keepAlpha && h.bitCount == 32;
    QImage img(h.width, count, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (img.isNull())
        return img;
    const Channel cr = MakeChannel(h.masks[0]), cg = MakeChannel(h.masks[1]), cb = MakeChannel(h.masks[2]);
    const Channel ca = MakeChannel(h.masks[3]);
    for (int r = 0; r < count; ++r) {
        const unsigned char* s = bits.ptr(std::size_t(r) * h.stride, h.stride);
        QRgb* d = reinterpret_cast<QRgb*>(img.scanLine(h.topDown ? r : count - 1 - r));
        switch (h.bitCount) {
        case 1:
            for (int x = 0; x < h.width; ++x)
                d[x] = ColorAt(colors, (s[x >> 3] >> (7 - (x & 7))) & 1);
            break;
        case 4:
            for (int x = 0; x < h.width; ++x)
                d[x] = ColorAt(colors, (x & 1) ? (s[x >> 1] & 0x0F) : (s[x >> 1] >> 4));
            break;
        case 8:
            for (int x = 0; x < h.width; ++x)
                d[x] = ColorAt(colors, s[x]);
            break;
        case 16:
            for (int x = 0; x < h.width; ++x) {
                const std::uint32_t v = std::uint32_t(s[2 * x]) | (std::uint32_t(s[2 * x + 1]) << 8);
                d[x] = qRgb(cr.get(v), cg.get(v), cb.get(v));
            }
            break;
        case 24:
            for (int x = 0; x < h.width; ++x)
                d[x] = qRgb(s[3 * x + 2], s[3 * x + 1], s[3 * x]);
            break;
        case 32:
            for (int x = 0; x < h.width; ++x) {
                const std::uint32_t v = std::uint32_t(s[4 * x]) | (std::uint32_t(s[4 * x + 1]) << 8)
                                        | (std::uint32_t(s[4 * x + 2]) << 16) | (std::uint32_t(s[4 * x + 3]) << 24);
                d[x] = alpha ? qRgba(cr.get(v), cg.get(v), cb.get(v), ca.bits ? ca.get(v) : 255)
                             : qRgb(cr.get(v), cg.get(v), cb.get(v));
            }
            break;
        default:
            return QImage();
        }
    }
    return img;
}

std::size_t PackedBitsOffset(View dib, const DibHeader& h, unsigned usage, int rows)
{
    const std::size_t start = h.tableEnd(usage);
    if (h.compression != kBiRgb && h.compression != kBiBitfields && h.compression != kBiAlphaBitfields)
        return start;
    const std::uint64_t need = CheckedSize(h.stride, std::uint64_t(rows < 0 ? h.height : std::min(rows, h.height)));
    const std::size_t tableStart = h.headerSize + h.maskBytes;
    if (std::uint64_t(start) + need > dib.size() && need <= dib.size() && dib.size() - need >= tableStart)
        return std::size_t(dib.size() - need);
    return start;
}

QImage DecodePackedDib(View dib, unsigned usage, const QVector<QRgb>& palette, bool keepAlpha)
{
    DibHeader h;
    if (ParseDibHeader(dib, h, nullptr) != DibStatus::Ok || usage > kDibPalIndices)
        return QImage();
    const std::size_t start = PackedBitsOffset(dib, h, usage);
    if (start > dib.size())
        return QImage();
    return DecodeDib(h, DibColors(dib, h, usage, palette), dib.from(start), keepAlpha);
}

} // namespace metafile
