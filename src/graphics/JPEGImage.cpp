#include "graphics/JPEGImage.h"
#include "graphics/AtomicFile.h"
#include "graphics/Exceptions.h"
#include <QIODevice>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <memory>

namespace {
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void OnError(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void Silent(j_common_ptr, int) {}
} // namespace

namespace {
// Owns what one encoding allocates, so an exception from the row callback frees it too.
// The data goes into a byte array of its own: libjpeg's memory destination frees the
// buffer it grows from without telling, which an encoding abandoned halfway would free
// again.
struct Compressor {
    static constexpr std::size_t kChunk = 1 << 16;
    jpeg_compress_struct cinfo{};
    jpeg_destination_mgr dest{};
    ErrorManager err{};
    QByteArray out;
    unsigned char chunk[kChunk];
    bool created = false;
    ~Compressor()
    {
        if (created)
            jpeg_destroy_compress(&cinfo);
    }
    static Compressor& Of(j_compress_ptr c) { return *static_cast<Compressor*>(c->client_data); }
    static void Init(j_compress_ptr c)
    {
        Compressor& self = Of(c);
        self.dest.next_output_byte = self.chunk;
        self.dest.free_in_buffer = kChunk;
    }
    static boolean Empty(j_compress_ptr c)
    {
        Compressor& self = Of(c);
        self.out.append(reinterpret_cast<const char*>(self.chunk), qsizetype(kChunk));
        Init(c);
        return TRUE;
    }
    static void Term(j_compress_ptr c)
    {
        Compressor& self = Of(c);
        self.out.append(reinterpret_cast<const char*>(self.chunk), qsizetype(kChunk - self.dest.free_in_buffer));
    }
};

QByteArray Encode(int width, int height, int quality, bool grayscale, const JpegRowsAt& rowsAt)
{
    if (width <= 0 || height <= 0)
        throw EInvalidGraphic(QStringLiteral("Image vide : rien à compresser"));
    const auto c = std::make_unique<Compressor>();
    jpeg_compress_struct& cinfo = c->cinfo;
    cinfo.err = jpeg_std_error(&c->err.pub);
    c->err.pub.error_exit = OnError;
    c->err.pub.emit_message = Silent;
    if (setjmp(c->err.jump))
        throw ECorvandelError(QStringLiteral("Erreur de compression JPEG : %1").arg(QString::fromLocal8Bit(c->err.message)));
    jpeg_create_compress(&cinfo);
    c->created = true;
    c->dest.init_destination = Compressor::Init;
    c->dest.empty_output_buffer = Compressor::Empty;
    c->dest.term_destination = Compressor::Term;
    cinfo.dest = &c->dest;
    cinfo.client_data = c.get();
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    // The rows are blue-green-red; libjpeg-turbo reads them as such and codes exactly
    // what an RGB input of the same pixels gives.
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    cinfo.dct_method = JDCT_FLOAT;
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (grayscale)
        jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
    jpeg_start_compress(&cinfo, TRUE);
    // Rows in groups of sixteen, a whole band of subsampled chroma at a time.
    constexpr int kBatch = 16;
    JSAMPROW rows[kBatch];
    while (cinfo.next_scanline < cinfo.image_height) {
        const int first = int(cinfo.next_scanline);
        const int n = std::min(kBatch, int(cinfo.image_height) - first);
        rowsAt(first, n, const_cast<const std::uint8_t**>(rows));
        jpeg_write_scanlines(&cinfo, rows, JDIMENSION(n));
    }
    jpeg_finish_compress(&cinfo);
    return std::move(c->out);
}

QByteArray Encode(const TBitmap& bmp, int quality, bool grayscale, const std::function<void(int)>& waitForRows)
{
    return Encode(bmp.Width(), bmp.Height(), quality, grayscale, [&](int first, int n, const std::uint8_t** rows) {
        if (waitForRows)
            waitForRows(first + n);
        for (int i = 0; i < n; ++i)
            rows[i] = bmp.Bits() + std::size_t(first + i) * std::size_t(bmp.BytesPerLine());
    });
}
} // namespace

QByteArray EncodeJpeg(const TBitmap& source, int quality, bool grayscale)
{
    if (source.PixelFormat() == TPixelFormat::pf24bit)
        return Encode(source, quality, grayscale, {});
    TBitmap converted = source;
    converted.SetPixelFormat(TPixelFormat::pf24bit);
    return Encode(converted, quality, grayscale, {});
}

QByteArray EncodeJpegRows(const TBitmap& bitmap, int quality, const std::function<void(int)>& waitForRows)
{
    if (bitmap.PixelFormat() != TPixelFormat::pf24bit)
        throw ERangeError(QStringLiteral("Bitmap de 24 bits attendu"));
    return Encode(bitmap, quality, false, waitForRows);
}

QByteArray EncodeJpegRows(int width, int height, int quality, const JpegRowsAt& rowsAt)
{
    return Encode(width, height, quality, false, rowsAt);
}

std::unique_ptr<TGraphic> TJPEGImage::Clone() const
{
    return std::make_unique<TJPEGImage>(*this);
}

void TJPEGImage::DrawOnto(TBitmap& target, int x, int y) const
{
    pixels_.DrawOnto(target, x, y);
}

void TJPEGImage::StretchDraw(QPainter& painter, const QRect& r) const
{
    pixels_.StretchDraw(painter, r);
}

void TJPEGImage::Assign(const TBitmap& bitmap)
{
    pixels_ = bitmap;
    pixels_.SetPixelFormat(TPixelFormat::pf24bit);
    data_.clear();
}

void TJPEGImage::Assign(TBitmap&& bitmap)
{
    pixels_ = std::move(bitmap);
    pixels_.SetPixelFormat(TPixelFormat::pf24bit);
    data_.clear();
}

void TJPEGImage::SetCompressionQuality(std::uint8_t quality)
{
    if (quality != quality_)
        data_.clear();
    quality_ = quality;
}

void TJPEGImage::SetGrayscale(bool on)
{
    if (on != grayscale_)
        data_.clear();
    grayscale_ = on;
}

void TJPEGImage::Compress()
{
    if (data_.isEmpty())
        data_ = EncodeJpeg(pixels_, quality_, grayscale_);
}

const QByteArray& TJPEGImage::Data()
{
    Compress();
    return data_;
}

void TJPEGImage::SaveToStream(QIODevice& stream)
{
    Compress();
    if (stream.write(data_) != data_.size())
        throw ECorvandelError(QStringLiteral("Erreur d'écriture du flux JPEG"));
}

void TJPEGImage::SaveToFile(const QString& fileName)
{
    Compress();
    WriteFileAtomically(fileName, data_);
}

std::unique_ptr<TJPEGImage> EncodedJpegOf(const TGraphic& graphic, std::uint8_t quality)
{
    TBitmap bitmap(graphic.Width(), graphic.Height());
    graphic.DrawOnto(bitmap, 0, 0);
    auto jpeg = std::make_unique<TJPEGImage>();
    jpeg->Assign(std::move(bitmap));
    jpeg->SetCompressionQuality(quality);
    jpeg->SetGrayscale(false);
    jpeg->Compress();
    return jpeg;
}
