#pragma once
// What the readers accept of files that stray from their format the way common writers'
// files do. Each rule is written once here and applied alike by every reader where the
// deviation can occur; what mainstream decoders refuse stays refused.
//
// - A run past the end of its row is clipped to the row (RunInRow), never written outside.
// - Pixel data cut short is refused with the reader's truncation text (EveryRowOrTruncated),
//   as ImageMagick and Pillow refuse it, for BMP, PCX, TGA, PSD and PNG; a file missing only
//   what follows its last row (an end code or chunk, a checksum, a trailer) opens. GIF keeps
//   showing the rows read whole, the rest white, with the cut told (EndOfRows), as JPEG and
//   TIFF do through their libraries.
// - A palette holds the entries its header counts, at most what the pixel depth indexes
//   (PaletteTable): entries the file does not store are black, stored entries beyond the
//   count are ignored, and an index beyond the table gives black (PaletteEntry).
// - Bytes after the picture's data, and a missing end code once every row is complete, are
//   ignored.
// - Header fields writers leave at zero or wrong (data size, resolution, colours used, file
//   size) are not followed where the rest of the header gives the answer.
#include <QColor>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// How many of `count` pixels starting at column x (x >= 0) fall inside a row of `width`.
inline std::int64_t RunInRow(std::int64_t x, std::int64_t count, std::int64_t width)
{
    return x >= width ? 0 : std::min(count, width - x);
}

// Called by a reader once its data ended after `read` whole rows of `declared`: nothing when
// every row was read, the partial-picture note otherwise, and the reader's own truncation
// failure when none was.
void EndOfRows(std::int64_t read, std::int64_t declared, void (*noRow)());

// Called by a reader once it knows it holds `read` whole rows of `declared`: nothing when
// every row is there, the reader's own truncation failure otherwise.
void EveryRowOrTruncated(std::int64_t read, std::int64_t declared, void (*truncated)());

// A palette of `counted` entries (already limited to what the depth indexes), of which the
// file stores `stored`: entry(i) gives stored entry i, the others are black.
template <class Entry>
std::vector<QRgb> PaletteTable(std::size_t counted, std::size_t stored, Entry&& entry)
{
    std::vector<QRgb> table(counted, qRgb(0, 0, 0));
    for (std::size_t i = 0; i < std::min(counted, stored); ++i)
        table[i] = entry(i);
    return table;
}

// The colour of an index, black beyond the table.
inline QRgb PaletteEntry(const std::vector<QRgb>& table, std::size_t index)
{
    return index < table.size() ? table[index] : qRgb(0, 0, 0);
}
