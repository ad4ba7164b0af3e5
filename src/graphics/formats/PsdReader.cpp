// Adobe Photoshop PSD (and PSB, version 2): the merged picture stored at the end of the file,
// raw or PackBits-coded, in bitmap, grey, duotone, indexed, RGB, CMYK, multichannel and Lab
// modes at 1, 8, 16 and 32 bits.
//
// Choices:
// - Layers are not drawn, but their records and channel data are checked, so that a file
//   whose layer section is damaged is refused rather than shown from a composite of unknown
//   worth.
// - CMYK is turned into RGB by plain inversion: R = (255 - C)(255 - K) / 255 and so on (the
//   file stores each ink inverted already). Multichannel files of four or more channels are
//   taken as CMYK, of three as CMY, otherwise the first channel as grey; duotone shows its
//   grey channel. Lab is converted to sRGB (D50 white, Bradford-adapted matrix).
// - An embedded ICC profile (resource 1039) is converted to sRGB through lcms2: RGB and grey
//   profiles on the colours read, a CMYK profile on the inks instead of the plain inversion;
//   not at 32 bits, whose linear samples get the sRGB curve only.
// - 16-bit samples are scaled to 8 bits with rounding; 32-bit samples are linear floats and
//   get the sRGB curve.
// - Extra channels are ignored, except that the first one is the merged picture's
//   transparency when the file says so: a negative layer count, or a bottom layer that has a
//   transparency channel (so the document has no opaque background). Photoshop and most
//   writers matte such colours with white already, which is kept as it is; colours that are
//   not matted are composited on white.
// - An indexed picture's transparent colour (resource 1047) is shown white.
// - A PackBits row that stops short, or any section that runs past its end, is refused, and
//   so is image data cut by the end of the file before the last row of the channels read.
// - Orientation metadata is not applied: the pixels are shown as stored.
#include "graphics/Bitmap.h"
#include "graphics/Exceptions.h"
#include "graphics/Limits.h"
#include "graphics/color/ColorManagement.h"
#include "graphics/formats/ReaderSupport.h"
#include "graphics/formats/ReaderTolerance.h"
#include "graphics/formats/Readers.h"
#include "graphics/formats/RowSource.h"
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

[[noreturn]] void Fail(const QString& text) { throw EInvalidGraphic(text); }
[[noreturn]] void Truncated() { Fail(QStringLiteral("Fichier PSD tronqué")); }
[[noreturn]] void BadHeader() { Fail(QStringLiteral("En-tête PSD incorrect")); }
[[noreturn]] void BadLayers() { Fail(QStringLiteral("Calques PSD incorrects")); }
[[noreturn]] void BadPackBits() { Fail(QStringLiteral("Données compressées PSD incorrectes")); }

// Sequential big-endian reading; running past a section's end calls that section's failure.
using Cursor = BeBytes;
inline std::uint32_t U16(const std::uint8_t* p) { return Cursor::Load16(p); }
inline std::uint32_t U32(const std::uint8_t* p) { return Cursor::Load32(p); }

// File header: signature, version, 6 reserved bytes, then these big-endian fields.
constexpr std::size_t kHeaderSize = 26;
constexpr std::size_t kVersionAt = 4, kChannelsAt = 12, kHeightAt = 14, kWidthAt = 18, kDepthAt = 22, kModeAt = 24;
constexpr std::uint32_t kPsdVersion = 1, kPsbVersion = 2;

// Colour modes of the header.
enum ColorMode : std::uint32_t {
    kBitmapMode = 0,
    kGrayscaleMode = 1,
    kIndexedMode = 2,
    kRgbMode = 3,
    kCmykMode = 4,
    kMultichannelMode = 7,
    kDuotoneMode = 8,
    kLabMode = 9,
};

// Compression of the image data section.
// Compression of the image data section and of layer channels (ZIP only in the latter).
enum : std::uint32_t { kRawData = 0, kRleCompressed = 1, kZipWithoutPrediction = 2, kZipWithPrediction = 3 };

// Image resource holding an indexed picture's transparent colour ("Transparency Index").
constexpr std::uint32_t kTransparencyIndexResource = 1047;
constexpr std::uint32_t kIccProfileResource = 1039;

// A section length: 4 bytes, or 8 in PSB files where the format says so.
std::uint64_t Length(Cursor& c, bool wide) { return wide ? c.Next64() : c.Next32(); }

// Unpacks one PackBits row of n bytes from [src, src + len) into out (or only measures it when
// out is null). A packet running past the row's end is clipped to the row; a row that ends
// short fails.
bool UnpackRow(const std::uint8_t* src, std::uint64_t len, std::uint8_t* out, std::uint64_t n)
{
    std::uint64_t i = 0, o = 0;
    while (o < n) {
        if (i >= len)
            return false;
        const int c = std::int8_t(src[i++]);
        if (c >= 0) {
            const std::uint64_t k = std::uint64_t(c) + 1;
            if (len - i < k)
                return false;
            const std::uint64_t m = std::uint64_t(RunInRow(std::int64_t(o), std::int64_t(k), std::int64_t(n)));
            if (out)
                std::memcpy(out + o, src + i, std::size_t(m));
            i += k;
            o += m;
        } else if (c != -128) {
            if (i >= len)
                return false;
            const std::uint64_t m = std::uint64_t(RunInRow(std::int64_t(o), 1 - c, std::int64_t(n)));
            if (out)
                std::memset(out + o, src[i], std::size_t(m));
            ++i;
            o += m;
        }
    }
    return true;
}

inline std::uint64_t RowBytes(std::uint64_t columns, int depth)
{
    return depth == 1 ? (columns + 7) / 8 : columns * std::uint64_t(depth / 8);
}

constexpr std::int64_t kMaxLayerSide = 300000; // the largest PSB document

struct LayerFacts {
    bool present = false;           // at least one layer record
    bool mergedTransparency = false; // the composite's first extra channel is its transparency
};

// Checks one layer information block (records, then each layer's channel data); the pages
// of a mapped file are given back as its channel data is checked.
LayerFacts CheckLayerInfo(Cursor c, bool psb, int depth, const TMappedFile* mapped)
{
    LayerFacts facts;
    if (c.Left() == 0)
        return facts;
    const int count = c.NextI16();
    const int n = std::abs(count);
    struct Channel {
        int id;
        std::uint64_t length;
    };
    struct Record {
        std::int64_t rows, columns;
        std::vector<Channel> channels;
    };
    std::vector<Record> records;
    for (int i = 0; i < n; ++i) {
        Record r;
        const std::int64_t top = c.NextI32(), left = c.NextI32(), bottom = c.NextI32(), right = c.NextI32();
        if (bottom < top || right < left || bottom - top > kMaxLayerSide || right - left > kMaxLayerSide)
            BadLayers();
        r.rows = bottom - top;
        r.columns = right - left;
        const std::uint32_t channels = c.Next16();
        if (channels > 64)
            BadLayers();
        for (std::uint32_t k = 0; k < channels; ++k) {
            const int id = c.NextI16();
            r.channels.push_back({id, Length(c, psb)});
        }
        const std::uint8_t* sig = c.Take(4);
        if (std::memcmp(sig, "8BIM", 4) != 0 && std::memcmp(sig, "8B64", 4) != 0)
            BadLayers();
        c.Skip(8); // blend mode, opacity, clipping, flags, filler
        Cursor extra = c.Split(c.Next32(), BadLayers);
        extra.Skip(extra.Next32()); // layer mask data
        extra.Skip(extra.Next32()); // blending ranges
        if (i == 0)
            facts.mergedTransparency = std::any_of(r.channels.begin(), r.channels.end(), [](const Channel& ch) { return ch.id == -1; });
        records.push_back(std::move(r));
    }
    facts.present = n > 0;
    if (count < 0)
        facts.mergedTransparency = true;

    const std::uint64_t countBytes = psb ? 4 : 2;
    for (const Record& r : records) {
        for (const Channel& ch : r.channels) {
            Cursor data = c.Split(ch.length, BadLayers);
            if (ch.length == 0)
                continue; // nothing stored for this channel
            const std::uint32_t compression = data.Next16();
            if (compression > kZipWithPrediction)
                BadLayers();
            // Masks (ids below -1) have their own rectangle; only their framing is checked.
            if (ch.id < -1 || compression >= kZipWithoutPrediction)
                continue;
            const std::uint64_t rows = std::uint64_t(r.rows);
            const std::uint64_t rowBytes = RowBytes(std::uint64_t(r.columns), depth);
            if (compression == kRawData) {
                if (data.Left() / std::max<std::uint64_t>(rowBytes, 1) < (rowBytes ? rows : 0))
                    BadLayers();
                continue;
            }
            if (data.Left() / countBytes < rows)
                BadLayers();
            Cursor table = data.Split(rows * countBytes, BadLayers);
            const std::uint8_t* checked = data.Here();
            for (std::uint64_t y = 0; y < rows; ++y) {
                const std::uint64_t len = psb ? table.Next32() : table.Next16();
                const std::uint8_t* row = data.Take(len);
                if (!UnpackRow(row, len, nullptr, rowBytes))
                    BadLayers();
                if (mapped && data.Here() - checked >= TMappedFile::kReleaseStep) {
                    mapped->Release(checked, data.Here());
                    checked = data.Here();
                }
            }
            if (mapped)
                mapped->Release(checked, data.Here());
        }
    }
    return facts;
}

bool IsAdditionalSignature(const Cursor& c)
{
    return c.Has(4) && (std::memcmp(c.Here(), "8BIM", 4) == 0 || std::memcmp(c.Here(), "8B64", 4) == 0);
}

// The layer and mask section: layer information, global mask, then tagged blocks, of which
// Lr16/Lr32/Layr hold the layers of 16- and 32-bit documents.
LayerFacts CheckLayerSection(Cursor c, bool psb, int depth, const std::uint8_t* fileStart, const TMappedFile* mapped)
{
    LayerFacts facts;
    if (c.Left() == 0)
        return facts;
    facts = CheckLayerInfo(c.Split(Length(c, psb), BadLayers), psb, depth, mapped);
    if (!c.Has(4))
        return facts;
    c.Skip(c.Next32()); // global layer mask
    while (c.Left() >= 12) {
        // Writers pad blocks to 2 or 4 bytes; find the next signature, else stop reading tags.
        if (!IsAdditionalSignature(c)) {
            // Padding is counted from the start of the file.
            const std::uint64_t pos = std::uint64_t(c.Here() - fileStart);
            bool found = false;
            for (std::uint64_t align : {2, 4}) {
                const std::uint64_t next = (pos + align - 1) / align * align;
                if (next > pos && next < pos + c.Left()) {
                    Cursor probe = c;
                    probe.Skip(next - pos);
                    if (IsAdditionalSignature(probe)) {
                        c = probe;
                        found = true;
                        break;
                    }
                }
            }
            if (!found || c.Left() < 12)
                break;
        }
        c.Skip(4);
        const std::uint8_t* key = c.Take(4);
        static const char* const kWide[] = {"LMsk", "Lr16", "Lr32", "Layr", "Mt16", "Mt32", "Mtrn",
                                            "Alph", "FMsk", "lnk2", "FEid", "FXid", "PxSD"};
        const bool wide = psb && std::any_of(std::begin(kWide), std::end(kWide), [&](const char* k) { return std::memcmp(k, key, 4) == 0; });
        Cursor block = c.Split(Length(c, wide), BadLayers);
        if (std::memcmp(key, "Lr16", 4) == 0 || std::memcmp(key, "Lr32", 4) == 0 || std::memcmp(key, "Layr", 4) == 0) {
            const LayerFacts inner = CheckLayerInfo(block, psb, depth, mapped);
            if (!facts.present)
                facts = inner;
        }
    }
    return facts;
}

// What the image resources say that the pixels need: the transparent index of an indexed
// picture (resource 1047, or -1) and the ICC profile (1039). The resources are only metadata
// here, so reading stops quietly at the first block that does not make sense.
struct Resources {
    int transparentIndex = -1;
    QByteArray icc;
};

Resources ReadResources(Cursor c)
{
    Resources found;
    while (c.Left() >= 12) {
        const std::uint8_t* sig = c.Take(4);
        if (std::memcmp(sig, "8BIM", 4) != 0 && std::memcmp(sig, "MeSa", 4) != 0)
            break;
        const std::uint32_t id = c.Next16();
        const std::uint32_t nameLength = *c.Here();
        const std::uint64_t nameBytes = (nameLength + 2) & ~1u; // length byte + name, padded to even
        if (!c.Has(nameBytes + 4))
            break;
        c.Skip(nameBytes);
        const std::uint32_t size = c.Next32();
        if (!c.Has(size))
            break;
        if (id == kTransparencyIndexResource && size >= 2)
            found.transparentIndex = int(U16(c.Here()));
        if (id == kIccProfileResource)
            found.icc = QByteArray(reinterpret_cast<const char*>(c.Here()), qsizetype(size));
        c.Skip(size);
        if ((size & 1) && c.Has(1))
            c.Skip(1);
    }
    return found;
}

enum class Model { Bitmap, Grey, Indexed, Rgb, Cmy, Cmyk, Lab };

std::uint8_t LinearToSrgb(double v)
{
    if (!(v > 0.0)) // also NaN
        return 0;
    if (v >= 1.0)
        return 255;
    const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    return std::uint8_t(std::lround(std::clamp(s, 0.0, 1.0) * 255.0));
}

// In place: the three bytes hold b, a, L (in blue, green, red order) and become B, G, R.
void LabToRgb(std::uint8_t* d)
{
    const double l = d[2] * (100.0 / 255.0);
    const double a = double(d[1]) - 128.0;
    const double b = double(d[0]) - 128.0;
    const double fy = (l + 16.0) / 116.0;
    const double fx = fy + a / 500.0;
    const double fz = fy - b / 200.0;
    auto inverse = [](double t) { return t > 6.0 / 29.0 ? t * t * t : 3.0 * (6.0 / 29.0) * (6.0 / 29.0) * (t - 4.0 / 29.0); };
    const double x = 0.96422 * inverse(fx), y = inverse(fy), z = 0.82521 * inverse(fz);
    const double r = 3.1338561 * x - 1.6168667 * y - 0.4906146 * z;
    const double g = -0.9787684 * x + 1.9161415 * y + 0.0334540 * z;
    const double bl = 0.0719453 * x - 0.2289914 * y + 1.4052427 * z;
    d[0] = LinearToSrgb(bl);
    d[1] = LinearToSrgb(g);
    d[2] = LinearToSrgb(r);
}

// Samples of one row to 8 bits.
void ToBytes(const std::uint8_t* src, std::uint8_t* out, std::uint32_t width, int depth)
{
    switch (depth) {
    case 8:
        std::memcpy(out, src, width);
        break;
    case 16:
        for (std::uint32_t x = 0; x < width; ++x)
            out[x] = WidenToByte(U16(src + 2 * x), 65535u);
        break;
    case 32:
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t bits = U32(src + 4 * x);
            float f;
            std::memcpy(&f, &bits, sizeof f);
            out[x] = LinearToSrgb(f);
        }
        break;
    default: // 1 bit: set bits are black
        for (std::uint32_t x = 0; x < width; ++x)
            out[x] = (src[x >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255;
        break;
    }
}

} // namespace

namespace {
// The merged picture's layout, read and checked before any pixel: the rows of each channel
// read lie in the file from channelStart on.
struct PsdImage {
    std::uint32_t width = 0, height = 0, colours = 0;
    int depth = 8;
    Model model = Model::Rgb;
    bool psb = false, withAlpha = false;
    std::uint32_t compression = kRawData;
    std::uint64_t rowBytes = 0;
    const std::uint8_t* table = nullptr; // the PackBits row lengths, channel after channel
    std::vector<const std::uint8_t*> channelStart;
    std::array<std::uint32_t, 256> palette{};
    color::SharedTransform cmykToSrgb; // inks through the embedded CMYK profile
    color::SharedTransform toSrgb;     // RGB or grey colours through the embedded profile

    std::uint64_t RowLength(std::uint32_t ch, std::uint32_t y) const
    {
        const std::uint64_t i = std::uint64_t(ch) * height + y;
        return psb ? U32(table + 4 * i) : U16(table + 2 * i);
    }
};

PsdImage PreparePsd(const QByteArray& bytes, const TMappedFile* mapped = nullptr)
{
    PsdImage img;
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    const std::uint64_t size = std::uint64_t(bytes.size());
    if (size < kHeaderSize)
        Truncated();
    if (std::memcmp(p, "8BPS", 4) != 0)
        BadHeader();
    const std::uint32_t version = U16(p + kVersionAt);
    if (version != kPsdVersion && version != kPsbVersion)
        BadHeader();
    const bool psb = img.psb = version == kPsbVersion;
    const std::uint32_t channels = U16(p + kChannelsAt);
    const std::uint32_t height = img.height = U32(p + kHeightAt);
    const std::uint32_t width = img.width = U32(p + kWidthAt);
    const int depth = img.depth = int(U16(p + kDepthAt));
    const std::uint32_t mode = U16(p + kModeAt);
    if (channels < 1)
        BadHeader();
    if (depth != 1 && depth != 8 && depth != 16 && depth != 32)
        Fail(QStringLiteral("Profondeur PSD non prise en charge (%1 bits)").arg(depth));

    Model& model = img.model;
    std::uint32_t& colours = img.colours;
    switch (mode) {
    case kBitmapMode: model = Model::Bitmap; colours = 1; break;
    case kGrayscaleMode:
    case kDuotoneMode: model = Model::Grey; colours = 1; break;
    case kIndexedMode: model = Model::Indexed; colours = 1; break;
    case kRgbMode: model = Model::Rgb; colours = 3; break;
    case kCmykMode: model = Model::Cmyk; colours = 4; break;
    case kMultichannelMode:
        model = channels >= 4 ? Model::Cmyk : channels == 3 ? Model::Cmy : Model::Grey;
        colours = channels >= 4 ? 4 : channels == 3 ? 3 : 1;
        break;
    case kLabMode: model = Model::Lab; colours = 3; break;
    default: Fail(QStringLiteral("Mode de couleur PSD non pris en charge (%1)").arg(mode));
    }
    if ((model == Model::Bitmap) != (depth == 1) || (model == Model::Indexed && depth != 8))
        Fail(QStringLiteral("Profondeur PSD non prise en charge (%1 bits)").arg(depth));
    if (channels < colours)
        BadHeader();
    CheckPictureSize(width, height);

    Cursor file(p, size, Truncated);
    file.Skip(kHeaderSize);
    Cursor colourData = file.Split(file.Next32(), Truncated);
    std::array<std::uint32_t, 256>& palette = img.palette;
    if (model == Model::Indexed) {
        if (colourData.Left() < 768)
            Fail(QStringLiteral("Palette PSD incorrecte"));
        const std::uint8_t* pal = colourData.Here();
        for (int i = 0; i < 256; ++i)
            palette[std::size_t(i)] = (std::uint32_t(pal[i]) << 16) | (std::uint32_t(pal[256 + i]) << 8) | pal[512 + i];
    }
    const Resources resources = ReadResources(file.Split(file.Next32(), Truncated));
    const int transparentIndex = resources.transparentIndex;
    // The file stores inks inverted (255 = no ink), which lcms2 is told. 32-bit samples are
    // linear light, which the profile (made for the document's 8- and 16-bit form) does not
    // describe: they keep the sRGB curve alone.
    const bool profiled = depth != 32;
    if (profiled && model == Model::Cmyk)
        img.cmykToSrgb = color::IccToSrgb(resources.icc, color::Source::CmykInverted);
    else if (profiled && model != Model::Lab && model != Model::Cmy)
        img.toSrgb = color::IccToSrgb(resources.icc);
    if (model == Model::Indexed && transparentIndex >= 0 && transparentIndex < 256)
        palette[std::size_t(transparentIndex)] = 0xFFFFFF;
    const LayerFacts layers = CheckLayerSection(file.Split(Length(file, psb), Truncated), psb, depth, p, mapped);

    const std::uint32_t compression = img.compression = file.Next16();
    if (compression > kRleCompressed)
        Fail(QStringLiteral("Compression PSD non prise en charge (%1)").arg(compression));

    const bool withAlpha = img.withAlpha = layers.mergedTransparency && channels > colours;
    const std::uint32_t used = colours + (withAlpha ? 1 : 0); // channels read, from the first
    const std::uint64_t rowBytes = img.rowBytes = RowBytes(width, depth);
    const std::uint64_t countBytes = psb ? 4 : 2;
    const std::uint8_t* const table = img.table = file.Here();
    const std::uint8_t* const rows = table + (compression == kRleCompressed ? std::uint64_t(channels) * height * countBytes : 0);

    // Count the rows whose every channel read is in the file before allocating (a row
    // missing is refused); note where each channel's rows begin.
    std::vector<const std::uint8_t*>& channelStart = img.channelStart;
    channelStart.resize(used);
    std::uint32_t rowsRead = height;
    if (compression == kRawData) {
        const std::uint64_t channelBytes = rowBytes * height;
        const std::uint64_t whole = file.Left() / channelBytes;
        if (whole < used) {
            rowsRead = whole + 1 == used ? std::uint32_t((file.Left() - whole * channelBytes) / rowBytes) : 0;
            EveryRowOrTruncated(rowsRead, height, Truncated);
        }
        for (std::uint32_t ch = 0; ch < used; ++ch)
            channelStart[ch] = table + std::uint64_t(ch) * channelBytes;
    } else {
        if (file.Left() / countBytes / height < channels)
            Truncated();
        const std::uint64_t leastRow = (rowBytes + 127) / 128 * 2; // a packet gives 128 bytes at most
        const std::uint64_t available = file.Left() - std::uint64_t(channels) * height * countBytes;
        std::uint64_t sum = 0;
        for (std::uint32_t ch = 0; ch < used; ++ch) {
            channelStart[ch] = rows + sum;
            std::uint32_t present = 0;
            for (std::uint32_t y = 0; y < height; ++y) {
                const std::uint64_t len = img.RowLength(ch, y);
                if (len < leastRow)
                    BadPackBits();
                sum += len;
                if (sum <= available)
                    ++present;
            }
            rowsRead = std::min(rowsRead, present);
        }
        EveryRowOrTruncated(rowsRead, height, Truncated);
    }
    return img;
}

// Decodes the row of channel ch that starts at next (row y) into 8-bit samples, and moves
// next on to the following row.
void ChannelRow(const PsdImage& img, std::uint32_t ch, std::uint32_t y, const std::uint8_t*& next,
                std::vector<std::uint8_t>& packed, std::uint8_t* row)
{
    const std::uint8_t* src = next;
    if (img.compression == kRawData) {
        next += img.rowBytes;
    } else {
        packed.resize(std::size_t(img.rowBytes));
        const std::uint64_t len = img.RowLength(ch, y);
        if (!UnpackRow(next, len, packed.data(), img.rowBytes))
            BadPackBits();
        next += len;
        src = packed.data();
    }
    ToBytes(src, row, img.width, img.depth);
}

// Puts the samples s of channel ch into the picture's row d (the colour channels in order).
// CMYK with a profile gathers the row's four inks in inks and converts them at the last.
void StoreChannelRow(const PsdImage& img, std::uint32_t ch, const std::uint8_t* s, std::uint8_t* d, std::uint8_t* inks)
{
    const std::uint32_t width = img.width;
    switch (img.model) {
    case Model::Bitmap:
    case Model::Grey:
        for (std::uint32_t x = 0; x < width; ++x)
            d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = s[x];
        break;
    case Model::Indexed:
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t c = img.palette[s[x]];
            d[3 * x] = std::uint8_t(c);
            d[3 * x + 1] = std::uint8_t(c >> 8);
            d[3 * x + 2] = std::uint8_t(c >> 16);
        }
        break;
    case Model::Rgb:
    case Model::Cmy:
    case Model::Lab:
        for (std::uint32_t x = 0; x < width; ++x)
            d[3 * x + 2 - ch] = s[x];
        if (img.model == Model::Lab && ch == 2)
            for (std::uint32_t x = 0; x < width; ++x)
                LabToRgb(d + 3 * x);
        break;
    case Model::Cmyk:
        if (img.cmykToSrgb) {
            for (std::uint32_t x = 0; x < width; ++x)
                inks[4 * x + ch] = s[x];
            if (ch == 3)
                color::ConvertRow(*img.cmykToSrgb, inks, d, int(width));
        } else if (ch < 3) {
            for (std::uint32_t x = 0; x < width; ++x)
                d[3 * x + 2 - ch] = s[x];
        } else {
            for (std::uint32_t x = 0; x < width; ++x)
                for (int k = 0; k < 3; ++k)
                    d[3 * x + k] = std::uint8_t((d[3 * x + k] * s[x] + 127) / 255);
        }
        break;
    }
}
} // namespace

std::unique_ptr<TGraphic> ReadPsd(const QByteArray& bytes)
{
    const PsdImage img = PreparePsd(bytes);
    const std::uint32_t width = img.width, height = img.height, colours = img.colours;
    const int depth = img.depth;
    const Model model = img.model;
    const bool withAlpha = img.withAlpha;
    auto bmp = std::make_unique<TBitmap>(int(width), int(height));
    std::vector<std::uint8_t> packed;
    std::vector<std::uint8_t> row(width);
    // Rows of one channel, top to bottom, as 8-bit samples.
    auto readChannel = [&](std::uint32_t ch, const auto& useRow) {
        const std::uint8_t* next = img.channelStart[ch];
        for (std::uint32_t y = 0; y < height; ++y) {
            ChannelRow(img, ch, y, next, packed, row.data());
            useRow(y, row.data());
        }
    };

    // Photoshop and most writers store the merged colours already matted with white where
    // the picture is transparent (colour >= 255 - alpha everywhere): those are the colours over
    // white as they stand. Colours that break that rule are unmatted and get composited.
    std::vector<std::uint8_t> alpha;
    bool matted = true;
    if (withAlpha) {
        alpha.resize(std::size_t(width) * height);
        readChannel(colours, [&](std::uint32_t y, const std::uint8_t* s) {
            std::memcpy(alpha.data() + std::size_t(y) * width, s, width);
        });
    }
    const int slack = depth == 8 ? 1 : 2; // rounding by the writer (and by us from 16/32 bits)
    auto checkMatte = [&](std::uint32_t y, const std::uint8_t* s) {
        if (!withAlpha || !matted)
            return;
        const std::uint8_t* a = alpha.data() + std::size_t(y) * width;
        for (std::uint32_t x = 0; x < width; ++x)
            if (int(s[x]) + slack < 255 - int(a[x])) {
                matted = false;
                return;
            }
    };

    // CMYK with a profile: the four inks of every pixel, converted once the last is in.
    std::vector<std::uint8_t> inks(img.cmykToSrgb ? std::size_t(width) * height * 4 : 0);
    for (std::uint32_t ch = 0; ch < colours; ++ch) {
        readChannel(ch, [&](std::uint32_t y, const std::uint8_t* s) {
            // Indexed pictures are checked on their colours below; Lab in lightness only.
            if (model != Model::Indexed && (model != Model::Lab || ch == 0))
                checkMatte(y, s);
            StoreChannelRow(img, ch, s, bmp->ScanLine(int(y)), inks.empty() ? nullptr : inks.data() + std::size_t(y) * width * 4);
        });
    }
    if (model == Model::Indexed && withAlpha) {
        // Indices say nothing about a matte: look at the colours they give.
        for (std::uint32_t y = 0; y < height && matted; ++y) {
            const std::uint8_t* d = bmp->ScanLine(int(y));
            for (std::uint32_t x = 0; x < width; ++x)
                row[x] = std::min({d[3 * x], d[3 * x + 1], d[3 * x + 2]});
            checkMatte(y, row.data());
        }
    }
    if (withAlpha && !matted) {
        for (std::uint32_t y = 0; y < height; ++y) {
            std::uint8_t* d = bmp->ScanLine(int(y));
            const std::uint8_t* a = alpha.data() + std::size_t(y) * width;
            for (std::uint32_t x = 0; x < width; ++x)
                for (int k = 0; k < 3; ++k)
                    d[3 * x + k] = OverWhite(d[3 * x + k], a[x]);
        }
    }
    if (img.toSrgb)
        color::ConvertToSrgb(*bmp, img.toSrgb);
    return bmp;
}

namespace {
// The merged picture's rows from the mapped file, each channel's row read where it lies;
// a picture with transparency is read whole (whether its colours are matted is known only
// once every row is seen).
class PsdRows final : public TRowSource {
public:
    explicit PsdRows(std::unique_ptr<QFile> file)
        : file_(std::move(file)), img_(file_.Checked([&] { return PreparePsd(file_.Bytes(), &file_); }, Truncated)), next_(img_.channelStart), row_(img_.width), done_(img_.channelStart)
    {
        // The header, resources and layers are checked and not needed again.
        file_.Release(0, std::size_t(img_.table - Start()));
    }
    bool Streams() const { return !img_.withAlpha; }
    color::SharedTransform Transform() const override { return img_.toSrgb; }
    int Width() const override { return int(img_.width); }
    int Height() const override { return int(img_.height); }
    void ReadRows(TBitmap& band, int count) override
    {
        file_.Checked([&] {
            for (int i = 0; i < count; ++i, ++y_) {
                std::uint8_t* d = band.ScanLine(i);
                for (std::uint32_t ch = 0; ch < img_.colours; ++ch) {
                    ChannelRow(img_, ch, y_, next_[ch], packed_, row_.data());
                    StoreChannelRow(img_, ch, row_.data(), d, inks_.data());
                }
            }
        }, Truncated);
        // The rows read are not needed again.
        for (std::uint32_t ch = 0; ch < img_.colours; ++ch) {
            file_.Release(std::size_t(done_[ch] - Start()), std::size_t(next_[ch] - done_[ch]));
            done_[ch] = next_[ch];
        }
    }

private:
    const std::uint8_t* Start() const { return reinterpret_cast<const std::uint8_t*>(file_.Bytes().constData()); }

    TMappedFile file_;
    PsdImage img_;
    std::vector<const std::uint8_t*> next_; // each channel's next row
    std::vector<std::uint8_t> packed_, row_;
    std::vector<std::uint8_t> inks_ = std::vector<std::uint8_t>(img_.cmykToSrgb ? std::size_t(img_.width) * 4 : 0);
    std::vector<const std::uint8_t*> done_;  // each channel's rows up to here are given back
    std::uint32_t y_ = 0;
};
} // namespace

std::unique_ptr<TRowSource> OpenPsdRows(std::unique_ptr<QFile> file)
{
    return IfStreaming(std::make_unique<PsdRows>(std::move(file)));
}
