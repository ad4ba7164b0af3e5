#pragma once
// The run-length codes of device-independent bitmaps (BI_RLE8, BI_RLE4, and the OS/2 RLE24),
// shared by the BMP reader and the bitmaps that metafiles carry.
#include "graphics/formats/ReaderSupport.h"
#include "graphics/formats/ReaderTolerance.h"
#include <QString>
#include <algorithm>
#include <cstdint>

enum class DibRle { Rle8, Rle4, Rle24 };

// How a damaged stream is handled.
struct DibRleRules {
    // Given (the BMP reader): a run past the stored row's 4-byte width or a move out of the
    // picture calls it with a French detail, and a code cut by the end of the data ends
    // decoding, the rows before it being told as read. A run past the picture's width but within the stored row is clipped:
    // ImageMagick pads every row's runs to that width and every mainstream decoder shows it.
    // Null (the metafile bitmaps): pixels outside the picture are dropped, decoding ends
    // at its last row, and a cut code reads its missing bytes as 0.
    void (*fail)(const QString& detail) = nullptr;
};

// How a stream ended: the rows it completed (all of them once its end-of-bitmap code came
// or its last row was filled).
struct DibRleEnd {
    std::int64_t rowsDone = 0;
};

// Where decoding stands between two codes: the next code's offset and the pixel it reaches.
struct DibRleCursor {
    std::size_t i = 0;
    std::int64_t x = 0, y = 0;
};

// Decodes `bits` from `from`, calling index(x, row, value) for each pixel of an RLE8/RLE4
// stream and rgb(x, row, bgr) for each pixel of an RLE24 one; row 0 is the first row stored.
// Pixels the codes skip are never visited. Before each code, at(cursor) is asked whether to
// go on: false ends decoding there (the rows before the cursor's told as done). Codes only
// move forward, so a row's pixels are all given by the codes from the first cursor that
// reaches the row to the first that passes it.
template <class Index, class Rgb, class At>
DibRleEnd DecodeDibRleFrom(const LeBytes& bits, DibRle kind, std::int64_t width, std::int64_t rows,
                  const DibRleRules& rules, DibRleCursor from, Index&& index, Rgb&& rgb, At&& at)
{
    enum : std::uint32_t { kEndOfLine = 0, kEndOfBitmap = 1, kDelta = 2 }; // escape codes after a 0 count
    const bool strict = rules.fail != nullptr;
    const std::size_t end = bits.size();
    std::size_t i = from.i;
    std::int64_t x = from.x, y = from.y;
    // How many of the next `count` pixels fall inside the picture.
    auto visible = [&](std::int64_t count) -> std::int64_t { return y < rows ? RunInRow(x, count, width) : 0; };
    // Data that ends without its end-of-bitmap code is whole once its last row is full.
    auto ended = [&]() { return DibRleEnd{y >= rows || (y == rows - 1 && x >= width) ? rows : y}; };
    // The row width a writer may fill with padding pixels: 4 bytes of uncompressed pixels.
    const std::int64_t paddedWidth = kind == DibRle::Rle8 ? (width + 3) / 4 * 4
                                   : kind == DibRle::Rle4 ? (width + 7) / 8 * 8
                                                          : (3 * width + 3) / 4 * 4 / 3;
    auto checkRun = [&](std::int64_t count) {
        if (strict && (y >= rows || x + count > paddedWidth))
            rules.fail(QStringLiteral("séquence RLE au-delà de la fin de ligne"));
    };
    while (i + 2 <= end && (strict || y < rows)) {
        if (!at(DibRleCursor{i, x, y}))
            return DibRleEnd{y};
        const std::uint32_t n = bits.u8(i), c = bits.u8(i + 1);
        i += 2;
        if (n > 0) {
            checkRun(n);
            const std::int64_t shown = visible(n);
            if (kind == DibRle::Rle24) {
                // The run's colour is three bytes: the count's partner and the next two.
                if (strict && !bits.has(i, 2))
                    return ended();
                const std::uint8_t bgr[3] = {std::uint8_t(c), bits.u8(i), bits.u8(i + 1)};
                i += 2;
                for (std::int64_t k = 0; k < shown; ++k)
                    rgb(x + k, y, bgr);
            } else if (kind == DibRle::Rle8) {
                for (std::int64_t k = 0; k < shown; ++k)
                    index(x + k, y, c);
            } else {
                for (std::int64_t k = 0; k < shown; ++k)
                    index(x + k, y, k % 2 == 0 ? c >> 4 : c & 15);
            }
            x += n;
            continue;
        }
        switch (c) {
        case kEndOfLine:
            x = 0;
            ++y;
            break;
        case kEndOfBitmap:
            return DibRleEnd{rows};
        case kDelta:
            if (strict && !bits.has(i, 2))
                return ended();
            x += bits.u8(i);
            y += bits.u8(i + 1);
            i += 2;
            if (strict && (x > width || y > rows))
                rules.fail(QStringLiteral("déplacement RLE hors de l'image"));
            break;
        default: { // absolute run of c pixels, padded to a 16-bit boundary
            const std::size_t bytes = kind == DibRle::Rle8 ? c : kind == DibRle::Rle4 ? (c + 1) / 2 : 3 * std::size_t(c);
            if (strict && !bits.has(i, bytes))
                return ended();
            checkRun(c);
            const std::int64_t shown = visible(c);
            // Bytes past the end of a cut run read as 0 (only without a failure).
            const unsigned char* run = bits.ptr(i, bytes);
            auto byteAt = [&](std::size_t o) -> std::uint32_t { return run ? run[o] : bits.u8(i + o); };
            for (std::int64_t k = 0; k < shown; ++k) {
                if (kind == DibRle::Rle8) {
                    index(x + k, y, byteAt(std::size_t(k)));
                } else if (kind == DibRle::Rle4) {
                    const std::uint32_t b = byteAt(std::size_t(k) / 2);
                    index(x + k, y, k % 2 == 0 ? b >> 4 : b & 15);
                } else {
                    const std::size_t o = 3 * std::size_t(k);
                    const std::uint8_t bgr[3] = {std::uint8_t(byteAt(o)), std::uint8_t(byteAt(o + 1)), std::uint8_t(byteAt(o + 2))};
                    rgb(x + k, y, bgr);
                }
            }
            x += c;
            i += (bytes + 1) & ~std::size_t(1);
            break;
        }
        }
    }
    return ended();
}

// The whole stream, from its start.
template <class Index, class Rgb>
DibRleEnd DecodeDibRle(const LeBytes& bits, DibRle kind, std::int64_t width, std::int64_t rows,
                  const DibRleRules& rules, Index&& index, Rgb&& rgb)
{
    return DecodeDibRleFrom(bits, kind, width, rows, rules, DibRleCursor{}, index, rgb, [](const DibRleCursor&) { return true; });
}
