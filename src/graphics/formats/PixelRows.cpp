#include "graphics/formats/PixelRows.h"
#include "graphics/formats/ReaderSupport.h"
#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// v / max to 0..255, rounded to nearest.
inline std::uint8_t Scale(std::uint32_t v, std::uint32_t max)
{
    return WidenToByte(std::min(v, max), max);
}

template <typename Sample>
void StoreRow(const Sample* s, std::uint8_t* d, int width, int channels, std::uint32_t max, bool premultiplied)
{
    if (channels == 3) {
        for (int x = 0; x < width; ++x, s += 3, d += 3) {
            d[0] = Scale(s[2], max);
            d[1] = Scale(s[1], max);
            d[2] = Scale(s[0], max);
        }
        return;
    }
    for (int x = 0; x < width; ++x, s += 4, d += 3) {
        const std::uint32_t a = std::min<std::uint32_t>(s[3], max);
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t v = std::min<std::uint32_t>(s[2 - c], max);
            // Over white at the file's own precision, then rounded once to 8 bits.
            const std::uint32_t over = premultiplied ? std::min(max, v + (max - a))
                                                     : std::uint32_t((std::uint64_t(v) * a + std::uint64_t(max) * (max - a) + max / 2) / max);
            d[c] = Scale(over, max);
        }
    }
}

} // namespace

RgbRunStore::RgbRunStore(int channels, int bits, bool premultiplied)
    : channels_(channels), bits_(bits), max_((1u << std::clamp(bits, 1, 16)) - 1), premultiplied_(premultiplied)
{
    // Deep opaque samples go through a table of the rounded 8-bit values, one division
    // per possible value instead of one per sample.
    if (bits > 8 && channels == 3) {
        table_.resize(65536);
        for (std::uint32_t v = 0; v < 65536; ++v)
            table_[v] = Scale(v, max_);
    }
}

void RgbRunStore::Store(const std::uint8_t* s, std::uint8_t* d, int count) const
{
    if (bits_ <= 8) {
        if (channels_ == 3 && max_ == 255) {
            // The common case, a plain reordering the compiler turns into vector code.
            for (int x = 0; x < count; ++x, s += 3, d += 3) {
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
            }
        } else if (channels_ == 4 && !premultiplied_ && max_ == 255) {
            for (int x = 0; x < count; ++x, s += 4, d += 3) {
                d[0] = OverWhite(s[2], s[3]);
                d[1] = OverWhite(s[1], s[3]);
                d[2] = OverWhite(s[0], s[3]);
            }
        } else {
            StoreRow(s, d, count, channels_, max_, premultiplied_);
        }
        return;
    }
    // Rows of 16-bit words need not be aligned in the library's buffer.
    thread_local std::vector<std::uint16_t> words;
    words.resize(std::size_t(count) * std::size_t(channels_));
    std::memcpy(words.data(), s, words.size() * 2);
    if (channels_ == 3 && !table_.empty()) {
        const std::uint16_t* w = words.data();
        for (int x = 0; x < count; ++x, w += 3, d += 3) {
            d[0] = table_[w[2]];
            d[1] = table_[w[1]];
            d[2] = table_[w[0]];
        }
    } else {
        StoreRow(words.data(), d, count, channels_, max_, premultiplied_);
    }
}

namespace {

// Rows [first, last) of the picture.
void StoreBand(const RgbRows& rows, TBitmap& bitmap, const RgbRunStore& store, int first, int last)
{
    for (int y = first; y < last; ++y)
        store.Store(rows.data + std::size_t(y) * rows.stride, bitmap.ScanLine(y), rows.width);
}

// Fewer pixels than this are stored on the calling thread.
constexpr std::int64_t kThreadedPixels = std::int64_t(1) << 20;

} // namespace

void StoreRgbRows(const RgbRows& rows, TBitmap& bitmap)
{
    const RgbRunStore store(rows.channels, rows.bits, rows.premultiplied);
    const std::int64_t pixels = std::int64_t(rows.width) * rows.height;
    const int threads = pixels < kThreadedPixels ? 1 : int(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
    if (threads == 1) {
        StoreBand(rows, bitmap, store, 0, rows.height);
        return;
    }
    // Bands of rows, which do not overlap.
    std::vector<std::thread> workers;
    const int band = (rows.height + threads - 1) / threads;
    for (int first = band; first < rows.height; first += band)
        workers.emplace_back([&, first] { StoreBand(rows, bitmap, store, first, std::min(rows.height, first + band)); });
    StoreBand(rows, bitmap, store, 0, std::min(rows.height, band));
    for (std::thread& t : workers)
        t.join();
}
