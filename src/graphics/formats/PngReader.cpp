// PNG through libpng directly: every colour type and depth, Adam7, tRNS; 16-bit samples
// are rounded to 8 bits and transparency goes on white. Qt's reader was dropped because
// it garbles 16-bit RGB with a tRNS colour and turns gAMA/cHRM into a colour space that
// shifts every pixel. Colours as web browsers take them: an iCCP profile is converted to
// sRGB, an sRGB chunk means sRGB, and otherwise gAMA (with cHRM when valid) describes them.
// A file cut in its pixel data is refused, as ImageMagick and Pillow refuse it; one that
// misses only what follows the last row's pixels (checksums, the end chunk) opens. A
// palette index beyond the palette gives black, as libpng's own palette table does.
#include "graphics/Bitmap.h"
#include "graphics/Exceptions.h"
#include "graphics/Limits.h"
#include "graphics/color/ColorManagement.h"
#include "graphics/formats/ReaderSupport.h"
#include "graphics/formats/ReaderTolerance.h"
#include "graphics/formats/Readers.h"
#include "graphics/formats/RowSource.h"
#include <QFile>
#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>
#include <png.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {
// Ancillary chunks (text, profiles) are small; libpng refuses larger ones rather than
// allocating what a hostile length asks for.
constexpr png_alloc_size_t kMaxChunkBytes = 16 << 20;
constexpr png_size_t kPixelDataReadBytes = 1024;

[[noreturn]] void Fail(const QString& detail)
{
    throw EInvalidGraphic(QStringLiteral("Image PNG incorrecte : %1").arg(detail));
}

std::uint32_t U32BE(const std::uint8_t* p)
{
    return BeBytes::Load32(p);
}

// Walks the chunk list before libpng sees it. The declared size is checked first, so a
// picture beyond the limit is reported as such; a chunk whose length runs past the end
// means a cut or corrupt file, and refusing it keeps libpng from allocating that length;
// and compressed data too short to hold the declared rows even at deflate's best ratio
// (1032 to 1) is refused before the picture's memory is taken. Once pixel data has begun, a
// cut is left to the decoding, which tells whether it took pixels.
// The file's bytes, from memory or read from the file as they are needed.
struct Source {
    const std::uint8_t* data = nullptr;
    QFile* file = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
    bool cut = false; // a read went past the end of the data
    // Copies n bytes at offset into out and moves there; false past the end.
    bool ReadAt(std::size_t offset, void* out, std::size_t n)
    {
        if (offset > size || n > size - offset)
            return false;
        if (!file)
            std::memcpy(out, data + offset, n);
        else if ((offset != pos && !file->seek(qint64(offset))) || file->read(static_cast<char*>(out), qint64(n)) != qint64(n))
            return false;
        pos = offset + n;
        return true;
    }
};

// The chunk walk reads only the chunks' heads: the file's is read from the file.
void CheckChunks(Source& src)
{
    const std::size_t n = src.size;
    std::uint8_t head[29];
    if (n < 8 + 8 + 13 || !src.ReadAt(0, head, sizeof head) || std::memcmp(head + 12, "IHDR", 4) != 0 || U32BE(head + 8) < 13)
        Fail(QStringLiteral("en-tête absent"));
    const std::uint32_t width = U32BE(head + 16), height = U32BE(head + 20);
    CheckPictureSize(width, height);
    const int depth = head[24], colourType = head[25];
    const int channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    std::uint64_t idat = 0;
    std::size_t pos = 8;
    bool pixelData = false;
    while (pos < n) {
        std::uint8_t chunk[8] = {};
        const bool whole = n - pos >= 8 && src.ReadAt(pos, chunk, sizeof chunk);
        const bool cut = n - pos < 12 || U32BE(chunk) > n - pos - 12;
        if (cut && (pixelData || (whole && std::memcmp(chunk + 4, "IDAT", 4) == 0))) {
            idat += n - pos > 8 ? n - pos - 8 : 0;
            break;
        }
        if (n - pos < 12 || !whole)
            Fail(QStringLiteral("fichier tronqué"));
        const std::uint32_t len = U32BE(chunk);
        if (len > n - pos - 12)
            Fail(QStringLiteral("fichier tronqué ou bloc de %1 octets au-delà de la fin").arg(len));
        pixelData = pixelData || std::memcmp(chunk + 4, "IDAT", 4) == 0;
        if (std::memcmp(chunk + 4, "IDAT", 4) == 0)
            idat += len;
        if (std::memcmp(chunk + 4, "IEND", 4) == 0)
            break;
        pos += 12 + std::size_t(len);
    }
    // Every row is a filter byte and its samples; interlacing only adds to that.
    const std::uint64_t rowBytes = (std::uint64_t(width) * std::uint64_t(channels) * std::uint64_t(depth) + 7) / 8;
    const std::uint64_t raw = std::uint64_t(height) * (1 + rowBytes);
    if (idat * 1032 + 1032 < raw)
        Fail(QStringLiteral("%1 octets de données compressées ne peuvent pas donner une image de %2 x %3")
                 .arg(idat).arg(width).arg(height));
    if (src.file && !src.file->seek(0))
        Fail(QStringLiteral("fichier tronqué"));
    src.pos = 0;
}

struct PngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    Source source{};
    std::unique_ptr<TBitmap> bitmap;
    std::vector<png_byte> pixels;   // RGBA rows, when there is alpha
    std::vector<png_bytep> rows;
    QByteArray icc;
    color::SharedTransform description; // from gAMA and cHRM, when there is no profile
    int rowsDone = 0;   // rows read whole (plain), or composited (interlaced with alpha)
    bool interlacedAlpha = false;
    char message[200] = "";
    ~PngState()
    {
        if (png)
            png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

void OnError(png_structp png, png_const_charp message)
{
    auto* s = static_cast<PngState*>(png_get_error_ptr(png));
    std::snprintf(s->message, sizeof s->message, "%s", message ? message : "");
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// After libpng failed: nothing when the failure came from a cut after the last row's pixels
// (libpng was reading the checksums that follow them), the refusal otherwise.
void RefuseUnlessPixelsWhole(const PngState& s, png_uint_32 height, int passes)
{
    if (!s.source.cut)
        Fail(QStringLiteral("données endommagées"));
    const bool whole = passes > 1 ? png_get_current_pass_number(s.png) >= passes
                                  : png_get_current_row_number(s.png) >= height;
    if (!whole)
        Fail(QStringLiteral("fichier tronqué dans les données de l'image"));
}

// OverWhite(c, a) without a division: c over white is 255 less the rounded share a / 255
// of the distance 255 - c, and (t + 128 + ((t + 128) >> 8)) >> 8 rounds t / 255 exactly
// for every t up to 255 x 255.
inline std::uint8_t OverWhiteFast(unsigned c, unsigned a)
{
    const unsigned t = (255 - c) * a + 128;
    return std::uint8_t(255 - ((t + (t >> 8)) >> 8));
}

#ifdef __SSE2__
// The same for two pixels as eight 16-bit lanes R, G, B, A, returned as B, G, R, x.
inline __m128i OverWhiteTwo(__m128i rgba)
{
    const __m128i k255 = _mm_set1_epi16(255);
    const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(rgba, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
    __m128i t = _mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(k255, rgba), a), _mm_set1_epi16(128));
    t = _mm_sub_epi16(k255, _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8));
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(t, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
}
#endif

// One row of red, green, blue, alpha onto white as blue, green, red. With SSE2 four
// pixels go at a time, each stored as four bytes whose last one the next pixel
// overwrites, so the loop stops while a pixel remains to be written by the plain loop.
void CompositeOnWhite(const png_byte* src, std::uint8_t* d, png_uint_32 width)
{
    png_uint_32 x = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    for (; x + 5 <= width; x += 4, src += 16, d += 12) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i bgrx = _mm_packus_epi16(OverWhiteTwo(_mm_unpacklo_epi8(v, zero)), OverWhiteTwo(_mm_unpackhi_epi8(v, zero)));
        const std::uint32_t pixels[4] = {
            std::uint32_t(_mm_cvtsi128_si32(bgrx)), std::uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(bgrx, 4))),
            std::uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(bgrx, 8))), std::uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(bgrx, 12)))};
        for (int i = 0; i < 4; ++i)
            std::memcpy(d + 3 * i, &pixels[i], 4);
    }
#endif
    for (; x < width; ++x, src += 4, d += 3) {
        const unsigned a = src[3];
        d[0] = OverWhiteFast(src[2], a);
        d[1] = OverWhiteFast(src[1], a);
        d[2] = OverWhiteFast(src[0], a);
    }
}

void OnRead(png_structp png, png_bytep out, png_size_t length)
{
    auto* src = static_cast<Source*>(png_get_io_ptr(png));
    if (!src->ReadAt(src->pos, out, length)) {
        src->cut = src->cut || length > src->size - src->pos;
        png_error(png, "données tronquées");
    }
}
// The colours' transform to sRGB: the profile's, or else the gamma's.
color::SharedTransform TransformOf(const PngState& s)
{
    return s.icc.isEmpty() ? s.description : color::IccToSrgb(s.icc);
}

// Rows of an interlaced picture with alpha, up to `rows`, onto white into the bitmap.
void CompositeInterlaced(PngState& s, int rows)
{
    if (!s.interlacedAlpha)
        return;
    TBitmap& b = *s.bitmap;
    for (; s.rowsDone < rows; ++s.rowsDone)
        CompositeOnWhite(s.rows[std::size_t(s.rowsDone)], b.ScanLine(s.rowsDone), png_uint_32(b.Width()));
}

// The picture as far as it was read, colours converted.
std::unique_ptr<TGraphic> Finish(PngState& s, color::TOverlappedConversion& conversion)
{
    CompositeInterlaced(s, s.bitmap->Height());
    conversion.Finish();
    return std::move(s.bitmap);
}
// How the rows come out of libpng, once the header is read.
struct Layout {
    png_uint_32 width = 0, height = 0;
    bool alpha = false;
    int passes = 1;
};

// Checks the file, reads its header and colour description, and sets libpng up to give
// 8-bit rows: blue, green, red, or red, green, blue, alpha where the file has alpha.
Layout OpenPng(PngState& s)
{
    std::uint8_t signature[8];
    if (!s.source.ReadAt(0, signature, 8) || png_sig_cmp(signature, 0, 8) != 0)
        Fail(QStringLiteral("ce n'est pas un fichier PNG"));
    CheckChunks(s.source);

    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, OnError, OnWarning);
    if (!s.png)
        throw std::bad_alloc();
    s.info = png_create_info_struct(s.png);
    if (!s.info)
        throw std::bad_alloc();
    if (setjmp(png_jmpbuf(s.png)))
        Fail(QStringLiteral("données endommagées"));

    png_set_read_fn(s.png, &s.source, OnRead);
    png_set_user_limits(s.png, kMaxSide, kMaxSide);
    png_set_chunk_malloc_max(s.png, kMaxChunkBytes);
    // Pixel data is read in small pieces (not 8 KB), so that a cut loses little before it.
    png_set_compression_buffer_size(s.png, kPixelDataReadBytes);
    png_read_info(s.png, s.info);

    const png_uint_32 width = png_get_image_width(s.png, s.info), height = png_get_image_height(s.png, s.info);
    CheckPictureSize(width, height);
    const int colourType = png_get_color_type(s.png, s.info);
    const int depth = png_get_bit_depth(s.png, s.info);
    png_charp iccName = nullptr;
    int iccCompression = 0;
    png_bytep iccData = nullptr;
    png_uint_32 iccLength = 0;
    if (png_get_iCCP(s.png, s.info, &iccName, &iccCompression, &iccData, &iccLength) && iccData && iccLength)
        s.icc = QByteArray(reinterpret_cast<const char*>(iccData), qsizetype(iccLength));
    double gamma = 0;
    if (s.icc.isEmpty() && !png_get_valid(s.png, s.info, PNG_INFO_sRGB) && png_get_gAMA(s.png, s.info, &gamma)) {
        double c[8];
        const bool chroma = png_get_cHRM(s.png, s.info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]) != 0;
        s.description = color::GammaChromaToSrgb(gamma, chroma ? c : nullptr);
    }

    // Everything becomes 8-bit blue, green, red, plus alpha where the file has any.
    if (depth == 16)
        png_set_scale_16(s.png);
    if (colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(s.png);
    if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(s.png);
    if (png_get_valid(s.png, s.info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(s.png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(s.png);
    // Opaque pictures come out of libpng as blue, green, red straight into the bitmap's
    // rows; with alpha the compositing swaps the channels anyway, so libpng need not.
    const bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(s.png, s.info, PNG_INFO_tRNS);
    if (!alpha)
        png_set_bgr(s.png);
    const int passes = png_set_interlace_handling(s.png);
    png_read_update_info(s.png, s.info);
    const int channels = png_get_channels(s.png, s.info);
    if (channels != (alpha ? 4 : 3) || png_get_bit_depth(s.png, s.info) != 8 ||
        png_get_rowbytes(s.png, s.info) != png_size_t(width) * png_size_t(channels))
        Fail(QStringLiteral("organisation des pixels inattendue"));

    return {width, height, alpha, passes};
}

// The next `count` rows of a picture that is not interlaced, row i into rowAt(i), counted
// in s.rowsDone, each followed by done(s.rowsDone). A file cut before them is refused.
template <typename RowAt, typename Done>
void ReadPngRows(PngState& s, const Layout& l, int count, RowAt rowAt, Done done)
{
    const int first = s.rowsDone;
    if (setjmp(png_jmpbuf(s.png))) {
        RefuseUnlessPixelsWhole(s, l.height, 1);
        // libpng failed after writing the last row.
        if (l.alpha)
            CompositeOnWhite(s.pixels.data(), rowAt(s.rowsDone - first), l.width);
        ++s.rowsDone;
        return;
    }
    if (l.alpha)
        s.pixels.resize(std::size_t(l.width) * 4);
    for (int i = 0; i < count; ++i) {
        if (!l.alpha) {
            png_read_row(s.png, rowAt(i), nullptr);
        } else {
            png_read_row(s.png, s.pixels.data(), nullptr);
            CompositeOnWhite(s.pixels.data(), rowAt(i), l.width);
        }
        done(++s.rowsDone);
    }
}

// Every pass of an Adam7 picture into s.rows. A row is final once the last pass has gone
// past it, so done(n) follows the last pass's row n - 1. A file cut before the last
// pass's end is refused.
template <typename Done>
void ReadInterlaced(PngState& s, const Layout& l, Done done)
{
    if (setjmp(png_jmpbuf(s.png))) {
        RefuseUnlessPixelsWhole(s, l.height, l.passes);
        return;
    }
    for (int pass = 0; pass < l.passes; ++pass)
        for (png_uint_32 y = 0; y < l.height; ++y) {
            png_read_row(s.png, nullptr, s.rows[y]);
            if (pass == l.passes - 1)
                done(int(y) + 1);
        }
}
} // namespace

std::unique_ptr<TGraphic> ReadPng(const QByteArray& data)
{
    const auto state = std::make_unique<PngState>();
    PngState& s = *state;
    s.source.data = reinterpret_cast<const std::uint8_t*>(data.constData());
    s.source.size = std::size_t(data.size());
    const Layout l = OpenPng(s);
    const png_uint_32 width = l.width, height = l.height;
    // Every libpng call from here on is made under the setjmp of ReadPngRows or
    // ReadInterlaced, so no longjmp crosses the conversion below.
    s.bitmap = std::make_unique<TBitmap>(int(width), int(height));
    // Bands are converted on other threads while libpng decodes the next ones; declared
    // after the state that owns the bitmap, a refusal stops the workers before it goes.
    color::TOverlappedConversion conversion(*s.bitmap, TransformOf(s));
    if (l.passes > 1) {
        // Rows straight into the bitmap, or with alpha every row at once (fully transparent
        // white until a pass reaches it).
        s.rows.resize(height);
        if (l.alpha)
            s.pixels.resize(std::size_t(height) * width * 4);
        for (png_uint_32 y = 0; y < height; ++y)
            s.rows[y] = l.alpha ? s.pixels.data() + y * std::size_t(width) * 4 : s.bitmap->ScanLine(int(y));
        s.interlacedAlpha = l.alpha;
        ReadInterlaced(s, l, [&](int rows) {
            CompositeInterlaced(s, rows);
            conversion.RowsReady(rows);
        });
    } else {
        TBitmap& b = *s.bitmap;
        ReadPngRows(s, l, int(height), [&b](int y) { return b.ScanLine(y); }, [&](int rows) { conversion.RowsReady(rows); });
    }
    // The chunks after the pixels are not needed.
    return Finish(s, conversion);
}

namespace {
class PngRows final : public TRowSource {
public:
    explicit PngRows(std::unique_ptr<QFile> file) : file_(std::move(file))
    {
        s_.source.file = file_.get();
        s_.source.size = std::size_t(file_->size());
        layout_ = OpenPng(s_);
    }
    int Width() const override { return int(layout_.width); }
    int Height() const override { return int(layout_.height); }
    // Adam7 gives the last rows' pixels only at the end.
    bool Streams() const { return layout_.passes == 1; }
    void ReadRows(TBitmap& band, int count) override
    {
        ReadPngRows(s_, layout_, count, [&band](int i) { return band.ScanLine(i); }, [](int) {});
    }
    color::SharedTransform Transform() const override { return TransformOf(s_); }

private:
    std::unique_ptr<QFile> file_;
    PngState s_;
    Layout layout_;
};
} // namespace

std::unique_ptr<TRowSource> OpenPngRows(std::unique_ptr<QFile> file)
{
    return IfStreaming(std::make_unique<PngRows>(std::move(file)));
}
