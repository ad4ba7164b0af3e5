// TIFF through libtiff directly, first page only. Most layouts go through libtiff's
// RGBA interface (every compression it has, YCbCr, CMYK, LogLuv, palettes); the ones it
// refuses (12-bit or floating-point samples, half floats included, grey with alpha below 8 bits) and CIELab
// (libtiff's conversion is off by up to a fifth of the range) are unpacked here. The
// orientation tag is applied here, including the transposing values libtiff ignores,
// and an embedded ICC profile (RGB, grey, or CMYK for 8/16-bit CMYK read here) is
// converted to sRGB.
#include "graphics/Bitmap.h"
#include "graphics/Exceptions.h"
#include "graphics/Limits.h"
#include "graphics/PartialPicture.h"
#include "graphics/color/ColorManagement.h"
#include "graphics/formats/ReaderSupport.h"
#include "graphics/formats/Readers.h"
#include "graphics/formats/RowSource.h"
#include <QFile>
#include <limits>
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <vector>
#include <tiffio.h>

namespace {
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr tmsize_t kMaxLibraryAlloc = tmsize_t(256) << 20;
constexpr std::uint64_t kMaxBandBytes = std::uint64_t(256) << 20;
#else
// One strip or tile buffer inside libtiff, and one band of our own: enough for the
// largest picture the program takes stored as a single strip.
constexpr tmsize_t kMaxLibraryAlloc = tmsize_t(2) << 30;
constexpr std::uint64_t kMaxBandBytes = std::uint64_t(2) << 30;
#endif
constexpr int kMaxSamples = 16;

[[noreturn]] void Fail(const QString& detail)
{
    throw EInvalidGraphic(QStringLiteral("Image TIFF incorrecte : %1").arg(detail));
}

// The file, read from memory.
struct MemFile {
    const std::uint8_t* data;
    toff_t size;
    toff_t pos;
};

tmsize_t ReadProc(thandle_t h, void* buf, tmsize_t n)
{
    auto* f = static_cast<MemFile*>(h);
    if (n <= 0 || f->pos >= f->size)
        return 0;
    const toff_t count = std::min<toff_t>(toff_t(n), f->size - f->pos);
    std::memcpy(buf, f->data + f->pos, std::size_t(count));
    f->pos += count;
    return tmsize_t(count);
}
tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return 0; }
toff_t SeekProc(thandle_t h, toff_t off, int whence)
{
    auto* f = static_cast<MemFile*>(h);
    toff_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->size : 0;
    if (off > ~toff_t(0) - base)
        return toff_t(-1);
    f->pos = base + off;
    return f->pos;
}
int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) { return static_cast<MemFile*>(h)->size; }
int MapProc(thandle_t h, void** base, toff_t* size)
{
    auto* f = static_cast<MemFile*>(h);
    *base = const_cast<std::uint8_t*>(f->data);
    *size = f->size;
    return 1;
}
void UnmapProc(thandle_t, void*, toff_t) {}

// libtiff reports through these instead of printing; a decoding pass looks at the count.
struct Diagnostics {
    int errors = 0;
};
int OnError(TIFF*, void* user, const char*, const char*, va_list)
{
    ++static_cast<Diagnostics*>(user)->errors;
    return 1;
}
int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

struct Info {
    std::uint32_t width = 0, height = 0;
    std::uint16_t bps = 1, spp = 1, format = SAMPLEFORMAT_UINT, photometric = PHOTOMETRIC_MINISBLACK;
    std::uint16_t planar = PLANARCONFIG_CONTIG, orientation = ORIENTATION_TOPLEFT;
    bool tiled = false;
    std::uint32_t tileW = 0, tileH = 0, rowsPerStrip = 0;
    int extraType = -1; // EXTRASAMPLE_* of the first extra sample, -1 for none
};

// Told how many rows from the top hold their final bytes, band after band.
using RowsDone = std::function<void(int)>;

// Rows decoded together: whole strips or rows of tiles, at least 64 rows where possible.
std::uint32_t BandRows(const Info& in)
{
    std::uint32_t unit = in.tiled ? in.tileH : in.rowsPerStrip;
    if (unit == 0 || unit > in.height)
        unit = in.height;
    const std::uint32_t band = unit * std::max<std::uint32_t>(1, 64 / unit);
    return std::min(band, in.height);
}

// Bands of rows through libtiff's RGBA interface, in stored order (the orientation is
// applied afterwards).
class RgbaBands {
public:
    RgbaBands(TIFF* tif, const Info& in, Diagnostics& diag) : in_(in), diag_(diag), band_(BandRows(in))
    {
        char emsg[1024] = "";
        if (!TIFFRGBAImageBegin(&img_, tif, 0, emsg))
            Fail(QStringLiteral("organisation des données non prise en charge"));
        begun_ = true;
        img_.req_orientation = ORIENTATION_TOPLEFT;
        img_.orientation = ORIENTATION_TOPLEFT;
        if (std::uint64_t(in.width) * band_ * 4 > kMaxBandBytes)
            Fail(QStringLiteral("bandes de données trop grandes"));
        raster_.resize(std::size_t(in.width) * band_);
    }
    ~RgbaBands()
    {
        if (begun_)
            TIFFRGBAImageEnd(&img_);
    }
    RgbaBands(const RgbaBands&) = delete;
    RgbaBands& operator=(const RgbaBands&) = delete;

    std::uint32_t Band() const { return band_; }
    // Decodes the band that starts at row; false, with the cut noted, when it is damaged.
    bool Decode(std::uint32_t row)
    {
        const std::uint32_t rows = std::min(band_, in_.height - row);
        img_.row_offset = int(row);
        img_.col_offset = 0;
        const int before = diag_.errors;
        std::fill(raster_.begin(), raster_.end(), 0xFFFFFFFFu);
        const bool ok = TIFFRGBAImageGet(&img_, raster_.data(), in_.width, rows) && diag_.errors == before;
        // A damaged strip ends the picture where its band begins: what came before stays,
        // the rest is white, and the user is told.
        if (!ok && row == 0)
            Fail(QStringLiteral("données d'image endommagées"));
        if (!ok)
            NotePartialPicture(int(row), int(in_.height));
        return ok;
    }
    // Row r of the decoded band as blue, green, red.
    void Store(std::uint32_t r, std::uint8_t* d) const
    {
        const std::uint32_t* s = raster_.data() + std::size_t(r) * in_.width;
        for (std::uint32_t x = 0; x < in_.width; ++x) {
            // Premultiplied: over white is colour plus the missing coverage.
            const std::uint32_t p = s[x];
            const int a = int(TIFFGetA(p));
            d[3 * x] = std::uint8_t(std::min(255, int(TIFFGetB(p)) + 255 - a));
            d[3 * x + 1] = std::uint8_t(std::min(255, int(TIFFGetG(p)) + 255 - a));
            d[3 * x + 2] = std::uint8_t(std::min(255, int(TIFFGetR(p)) + 255 - a));
        }
    }

private:
    const Info& in_;
    Diagnostics& diag_;
    TIFFRGBAImage img_{};
    bool begun_ = false;
    std::uint32_t band_;
    std::vector<std::uint32_t> raster_;
};

void ReadWithRgbaInterface(TIFF* tif, const Info& in, Diagnostics& diag, TBitmap& out, const RowsDone& done)
{
    RgbaBands bands(tif, in, diag);
    for (std::uint32_t row = 0; row < in.height; row += bands.Band()) {
        if (!bands.Decode(row))
            break;
        const std::uint32_t rows = std::min(bands.Band(), in.height - row);
        for (std::uint32_t r = 0; r < rows; ++r)
            bands.Store(r, out.ScanLine(int(row + r)));
        done(int(row + rows));
    }
}

// IEEE 754 binary16, as GIMP and OpenEXR-minded tools write it.
double HalfToDouble(std::uint16_t h)
{
    const int exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
    const double sign = h & 0x8000 ? -1.0 : 1.0;
    if (exponent == 0)
        return sign * std::ldexp(mantissa, -24);
    if (exponent == 31)
        return mantissa ? 0.0 : sign * 65504.0; // NaN as black, infinity as the largest half
    return sign * std::ldexp(mantissa + 1024, exponent - 25);
}

// Grey or RGB samples of any integer depth up to 16 bits, 32-bit integers, or 16/32/64-bit
// floating point, with an optional alpha sample.
class RawReader {
public:
    RawReader(TIFF* tif, const Info& in, Diagnostics& diag, color::SharedTransform cmyk = nullptr)
        : tif_(tif), in_(in), diag_(diag), cmyk_(std::move(cmyk))
    {
    }

    // CMYK of 8 or 16 bits (0 = no ink) goes through here when it has a CMYK profile.
    static bool TakesCmyk(TIFF* tif, const Info& in)
    {
        std::uint16_t inks = INKSET_CMYK;
        TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inks);
        return in.photometric == PHOTOMETRIC_SEPARATED && inks == INKSET_CMYK && in.spp >= 4 &&
               in.format == SAMPLEFORMAT_UINT && (in.bps == 8 || in.bps == 16);
    }

    // Lab goes through here even where libtiff's RGBA interface would take it.
    static bool Prefers(const Info& in)
    {
        return (in.photometric == PHOTOMETRIC_CIELAB || in.photometric == PHOTOMETRIC_ICCLAB || UnspecifiedAlpha(in) ||
                GreyStraightAlpha(in)) && Handles(in);
    }

    // libtiff's RGBA interface gives grey with straight alpha unpremultiplied (RGB it
    // premultiplies), so those go through here (Pillow's LA).
    static bool GreyStraightAlpha(const Info& in)
    {
        return in.extraType == EXTRASAMPLE_UNASSALPHA && in.spp == 2 &&
               (in.photometric == PHOTOMETRIC_MINISBLACK || in.photometric == PHOTOMETRIC_MINISWHITE);
    }

    // An extra sample typed "unspecified" after grey or RGB (GraphicsMagick's alpha): libtiff
    // takes it for premultiplied alpha; ImageMagick, GraphicsMagick and GIMP for straight
    // alpha, and so do we.
    static bool UnspecifiedAlpha(const Info& in)
    {
        return in.extraType == EXTRASAMPLE_UNSPECIFIED && in.spp == ColourSamples(in.photometric) + 1 &&
               (in.photometric == PHOTOMETRIC_RGB || in.photometric == PHOTOMETRIC_MINISBLACK);
    }

    static bool Handles(const Info& in)
    {
        const bool lab = in.photometric == PHOTOMETRIC_CIELAB || in.photometric == PHOTOMETRIC_ICCLAB;
        if (lab)
            return in.format == SAMPLEFORMAT_UINT && (in.bps == 8 || in.bps == 16) && in.spp >= 3;
        const bool intOk = in.format == SAMPLEFORMAT_UINT && ((in.bps >= 1 && in.bps <= 16) || in.bps == 32);
        const bool floatOk = in.format == SAMPLEFORMAT_IEEEFP && (in.bps == 16 || in.bps == 32 || in.bps == 64);
        if (!intOk && !floatOk)
            return false;
        const int colours = ColourSamples(in.photometric);
        return colours > 0 && in.spp >= colours;
    }

    // Reads every row into out; done follows each band stored (the colour pass, not a
    // first look at floating-point data).
    void Read(TBitmap& out, const RowsDone& done = [](int) {})
    {
        colours_ = cmyk_ ? 4 : ColourSamples(in_.photometric);
        std::uint16_t extraCount = 0;
        std::uint16_t* extraTypes = nullptr;
        if (in_.spp > colours_ && TIFFGetField(tif_, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) && extraCount > 0 &&
            (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA || UnspecifiedAlpha(in_))) {
            alpha_ = colours_;
            associated_ = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
        }
        separate_ = in_.planar == PLANARCONFIG_SEPARATE && in_.spp > 1;
        planes_ = separate_ ? in_.spp : 1;
        perPlane_ = separate_ ? 1 : in_.spp;
        rowBytes_ = (std::uint64_t(in_.width) * perPlane_ * in_.bps + 7) / 8;
        band_ = BandRows(in_);
        if (rowBytes_ * band_ * planes_ > kMaxBandBytes)
            Fail(QStringLiteral("bandes de données trop grandes"));
        planeData_.assign(planes_, std::vector<std::uint8_t>(std::size_t(rowBytes_ * band_)));
        if (in_.tiled) {
            const std::uint64_t tileBytes = std::uint64_t(TIFFTileSize64(tif_));
            if (tileBytes == 0 || tileBytes > kMaxBandBytes)
                Fail(QStringLiteral("tuiles trop grandes"));
            tile_.resize(std::size_t(tileBytes));
        }

        if (in_.format == SAMPLEFORMAT_IEEEFP) {
            double smax = 0;
            if (TIFFGetField(tif_, TIFFTAG_SMAXSAMPLEVALUE, &smax) && smax > 0) {
                scale_ = smax;
            } else {
                // No stated range: 0 to 1, 0 to 255, or else whatever the data reaches.
                double top = 0;
                ForEachRow([](int) {}, [&](std::uint32_t) {
                    for (std::uint32_t x = 0; x < in_.width; ++x)
                        for (int c = 0; c < colours_; ++c)
                            top = std::max(top, Sample(x, c));
                });
                scale_ = top <= 1 ? 1 : top <= 255 ? 255 : top;
            }
        } else {
            scale_ = in_.bps == 32 ? 4294967295.0 : double((1u << in_.bps) - 1);
        }

        const bool lab = in_.photometric == PHOTOMETRIC_CIELAB || in_.photometric == PHOTOMETRIC_ICCLAB;
        if (lab)
            BuildSrgbTable();
        if (cmyk_) {
            ReadCmyk(out);
            return;
        }
        ForEachRow(done, [&](std::uint32_t y) {
            std::uint8_t* d = out.ScanLine(int(y));
            for (std::uint32_t x = 0; x < in_.width; ++x) {
                int v[3];
                if (lab)
                    LabToSrgb(Sample(x, 0), Sample(x, 1), Sample(x, 2), v);
                else
                    for (int c = 0; c < 3; ++c)
                        v[c] = To8(Sample(x, colours_ == 1 ? 0 : c));
                if (in_.photometric == PHOTOMETRIC_MINISWHITE)
                    v[0] = v[1] = v[2] = 255 - v[0];
                if (alpha_ >= 0) {
                    const int a = To8(Sample(x, alpha_));
                    for (int& c : v)
                        c = associated_ ? std::min(255, c + 255 - a) : OverWhite(c, a);
                }
                d[3 * x] = std::uint8_t(v[2]);
                d[3 * x + 1] = std::uint8_t(v[1]);
                d[3 * x + 2] = std::uint8_t(v[0]);
            }
        });
    }

private:
    void ReadCmyk(TBitmap& out)
    {
        std::vector<std::uint8_t> inks(std::size_t(in_.width) * 4);
        ForEachRow([](int) {}, [&](std::uint32_t y) {
            for (std::uint32_t x = 0; x < in_.width; ++x)
                for (int c = 0; c < 4; ++c)
                    inks[4 * x + c] = std::uint8_t(To8(Sample(x, c)));
            std::uint8_t* d = out.ScanLine(int(y));
            color::ConvertRow(*cmyk_, inks.data(), d, int(in_.width));
            if (alpha_ >= 0)
                for (std::uint32_t x = 0; x < in_.width; ++x) {
                    const int a = To8(Sample(x, alpha_));
                    for (int k = 0; k < 3; ++k)
                        d[3 * x + k] = std::uint8_t(associated_ ? std::min(255, d[3 * x + k] + 255 - a) : OverWhite(d[3 * x + k], a));
                }
        });
    }

    static int ColourSamples(std::uint16_t photometric)
    {
        switch (photometric) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE:
            return 1;
        case PHOTOMETRIC_RGB:
        case PHOTOMETRIC_CIELAB:
        case PHOTOMETRIC_ICCLAB:
            return 3;
        default:
            return 0;
        }
    }

    void BuildSrgbTable()
    {
        srgb_.resize(4097);
        for (int i = 0; i <= 4096; ++i) {
            const double c = i / 4096.0;
            const double e = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
            srgb_[std::size_t(i)] = std::uint8_t(std::lround(std::clamp(e, 0.0, 1.0) * 255));
        }
    }

    // L*a*b* relative to D50, as Photoshop and ICC-based writers store it, to sRGB.
    void LabToSrgb(double l, double a, double b, int* rgb) const
    {
        const bool bits16 = in_.bps == 16;
        const double full = bits16 ? 65535.0 : 255.0, half = bits16 ? 32768.0 : 128.0;
        l = l * 100.0 / full;
        if (in_.photometric == PHOTOMETRIC_CIELAB) {
            // Signed a* and b*.
            a = a >= half ? a - 2 * half : a;
            b = b >= half ? b - 2 * half : b;
        } else {
            a -= half;
            b -= half;
        }
        if (bits16) {
            a /= 256.0;
            b /= 256.0;
        }
        auto finv = [](double t) { return t > 6.0 / 29.0 ? t * t * t : 3 * (6.0 / 29.0) * (6.0 / 29.0) * (t - 4.0 / 29.0); };
        const double fy = (l + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
        const double X = 0.96422 * finv(fx), Y = finv(fy), Z = 0.82521 * finv(fz);
        // XYZ (D50) to linear sRGB, Bradford-adapted.
        const double lin[3] = {3.1338561 * X - 1.6168667 * Y - 0.4906146 * Z,
                               -0.9787684 * X + 1.9161415 * Y + 0.0334540 * Z,
                               0.0719453 * X - 0.2289914 * Y + 1.4052427 * Z};
        for (int c = 0; c < 3; ++c) {
            const double t = std::clamp(lin[c], 0.0, 1.0);
            rgb[c] = srgb_[std::size_t(std::lround(t * 4096))];
        }
    }

    int To8(double v) const
    {
        const double s = v * 255.0 / scale_;
        return s <= 0 || std::isnan(s) ? 0 : s >= 255 ? 255 : int(s + 0.5);
    }

    // Sample c of pixel x in the current row.
    double Sample(std::uint32_t x, int c) const
    {
        const std::uint8_t* row = rowStart_[separate_ ? c : 0];
        const std::uint64_t index = separate_ ? x : std::uint64_t(x) * perPlane_ + std::uint64_t(c);
        switch (in_.bps) {
        case 8:
            return row[index];
        case 16: {
            std::uint16_t v;
            std::memcpy(&v, row + 2 * index, 2);
            return in_.format == SAMPLEFORMAT_IEEEFP ? HalfToDouble(v) : v;
        }
        case 32:
            if (in_.format == SAMPLEFORMAT_IEEEFP) {
                float f;
                std::memcpy(&f, row + 4 * index, 4);
                return f;
            } else {
                std::uint32_t v;
                std::memcpy(&v, row + 4 * index, 4);
                return v;
            }
        case 64: {
            double f;
            std::memcpy(&f, row + 8 * index, 8);
            return f;
        }
        default: {
            // Packed from the most significant bit, samples may straddle bytes.
            const std::uint64_t bit = index * in_.bps;
            std::uint32_t v = 0;
            for (int b = 0; b < in_.bps; ++b) {
                const std::uint64_t at = bit + std::uint64_t(b);
                v = v << 1 | ((row[at / 8] >> (7 - at % 8)) & 1u);
            }
            return v;
        }
        }
    }

    // Decodes band after band and calls fn(y) with rowStart_ set for row y, then done
    // with the rows so far. A damaged first band is an error; a later one ends the picture there.
    template <typename Fn>
    void ForEachRow(const RowsDone& done, Fn fn)
    {
        for (std::uint32_t row = 0; row < in_.height; row += band_) {
            const std::uint32_t rows = std::min(band_, in_.height - row);
            const bool ok = LoadBand(row, rows);
            if (!ok && row == 0)
                Fail(QStringLiteral("données d'image endommagées"));
            if (!ok) {
                NotePartialPicture(int(row), int(in_.height));
                return;
            }
            for (std::uint32_t r = 0; r < rows; ++r) {
                for (int p = 0; p < planes_; ++p)
                    rowStart_[p] = planeData_[std::size_t(p)].data() + std::size_t(r * rowBytes_);
                fn(row + r);
            }
            done(int(row + rows));
        }
    }

    bool LoadBand(std::uint32_t row, std::uint32_t rows)
    {
        const int before = diag_.errors;
        for (int p = 0; p < planes_; ++p) {
            std::uint8_t* dst = planeData_[std::size_t(p)].data();
            if (!in_.tiled) {
                // Bands are whole strips, so each strip is read once.
                for (std::uint32_t r = 0; r < rows;) {
                    const std::uint32_t strip = TIFFComputeStrip(tif_, row + r, std::uint16_t(p));
                    const std::uint32_t stripRows = std::min(in_.rowsPerStrip ? in_.rowsPerStrip : in_.height, rows - r);
                    const tmsize_t want = tmsize_t(stripRows * rowBytes_);
                    if (TIFFReadEncodedStrip(tif_, strip, dst + std::size_t(r * rowBytes_), want) < want)
                        return false;
                    r += stripRows;
                }
            } else {
                // Bands are whole rows of tiles; each tile is cut into the band's rows.
                const std::uint64_t tileRow = std::uint64_t(TIFFTileRowSize64(tif_));
                for (std::uint32_t ty = row; ty < row + rows; ty += in_.tileH) {
                    const std::uint32_t tileRows = std::min(in_.tileH, row + rows - ty);
                    for (std::uint32_t tx = 0; tx < in_.width; tx += in_.tileW) {
                        if (TIFFReadTile(tif_, tile_.data(), tx, ty, 0, std::uint16_t(p)) < 0)
                            return false;
                        const std::uint32_t cols = std::min(in_.tileW, in_.width - tx);
                        const std::uint64_t off = std::uint64_t(tx) * perPlane_ * in_.bps / 8;
                        const std::uint64_t bytes = std::min<std::uint64_t>(
                            std::min<std::uint64_t>((std::uint64_t(cols) * perPlane_ * in_.bps + 7) / 8, rowBytes_ - off), tileRow);
                        for (std::uint32_t r = 0; r < tileRows; ++r)
                            std::memcpy(dst + std::size_t((ty - row + r) * rowBytes_ + off),
                                        tile_.data() + std::size_t(r * tileRow), std::size_t(bytes));
                    }
                }
            }
        }
        return diag_.errors == before;
    }

    TIFF* tif_;
    const Info& in_;
    Diagnostics& diag_;
    int colours_ = 1, alpha_ = -1;
    bool associated_ = false, separate_ = false;
    int planes_ = 1, perPlane_ = 1;
    std::uint64_t rowBytes_ = 0;
    std::uint32_t band_ = 1;
    double scale_ = 255;
    std::vector<std::vector<std::uint8_t>> planeData_;
    std::vector<std::uint8_t> tile_;
    const std::uint8_t* rowStart_[kMaxSamples] = {};
    std::vector<std::uint8_t> srgb_;
    color::SharedTransform cmyk_;
};
// The fewest bytes of compressed data from which each codec can give `rawBytes` of rows
// (`rows` rows of `width` pixels in each of `planes` planes), or 0 where no bound is worth
// stating (LZMA and the rarer codecs).
std::uint64_t FewestDataBytes(std::uint16_t compression, std::uint64_t rawBytes, std::uint64_t width,
                              std::uint64_t rows, std::uint64_t planes)
{
    auto atRatio = [&](std::uint64_t ratio) { return rawBytes / ratio; };
    switch (compression) {
    case COMPRESSION_NONE: return rawBytes;
    case COMPRESSION_PACKBITS: return atRatio(64);   // 128 equal bytes from two
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return atRatio(1032);  // deflate's limit
    case COMPRESSION_LZW: return atRatio(4096);      // above what 12-bit codes can give
    case COMPRESSION_ZSTD: return atRatio(32768);    // a 128 KiB RLE block from 4 bytes
    // Group 3 two-dimensional and Group 4: a row equal to the one above is one 1-bit code.
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: return rows * planes / 8;
    // Modified Huffman rows start on a byte (or word) boundary: at least a byte each.
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW: return rows * planes;
    // JPEG: every 8 x 8 block costs at least one bit (its DC difference).
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG: return (width + 7) / 8 * ((rows + 7) / 8) * planes / 8;
    default: return 0;
    }
}

// Refuses a picture whose strips or tiles, as far as they lie inside the file, cannot hold
// the declared rows: otherwise a header of a few bytes would take the full canvas first.
void CheckDataSize(TIFF* tif, const Info& in, std::uint64_t fileSize)
{
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    const std::uint64_t planes = in.planar == PLANARCONFIG_SEPARATE ? in.spp : 1;
    const std::uint64_t raw = std::uint64_t(TIFFScanlineSize64(tif)) * in.height * planes;
    const std::uint64_t needed = FewestDataBytes(compression, raw, in.width, in.height, planes);
    if (needed == 0)
        return;
    std::uint64_t present = 0;
    const std::uint32_t count = in.tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (std::uint32_t i = 0; i < count && present < needed; ++i) {
        const std::uint64_t offset = TIFFGetStrileOffset(tif, i), bytes = TIFFGetStrileByteCount(tif, i);
        if (offset < fileSize)
            present += std::min(bytes, fileSize - offset);
    }
    if (present < needed)
        Fail(DataCannotFillText(present, in.width, in.height));
}
} // namespace

namespace {
// The file read from disk as libtiff asks, for the rows read as they go.
tmsize_t FileReadProc(thandle_t h, void* buf, tmsize_t n)
{
    return n <= 0 ? 0 : tmsize_t(std::max<qint64>(0, static_cast<QFile*>(h)->read(static_cast<char*>(buf), qint64(n))));
}
toff_t FileSeekProc(thandle_t h, toff_t off, int whence)
{
    auto* f = static_cast<QFile*>(h);
    const toff_t base = whence == SEEK_CUR ? toff_t(f->pos()) : whence == SEEK_END ? toff_t(f->size()) : 0;
    if (off > ~toff_t(0) - base || base + off > toff_t(std::numeric_limits<qint64>::max()) || !f->seek(qint64(base + off)))
        return toff_t(-1);
    return base + off;
}
toff_t FileSizeProc(thandle_t h) { return toff_t(static_cast<QFile*>(h)->size()); }
int NoMapProc(thandle_t, void**, toff_t*) { return 0; }

// The first page opened and its layout read and checked, before any pixel.
struct OpenedTiff {
    Diagnostics diag;
    MemFile memory{};
    std::unique_ptr<TIFF, TiffCloser> tif;
    Info in;
};

// Opens the TIFF whose first bytes are head, from memory (file null) or from the file.
void OpenTiff(OpenedTiff& t, const std::uint8_t* p, std::size_t headSize, QFile* disk, std::uint64_t fileSize)
{
    const bool little = headSize >= 8 && p[0] == 'I' && p[1] == 'I' && (p[2] == 42 || p[2] == 43) && p[3] == 0;
    const bool big = headSize >= 8 && p[0] == 'M' && p[1] == 'M' && p[2] == 0 && (p[3] == 42 || p[3] == 43);
    if (!little && !big)
        Fail(QStringLiteral("ce n'est pas un fichier TIFF"));

    Diagnostics& diag = t.diag;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxLibraryAlloc);
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, &diag);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, &diag);
    if (disk)
        t.tif.reset(TIFFClientOpenExt("TIFF", "rm", disk, FileReadProc, WriteProc, FileSeekProc, CloseProc, FileSizeProc,
                                      NoMapProc, UnmapProc, options));
    else
        t.tif.reset(TIFFClientOpenExt("TIFF", "r", &t.memory, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                                      UnmapProc, options));
    TIFFOpenOptionsFree(options);
    std::unique_ptr<TIFF, TiffCloser>& tif = t.tif;
    if (!tif)
        Fail(QStringLiteral("en-tête ou répertoire illisible"));

    Info& in = t.in;
    if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &in.width) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &in.height))
        Fail(QStringLiteral("dimensions absentes"));
    CheckPictureSize(in.width, in.height);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &in.bps);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &in.spp);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &in.format);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &in.planar);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &in.orientation);
    if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &in.photometric))
        in.photometric = in.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    std::uint16_t extraCount = 0;
    std::uint16_t* extraTypes = nullptr;
    if (TIFFGetField(tif.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) && extraCount > 0 && extraTypes)
        in.extraType = extraTypes[0];
    in.tiled = TIFFIsTiled(tif.get());
    if (in.tiled) {
        if (!TIFFGetField(tif.get(), TIFFTAG_TILEWIDTH, &in.tileW) || !TIFFGetField(tif.get(), TIFFTAG_TILELENGTH, &in.tileH) ||
            in.tileW == 0 || in.tileH == 0)
            Fail(QStringLiteral("taille de tuile incorrecte"));
        // Tiles may overhang a small picture, but one far larger than the picture only
        // makes libtiff allocate a buffer the data never fills.
        if (in.tileW > 2 * std::max<std::uint32_t>(in.width, 256) || in.tileH > 2 * std::max<std::uint32_t>(in.height, 256))
            Fail(QStringLiteral("tuiles de %1 x %2 pixels pour une image de %3 x %4").arg(in.tileW).arg(in.tileH).arg(in.width).arg(in.height));
    } else {
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ROWSPERSTRIP, &in.rowsPerStrip);
        if (in.rowsPerStrip == 0 || in.rowsPerStrip > in.height)
            in.rowsPerStrip = in.height;
    }
    if (in.spp == 0 || in.spp > kMaxSamples)
        Fail(QStringLiteral("%1 composantes par pixel").arg(in.spp));
    if (in.bps == 0 || in.bps > 64)
        Fail(QStringLiteral("%1 bits par composante").arg(in.bps));

    CheckDataSize(tif.get(), in, fileSize);
}

// The profile the rows are converted with, or an empty array.
QByteArray IccProfile(TIFF* tif)
{
    std::uint32_t iccLength = 0;
    void* iccData = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccLength, &iccData) && iccData && iccLength > 0)
        return QByteArray(static_cast<const char*>(iccData), qsizetype(iccLength));
    return QByteArray();
}

// 8/16-bit CMYK with a CMYK profile: read by RawReader through lcms2, never by libtiff's
// RGBA interface.
color::SharedTransform CmykToSrgb(TIFF* tif, const Info& in)
{
    return RawReader::TakesCmyk(tif, in) ? color::IccToSrgb(IccProfile(tif), color::Source::Cmyk) : nullptr;
}
} // namespace

std::unique_ptr<TGraphic> ReadTiff(const QByteArray& data)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.constData());
    const auto opened = std::make_unique<OpenedTiff>();
    opened->memory = MemFile{p, toff_t(data.size()), 0};
    OpenTiff(*opened, p, std::size_t(data.size()), nullptr, std::uint64_t(data.size()));
    const Info& in = opened->in;
    const std::unique_ptr<TIFF, TiffCloser>& tif = opened->tif;
    Diagnostics& diag = opened->diag;

    const color::SharedTransform cmyk = CmykToSrgb(tif.get(), in);

    auto bitmap = std::make_unique<TBitmap>(int(in.width), int(in.height));
    // Bands are converted on other threads while libtiff decodes the next strips or rows of
    // tiles; declared after the bitmap, a refusal stops the workers before it goes. CMYK
    // rows come out converted already.
    color::TOverlappedConversion conversion(*bitmap, cmyk ? nullptr : color::IccToSrgb(IccProfile(tif.get())));
    const RowsDone done = [&conversion](int rows) { conversion.RowsReady(rows); };
    char message[1024] = "";
    if (cmyk)
        RawReader(tif.get(), in, diag, cmyk).Read(*bitmap);
    else if (RawReader::Prefers(in))
        RawReader(tif.get(), in, diag).Read(*bitmap, done);
    else if (TIFFRGBAImageOK(tif.get(), message))
        ReadWithRgbaInterface(tif.get(), in, diag, *bitmap, done);
    else if (RawReader::Handles(in))
        RawReader(tif.get(), in, diag).Read(*bitmap, done);
    else
        Fail(QStringLiteral("organisation non prise en charge (photométrie %1, %2 composantes de %3 bits)")
                 .arg(in.photometric).arg(in.spp).arg(in.bps));

    conversion.Finish();
    ApplyOrientation(*bitmap, in.orientation);
    return bitmap;
}

namespace {
// Strips or rows of tiles as libtiff's RGBA interface gives them; the other layouts, and
// a picture to turn, are read whole.
class TiffRows final : public TRowSource {
public:
    explicit TiffRows(std::unique_ptr<QFile> file) : file_(std::move(file))
    {
        std::uint8_t head[8] = {};
        const qint64 got = file_->peek(reinterpret_cast<char*>(head), 8);
        OpenTiff(t_, head, std::size_t(std::max<qint64>(0, got)), file_.get(), std::uint64_t(file_->size()));
        char message[1024] = "";
        if ((t_.in.orientation >= 2 && t_.in.orientation <= 8) || RawReader::Prefers(t_.in) ||
            !TIFFRGBAImageOK(t_.tif.get(), message) || CmykToSrgb(t_.tif.get(), t_.in))
            return;
        bands_ = std::make_unique<RgbaBands>(t_.tif.get(), t_.in, t_.diag);
        icc_ = IccProfile(t_.tif.get());
    }
    bool Streams() const { return bands_ != nullptr; }
    int Width() const override { return int(t_.in.width); }
    int Height() const override { return int(t_.in.height); }
    void ReadRows(TBitmap& band, int count) override
    {
        for (int i = 0; i < count; ++i, ++next_) {
            std::uint8_t* d = band.ScanLine(i);
            if ((!started_ || next_ >= bandStart_ + bands_->Band()) && !cut_) {
                started_ = true;
                bandStart_ = next_;
                cut_ = !bands_->Decode(bandStart_);
            }
            if (cut_)
                std::memset(d, 0xFF, std::size_t(t_.in.width) * 3);
            else
                bands_->Store(next_ - bandStart_, d);
        }
    }
    color::SharedTransform Transform() const override { return color::IccToSrgb(icc_); }

private:
    std::unique_ptr<QFile> file_;
    OpenedTiff t_;
    std::unique_ptr<RgbaBands> bands_;
    QByteArray icc_;
    std::uint32_t next_ = 0, bandStart_ = 0;
    bool started_ = false, cut_ = false;
};
} // namespace

std::unique_ptr<TRowSource> OpenTiffRows(std::unique_ptr<QFile> file)
{
    return IfStreaming(std::make_unique<TiffRows>(std::move(file)));
}
