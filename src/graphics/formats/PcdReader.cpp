// Kodak Photo CD image pacs. The Base image (768 x 512) lies uncompressed at a fixed place
// in Photo YCC, with both chroma planes halved in each direction, after its Base/16 and Base/4
// reductions stored the same way; the larger 4Base and 16Base images are Huffman-coded
// corrections on top of it and are not read here.
#include "graphics/Bitmap.h"
#include "graphics/Exceptions.h"
#include "graphics/Limits.h"
#include "graphics/formats/Readers.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {
constexpr qsizetype kSectorSize = 2048;
// The image pac header sits in the second sector and starts with "PCD_IPI".
constexpr qsizetype kHeaderOffset = 1 * kSectorSize;
// Low two bits: how the scan must be turned for display, in quarter turns anticlockwise.
constexpr qsizetype kRotationOffset = 0x0E02;
constexpr int kBaseWidth = 768;
constexpr int kBaseHeight = 512;

// The three uncompressed images, smallest first: Base/16 from sector 4, Base/4 from sector 23,
// Base from sector 96. Rows come in pairs: two luma rows, then one row of each chroma plane at
// half width.
struct PcdImage {
    qsizetype offset;
    int width, height;
    constexpr qsizetype Bytes() const { return qsizetype(3) * width * (height / 2); }
};
constexpr PcdImage kBase16{4 * kSectorSize, kBaseWidth / 4, kBaseHeight / 4};
constexpr PcdImage kBase4{23 * kSectorSize, kBaseWidth / 2, kBaseHeight / 2};
constexpr PcdImage kBase{96 * kSectorSize, kBaseWidth, kBaseHeight};
static_assert(kBase.offset + kBase.Bytes() == kPcdUncompressedBytes);

std::uint8_t ToByte(double v)
{
    const double r = std::nearbyint(v);
    return static_cast<std::uint8_t>(std::clamp(r, 0.0, 255.0));
}

// Kodak's decoding of Photo YCC for displays with Rec. 709 primaries: luma and the two
// chroma values are recovered with their own scales and offsets, then combined. The
// result reaches 346 for the brightest highlights film can hold; the display range
// keeps 0..255 and clips the rest.
void YccToBgr(double y, double c1, double c2, std::uint8_t* bgr)
{
    const double l = 1.3584 * y;
    const double cb = 2.2179 * (c1 - 156.0);
    const double cr = 1.8215 * (c2 - 137.0);
    bgr[0] = ToByte(l + cb);
    bgr[1] = ToByte(l - 0.194 * cb - 0.509 * cr);
    bgr[2] = ToByte(l + cr);
}

// One chroma plane at full resolution. Each stored sample belongs to the even luma
// position it shares; the odd positions between two samples take their mean, and the
// last row and column repeat the edge.
std::vector<double> UpsampleChroma(const std::vector<std::uint8_t>& half, int width, int height)
{
    const int hw = width / 2;
    const int hh = height / 2;
    std::vector<double> full(std::size_t(width) * height);
    auto at = [&](int x, int y) {
        return double(half[std::size_t(std::min(y, hh - 1)) * hw + std::min(x, hw - 1)]);
    };
    for (int y = 0; y < height; ++y) {
        const int sy = y / 2;
        const bool oddY = y & 1;
        double* row = full.data() + std::size_t(y) * width;
        for (int x = 0; x < width; ++x) {
            const int sx = x / 2;
            const bool oddX = x & 1;
            double v = at(sx, sy);
            if (oddX && oddY)
                v = (v + at(sx + 1, sy) + at(sx, sy + 1) + at(sx + 1, sy + 1)) / 4.0;
            else if (oddX)
                v = (v + at(sx + 1, sy)) / 2.0;
            else if (oddY)
                v = (v + at(sx, sy + 1)) / 2.0;
            row[x] = v;
        }
    }
    return full;
}

std::unique_ptr<TGraphic> ReadPcdImage(const QByteArray& data, const PcdImage& image)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.constData());
    const qsizetype size = data.size();

    if (size >= 7 && std::memcmp(bytes, "PCD_OPA", 7) == 0)
        throw EInvalidGraphic(QStringLiteral(
            "Fichier d'aperçu Photo CD (overview) : seules les images Photo CD sont lues"));
    if (size < kHeaderOffset + 7 || std::memcmp(bytes + kHeaderOffset, "PCD_IPI", 7) != 0)
        throw EInvalidGraphic(QStringLiteral("Fichier Photo CD incorrect : en-tête PCD_IPI absent"));
    if (size < image.offset + image.Bytes())
        throw EInvalidGraphic(QStringLiteral(
            "Fichier Photo CD tronqué : l'image de base %1 x %2 manque (%3 octets au lieu d'au moins %4)")
                                  .arg(image.width)
                                  .arg(image.height)
                                  .arg(size)
                                  .arg(image.offset + image.Bytes()));
    const int w = image.width, h = image.height;

    const int turns = bytes[kRotationOffset] & 3;
    const bool sideways = turns == 1 || turns == 3;
    const int outW = sideways ? h : w;
    const int outH = sideways ? w : h;
    CheckPictureSize(outW, outH);

    // Gather the planes.
    std::vector<std::uint8_t> luma(std::size_t(w) * h);
    std::vector<std::uint8_t> c1(std::size_t(w / 2) * (h / 2));
    std::vector<std::uint8_t> c2(c1.size());
    const std::uint8_t* p = bytes + image.offset;
    for (int pair = 0; pair < h / 2; ++pair) {
        std::memcpy(luma.data() + std::size_t(2 * pair) * w, p, 2 * w);
        p += 2 * w;
        std::memcpy(c1.data() + std::size_t(pair) * (w / 2), p, w / 2);
        p += w / 2;
        std::memcpy(c2.data() + std::size_t(pair) * (w / 2), p, w / 2);
        p += w / 2;
    }
    const std::vector<double> fullC1 = UpsampleChroma(c1, w, h);
    const std::vector<double> fullC2 = UpsampleChroma(c2, w, h);

    auto bitmap = std::make_unique<TBitmap>(outW, outH);
    std::vector<std::uint8_t*> rows(outH);
    for (int y = 0; y < outH; ++y)
        rows[y] = bitmap->ScanLine(y);

    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int dx = x, dy = y;
            switch (turns) {
            case 1: // a quarter turn anticlockwise: the top right corner comes to the top left
                dx = y;
                dy = w - 1 - x;
                break;
            case 2:
                dx = w - 1 - x;
                dy = h - 1 - y;
                break;
            case 3: // a quarter turn clockwise
                dx = h - 1 - y;
                dy = x;
                break;
            default:
                break;
            }
            const std::size_t i = std::size_t(y) * w + x;
            YccToBgr(luma[i], fullC1[i], fullC2[i], rows[dy] + 3 * dx);
        }
    }
    return bitmap;
}
} // namespace

std::unique_ptr<TGraphic> ReadPcd(const QByteArray& data)
{
    return ReadPcdImage(data, kBase);
}

std::unique_ptr<TGraphic> ReadPcdAtLeast(const QByteArray& data, int minSide)
{
    for (const PcdImage& image : {kBase16, kBase4})
        if (image.width >= minSide)
            return ReadPcdImage(data, image);
    return ReadPcdImage(data, kBase);
}
