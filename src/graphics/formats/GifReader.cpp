// GIF, first frame only, read by our own code. The frame is placed on the logical screen
// and clipped to it; what the frame does not cover and its transparent colour stay white
// (Qt's reader fills the uncovered part with the background colour instead).
#include "graphics/Bitmap.h"
#include "graphics/Exceptions.h"
#include "graphics/Limits.h"
#include "graphics/formats/ReaderSupport.h"
#include "graphics/formats/ReaderTolerance.h"
#include "graphics/formats/Readers.h"
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {
[[noreturn]] void Fail(const QString& detail)
{
    throw EInvalidGraphic(QStringLiteral("Image GIF incorrecte : %1").arg(detail));
}

constexpr int kMaxCodes = 4096;

// Receives the frame's colour indices in stream order and puts them where they belong.
class FrameSink {
public:
    FrameSink(TBitmap& canvas, const std::vector<QRgb>& palette, int left, int top, int width, int height,
              bool interlaced, int transparent)
        : canvas_(canvas), palette_(palette), left_(left), top_(top), width_(width), height_(height),
          interlaced_(interlaced), transparent_(transparent)
    {
        // Rows beyond the screen are decoded but never drawn; once past them in a plain
        // frame there is nothing more to do.
        visibleRows_ = std::clamp(canvas.Height() - top, 0, height);
        if (height_ > 0)
            StartRow();
    }
    bool Done() const { return done_; }
    // Frame rows written whole so far, and the frame's rows.
    int RowsDone() const { return rowsDone_; }
    int Rows() const { return height_; }
    // A run of indices in stream order. Parts that fall outside the screen are only
    // counted, so a frame far larger than the screen costs no more than its data.
    void Put(const std::uint8_t* s, std::size_t len)
    {
        const int canvasW = canvas_.Width();
        while (len > 0 && !done_) {
            const int k = int(std::min<std::size_t>(len, std::size_t(width_ - x_)));
            if (rowPtr_) {
                const int lo = std::max(x_, -left_), hi = std::min(x_ + k, canvasW - left_);
                for (int x = lo; x < hi; ++x) {
                    const int index = s[x - x_];
                    if (index == transparent_)
                        continue;
                    // An index beyond the colour table is black, as browsers show it.
                    const QRgb c = PaletteEntry(palette_, std::size_t(index));
                    std::uint8_t* d = rowPtr_ + 3 * (left_ + x);
                    d[0] = std::uint8_t(qBlue(c));
                    d[1] = std::uint8_t(qGreen(c));
                    d[2] = std::uint8_t(qRed(c));
                }
            }
            x_ += k;
            s += k;
            len -= std::size_t(k);
            if (x_ == width_) {
                x_ = 0;
                NextRow();
            }
        }
    }

private:
    void StartRow()
    {
        const int cy = top_ + row_;
        rowPtr_ = row_ < visibleRows_ && cy >= 0 && cy < canvas_.Height() ? canvas_.ScanLine(cy) : nullptr;
    }
    void NextRow()
    {
        static const int kStart[4] = {0, 4, 2, 1};
        static const int kStep[4] = {8, 8, 4, 2};
        ++rowsDone_;
        if (!interlaced_) {
            ++row_;
            if (row_ >= visibleRows_) {
                done_ = true;
                return;
            }
        } else {
            row_ += kStep[pass_];
            while (row_ >= height_) {
                if (++pass_ == 4) {
                    done_ = true;
                    return;
                }
                row_ = kStart[pass_];
            }
        }
        StartRow();
    }

    TBitmap& canvas_;
    const std::vector<QRgb>& palette_;
    int left_, top_, width_, height_;
    bool interlaced_;
    int transparent_;
    int visibleRows_ = 0;
    int x_ = 0, row_ = 0, pass_ = 0, rowsDone_ = 0;
    bool done_ = false;
    std::uint8_t* rowPtr_ = nullptr;
};

// GIF's variable-length LZW. Data that ends early or holds an impossible code ends the
// frame: what was decoded so far stays and the reader says the picture is incomplete.
void DecodeLzw(const std::vector<std::uint8_t>& data, int minCodeSize, FrameSink& sink)
{
    std::vector<std::uint16_t> prefix(kMaxCodes), length(kMaxCodes);
    std::vector<std::uint8_t> suffix(kMaxCodes), first(kMaxCodes);
    std::vector<std::uint8_t> out(kMaxCodes + 1);
    const int clear = 1 << minCodeSize, eoi = clear + 1;
    for (int i = 0; i < clear; ++i) {
        suffix[std::size_t(i)] = first[std::size_t(i)] = std::uint8_t(i);
        length[std::size_t(i)] = 1;
    }
    int codeSize = minCodeSize + 1, next = clear + 2, prev = -1;
    std::uint32_t bits = 0;
    int bitCount = 0;
    std::size_t pos = 0;
    while (!sink.Done()) {
        while (bitCount < codeSize && pos < data.size()) {
            bits |= std::uint32_t(data[pos++]) << bitCount;
            bitCount += 8;
        }
        if (bitCount < codeSize)
            return;
        const int code = int(bits & ((1u << codeSize) - 1));
        bits >>= codeSize;
        bitCount -= codeSize;
        if (code == clear) {
            codeSize = minCodeSize + 1;
            next = clear + 2;
            prev = -1;
            continue;
        }
        if (code == eoi)
            return;
        if (prev < 0) {
            if (code >= clear)
                return;
            out[0] = std::uint8_t(code);
            sink.Put(out.data(), 1);
            prev = code;
            continue;
        }
        // The string of a known code, or (the code being defined) the previous string
        // followed by its own first byte.
        std::size_t len;
        int cur;
        if (code < next) {
            len = length[std::size_t(code)];
            cur = code;
        } else if (code == next && next < kMaxCodes) {
            len = std::size_t(length[std::size_t(prev)]) + 1;
            out[len - 1] = first[std::size_t(prev)];
            cur = prev;
        } else {
            return;
        }
        for (std::size_t i = std::size_t(length[std::size_t(cur)]); i-- > 0;) {
            out[i] = suffix[std::size_t(cur)];
            cur = prefix[std::size_t(cur)];
        }
        if (next < kMaxCodes) {
            prefix[std::size_t(next)] = std::uint16_t(prev);
            suffix[std::size_t(next)] = out[0];
            first[std::size_t(next)] = first[std::size_t(prev)];
            length[std::size_t(next)] = std::uint16_t(length[std::size_t(prev)] + 1);
            ++next;
            if (next == (1 << codeSize) && codeSize < 12)
                ++codeSize;
        }
        sink.Put(out.data(), len);
        prev = code;
    }
}

// Plausibility before allocation. An LZW code gives at most 4096 pixels and takes at least
// 2 bits, so the frame's data gives at most 16384 pixels a byte (plus one string). The
// screen may be larger than the frame (the rest stays white), but a screen beyond the
// canvas every reader grants unchecked must also be one the data could fill.
void CheckDataCanFill(int screenW, int screenH, int frameW, int frameH, std::size_t dataBytes)
{
    constexpr std::uint64_t kPixelsPerByte = 16384;
    const std::uint64_t most = std::uint64_t(dataBytes) * kPixelsPerByte + kMaxCodes;
    const std::uint64_t frame = CheckedSize(frameW, frameH), screen = CheckedSize(screenW, screenH);
    // A frame is only decoded as far as the screen shows it.
    const std::uint64_t shown = std::min(frame, screen);
    if (shown > most)
        Fail(DataCannotFillText(dataBytes, frameW, frameH));
    if (screen > kUncheckedCanvasPixels && screen > most)
        Fail(DataCannotFillText(dataBytes, screenW, screenH));
}

class GifDecoder {
public:
    explicit GifDecoder(const QByteArray& data)
        : p_(reinterpret_cast<const std::uint8_t*>(data.constData())), n_(std::size_t(data.size())) {}
    std::unique_ptr<TGraphic> Decode();

private:
    // Offsets are checked by the caller before each field is read.
    unsigned U16(std::size_t at) const { return LeBytes::Load16(p_ + at); }
    std::vector<QRgb> ReadTable(std::size_t& pos, int entries)
    {
        if (pos + 3 * std::size_t(entries) > n_)
            Fail(QStringLiteral("table de couleurs tronquée"));
        const std::uint8_t* e = p_ + pos;
        pos += 3 * std::size_t(entries);
        return PaletteTable(std::size_t(entries), std::size_t(entries), [e](std::size_t i) { return qRgb(e[3 * i], e[3 * i + 1], e[3 * i + 2]); });
    }
    // Skips a chain of sub-blocks; false when the file ends inside it.
    bool SkipSubBlocks(std::size_t& pos) const
    {
        while (pos < n_) {
            const std::size_t len = p_[pos++];
            if (len == 0)
                return true;
            pos += len;
        }
        return false;
    }

    const std::uint8_t* p_;
    std::size_t n_;
};

std::unique_ptr<TGraphic> GifDecoder::Decode()
{
    if (n_ < 13 || std::memcmp(p_, "GIF", 3) != 0)
        Fail(QStringLiteral("ce n'est pas un fichier GIF"));
    if (std::memcmp(p_ + 3, "87a", 3) != 0 && std::memcmp(p_ + 3, "89a", 3) != 0)
        Fail(QStringLiteral("version inconnue"));
    const int screenW = int(U16(6)), screenH = int(U16(8));
    const std::uint8_t flags = p_[10];
    if (screenW == 0 || screenH == 0)
        Fail(QStringLiteral("dimensions nulles (%1 x %2)").arg(screenW).arg(screenH));
    CheckPictureSize(screenW, screenH);
    std::size_t pos = 13;
    std::vector<QRgb> global;
    if (flags & 0x80)
        global = ReadTable(pos, 2 << (flags & 7));

    int transparent = -1;
    for (;;) {
        if (pos >= n_)
            Fail(QStringLiteral("le fichier ne contient aucune image"));
        const std::uint8_t introducer = p_[pos++];
        if (introducer == 0x3B)
            Fail(QStringLiteral("le fichier ne contient aucune image"));
        if (introducer == 0x00)
            continue; // stray padding some writers leave between blocks
        if (introducer == 0x21) {
            if (pos >= n_)
                Fail(QStringLiteral("extension tronquée"));
            const std::uint8_t label = p_[pos++];
            // Only the control block just before the image counts.
            if (label == 0xF9 && pos + 5 <= n_ && p_[pos] >= 4)
                transparent = (p_[pos + 1] & 1) ? int(p_[pos + 4]) : -1;
            if (!SkipSubBlocks(pos))
                Fail(QStringLiteral("extension tronquée"));
            continue;
        }
        if (introducer != 0x2C)
            Fail(QStringLiteral("bloc inconnu (0x%1)").arg(introducer, 2, 16, QLatin1Char('0')));

        if (pos + 9 > n_)
            Fail(QStringLiteral("descripteur d'image tronqué"));
        const int left = int(U16(pos)), top = int(U16(pos + 2));
        const int frameW = int(U16(pos + 4)), frameH = int(U16(pos + 6));
        const std::uint8_t imageFlags = p_[pos + 8];
        pos += 9;
        std::vector<QRgb> local;
        if (imageFlags & 0x80)
            local = ReadTable(pos, 2 << (imageFlags & 7));
        if (pos >= n_)
            Fail(QStringLiteral("données d'image absentes"));
        const int minCodeSize = p_[pos++];
        if (minCodeSize < 1 || minCodeSize > 11)
            Fail(QStringLiteral("taille de code LZW incorrecte (%1)").arg(minCodeSize));
        std::vector<std::uint8_t> data;
        while (pos < n_) {
            const std::size_t len = p_[pos++];
            if (len == 0)
                break;
            const std::size_t take = std::min(len, n_ - pos);
            data.insert(data.end(), p_ + pos, p_ + pos + take);
            pos += take;
        }

        std::vector<QRgb> palette = !local.empty() ? std::move(local) : std::move(global);
        if (palette.empty()) {
            // No colour table at all: the indices are grey levels.
            palette.resize(256);
            for (int i = 0; i < 256; ++i)
                palette[std::size_t(i)] = qRgb(i, i, i);
        }
        CheckDataCanFill(screenW, screenH, frameW, frameH, data.size());
        auto canvas = std::make_unique<TBitmap>(screenW, screenH);
        if (frameW > 0 && frameH > 0) {
            FrameSink sink(*canvas, palette, left, top, frameW, frameH, (imageFlags & 0x40) != 0, transparent);
            DecodeLzw(data, minCodeSize, sink);
            if (!sink.Done())
                EndOfRows(sink.RowsDone(), sink.Rows(), [] { Fail(QStringLiteral("fichier tronqué : aucune ligne de l'image n'a pu être lue")); });
        }
        return canvas;
    }
}
} // namespace

std::unique_ptr<TGraphic> ReadGif(const QByteArray& data)
{
    GifDecoder decoder(data);
    return decoder.Decode();
}
