#include "graphics/formats/ReaderSupport.h"
#include "graphics/Exceptions.h"
#include <algorithm>
#include <cstring>
#include <vector>

void FailTruncated()
{
    throw EInvalidGraphic(QStringLiteral("Fichier tronqué"));
}

QString DataCannotFillText(std::uint64_t dataBytes, std::int64_t width, std::int64_t height)
{
    return QStringLiteral("%1 octets de données ne peuvent pas donner une image de %2 x %3").arg(dataBytes).arg(width).arg(height);
}

void ApplyOrientation(TBitmap& bitmap, int orientation)
{
    if (orientation < 2 || orientation > 8 || bitmap.Empty())
        return;
    const int w = bitmap.Width(), h = bitmap.Height();
    if (orientation <= 4) {
        // Mirrors and the half turn keep the size: done in place.
        if (orientation == 2 || orientation == 3) {
            for (int y = 0; y < h; ++y) {
                std::uint8_t* row = bitmap.ScanLine(y);
                for (int a = 0, b = w - 1; a < b; ++a, --b)
                    for (int c = 0; c < 3; ++c)
                        std::swap(row[3 * a + c], row[3 * b + c]);
            }
        }
        if (orientation == 3 || orientation == 4) {
            std::vector<std::uint8_t> tmp(std::size_t(w) * 3);
            for (int a = 0, b = h - 1; a < b; ++a, --b) {
                std::memcpy(tmp.data(), bitmap.ScanLine(a), tmp.size());
                std::memcpy(bitmap.ScanLine(a), bitmap.ScanLine(b), tmp.size());
                std::memcpy(bitmap.ScanLine(b), tmp.data(), tmp.size());
            }
        }
        return;
    }
    // 5 to 8 swap width and height. Destination row dy walks a source column: it starts
    // at source pixel (sx, sy0) and steps one source row up or down per pixel. Done in
    // tiles so both sides stay in cache.
    TBitmap out(h, w);
    const std::uint8_t* src = bitmap.Bits();
    const std::ptrdiff_t stride = bitmap.BytesPerLine();
    const bool fromRight = orientation == 7 || orientation == 8;  // sx = w - 1 - dy, else dy
    const bool fromBottom = orientation == 6 || orientation == 7; // sy = h - 1 - dx, else dx
    const std::ptrdiff_t step = fromBottom ? -stride : stride;
    constexpr int kTile = 64;
    for (int ty = 0; ty < w; ty += kTile)
        for (int tx = 0; tx < h; tx += kTile)
            for (int dy = ty; dy < std::min(w, ty + kTile); ++dy) {
                const int sx = fromRight ? w - 1 - dy : dy;
                const int sy = fromBottom ? h - 1 - tx : tx;
                const std::uint8_t* s = src + std::ptrdiff_t(sy) * stride + 3 * std::ptrdiff_t(sx);
                std::uint8_t* d = out.ScanLine(dy) + 3 * std::ptrdiff_t(tx);
                for (int dx = tx; dx < std::min(h, tx + kTile); ++dx, s += step, d += 3) {
                    d[0] = s[0];
                    d[1] = s[1];
                    d[2] = s[2];
                }
            }
    bitmap = std::move(out);
}

int ExifOrientation(const std::uint8_t* data, std::size_t size)
{
    static const char kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (!data || size < 6 + 8 || std::memcmp(data, kExif, 6) != 0)
        return 0;
    const std::uint8_t* t = data + 6;
    const std::size_t n = size - 6;
    bool little;
    if (t[0] == 'I' && t[1] == 'I')
        little = true;
    else if (t[0] == 'M' && t[1] == 'M')
        little = false;
    else
        return 0;
    // Every offset is checked against n before it is read.
    auto u16 = [&](std::size_t at) -> unsigned { return little ? LeBytes::Load16(t + at) : BeBytes::Load16(t + at); };
    auto u32 = [&](std::size_t at) -> std::uint32_t { return little ? LeBytes::Load32(t + at) : BeBytes::Load32(t + at); };
    if (u16(2) != 42)
        return 0;
    const std::uint32_t ifd = u32(4);
    if (ifd > n || n - ifd < 2)
        return 0;
    const unsigned count = u16(ifd);
    for (unsigned i = 0; i < count; ++i) {
        const std::size_t entry = std::size_t(ifd) + 2 + std::size_t(i) * 12;
        if (entry + 12 > n)
            return 0;
        if (u16(entry) != 0x0112)
            continue;
        const unsigned type = u16(entry + 2);
        unsigned value = 0;
        if (type == 3) // SHORT, stored in the first two bytes of the value field
            value = u16(entry + 8);
        else if (type == 4) // LONG, as some writers do
            value = u32(entry + 8);
        return value >= 1 && value <= 8 ? int(value) : 0;
    }
    return 0;
}

