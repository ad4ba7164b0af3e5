// Camera raw files through LibRaw: the full sensor picture (never the embedded preview),
// demosaiced with the camera's white balance, into sRGB at 8 bits, turned by the file's
// orientation. LibRaw's memory ceiling is set below the program's picture limit and the
// sensor size is checked before anything is unpacked; a file whose pixel data runs short
// is refused rather than shown half grey. LibRaw 0.20 loops for ever on some damaged
// headers (fuzzing found one in its Phase One parser), so it runs in a child process with
// limits on memory and time (IsolatedDecode.h).
#include "graphics/Bitmap.h"
#include "graphics/Exceptions.h"
#include "graphics/Limits.h"
#include "graphics/formats/IsolatedDecode.h"
#include "graphics/formats/PixelRows.h"
#include "graphics/formats/Readers.h"
#include <libraw/libraw.h>
#include <memory>

namespace {

// LibRaw's own working buffers (16-bit, four channels) stay under this.
constexpr unsigned kMaxRawMemoryMb = 1536;

[[noreturn]] void Fail(const QString& detail)
{
    throw EInvalidGraphic(QStringLiteral("Image brute incorrecte : %1").arg(detail));
}

QString ErrorText(int code)
{
    switch (code) {
    case LIBRAW_FILE_UNSUPPORTED:
        return QStringLiteral("format de fichier brut non reconnu ou non pris en charge");
    case LIBRAW_REQUEST_FOR_NONEXISTENT_IMAGE:
        return QStringLiteral("aucune image dans le fichier");
    case LIBRAW_NOT_IMPLEMENTED:
        return QStringLiteral("compression non prise en charge");
    case LIBRAW_UNSUFFICIENT_MEMORY:
    case LIBRAW_MEMPOOL_OVERFLOW:
        return QStringLiteral("mémoire insuffisante ou image trop grande");
    case LIBRAW_TOO_BIG:
        return QStringLiteral("image trop grande");
    case LIBRAW_DATA_ERROR:
    case LIBRAW_IO_ERROR:
        return QStringLiteral("données endommagées ou tronquées");
    case LIBRAW_BAD_CROP:
        return QStringLiteral("cadrage incorrect");
    default:
        return QStringLiteral("erreur de décodage (%1)").arg(QString::fromUtf8(libraw_strerror(code)));
    }
}

void Check(int code)
{
    if (code != LIBRAW_SUCCESS)
        Fail(ErrorText(code));
}

// LibRaw's decoders read past the end of a cut file as if it went on (zeros, or
// end-of-file marks one byte at a time) and show the missing part grey. This stream counts
// the bytes asked for beyond the end, so such a file is refused instead.
class CountingStream final : public LibRaw_buffer_datastream {
public:
    CountingStream(const QByteArray& data)
        : LibRaw_buffer_datastream(const_cast<char*>(data.constData()), std::size_t(data.size()))
    {
    }
    int read(void* ptr, size_t size, size_t count) override
    {
        const int got = LibRaw_buffer_datastream::read(ptr, size, count);
        if (got >= 0) {
            consumed_ += std::size_t(got) * size;
            if (std::size_t(got) < count)
                missing_ += (count - std::size_t(got)) * size;
        }
        return got;
    }
    int get_char() override
    {
        const int c = LibRaw_buffer_datastream::get_char();
        if (c < 0)
            ++missing_;
        else
            ++consumed_;
        return c;
    }
    // Lossy DNG tiles go to libjpeg straight from memory: count the rest of the file as read.
    int jpeg_src(void* jpegdata) override
    {
        const INT64 at = tell();
        if (at >= 0 && at < size())
            consumed_ += std::size_t(size() - at);
        return LibRaw_buffer_datastream::jpeg_src(jpegdata);
    }
    std::size_t Missing() const { return missing_; }
    std::size_t Consumed() const { return consumed_; }
    void Reset() { missing_ = consumed_ = 0; }

private:
    std::size_t missing_ = 0;
    std::size_t consumed_ = 0;
};

// LibRaw also skips a tile or strip it cannot start to decode and leaves its pixels as
// they were. No coding packs a real picture below this many pixels per byte read, so a file
// whose decoders read less than that holds no picture worth showing.
constexpr std::int64_t kMaxPixelsPerByte = 256;

// Decoders fetch a few bytes ahead of the bits they use; more than this missing is a cut.
constexpr std::size_t kReadAheadBytes = 1024;

struct ImageDeleter {
    void operator()(libraw_processed_image_t* p) const { LibRaw::dcraw_clear_mem(p); }
};

std::unique_ptr<TBitmap> DecodeRaw(const QByteArray& data)
{
    // LibRaw is large; keep it off the stack.
    std::unique_ptr<LibRaw> raw = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
    libraw_output_params_t& params = raw->imgdata.params;
    params.use_camera_wb = 1;
    params.output_color = 1; // sRGB
    params.output_bps = 8;
    params.user_flip = -1;   // the file's orientation
    params.max_raw_memory_mb = kMaxRawMemoryMb;

    // LibRaw reads the buffer and never writes it. The stream outlives the decoder.
    CountingStream stream(data);
    struct Recycle {
        LibRaw& raw;
        bool keep = false;
        ~Recycle()
        {
            if (!keep)
                raw.recycle();
        }
    } recycle{*raw};
    Check(raw->open_datastream(&stream));
    const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
    CheckPictureSize(sizes.raw_width, sizes.raw_height);
    CheckPictureSize(sizes.width, sizes.height);
    // LibRaw's 16-bit four-channel image, its own copies while demosaicing, and ours.
    LimitIsolatedMemory(std::int64_t(sizes.raw_width) * sizes.raw_height * 2 +
                        std::int64_t(sizes.width) * sizes.height * 24 + data.size());
    // LibRaw's picture is turned by the file's orientation.
    if (sizes.flip & 4)
        PrepareIsolatedBitmap(sizes.height, sizes.width);
    else
        PrepareIsolatedBitmap(sizes.width, sizes.height);
    if (raw->imgdata.idata.raw_count == 0 && !raw->imgdata.idata.dng_version)
        Fail(QStringLiteral("aucune image dans le fichier"));
    stream.Reset();
    Check(raw->unpack());
    if (raw->error_count() > 0 || stream.Missing() > kReadAheadBytes)
        Fail(QStringLiteral("données d'image tronquées ou endommagées"));
    if (std::int64_t(stream.Consumed()) * kMaxPixelsPerByte < std::int64_t(sizes.raw_width) * sizes.raw_height)
        Fail(QStringLiteral("données d'image absentes ou tronquées"));
    Check(raw->dcraw_process());
    if (raw->error_count() > 0)
        Fail(QStringLiteral("données d'image tronquées ou endommagées"));
    int width = 0, height = 0, colors = 0, bps = 0;
    raw->get_mem_image_format(&width, &height, &colors, &bps);
    if (bps != 8 || (colors != 3 && colors != 1))
        Fail(QStringLiteral("format de pixels inattendu"));
    CheckPictureSize(width, height);
    auto bitmap = std::make_unique<TBitmap>(width, height);
    std::unique_ptr<libraw_processed_image_t, ImageDeleter> image;
    if (colors == 3) {
        // Straight into the bitmap's rows, blue first: LibRaw's own copy of the picture
        // would take its pages and then be reordered into the bitmap.
        Check(raw->copy_mem_image(bitmap->Bits(), bitmap->BytesPerLine(), 1));
    } else {
        int code = LIBRAW_SUCCESS;
        image.reset(raw->dcraw_make_mem_image(&code));
        Check(code);
        if (!image || image->type != LIBRAW_IMAGE_BITMAP || image->bits != 8 || image->colors != 1 || image->width != width ||
            image->height != height || std::size_t(image->data_size) < std::size_t(width) * std::size_t(height))
            Fail(QStringLiteral("format de pixels inattendu"));
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* s = image->data + std::size_t(y) * std::size_t(width);
            std::uint8_t* d = bitmap->ScanLine(y);
            for (int x = 0; x < width; ++x, d += 3)
                d[0] = d[1] = d[2] = s[x];
        }
    }
    // A decoding child is ended once its parent has the picture, and its end frees LibRaw's
    // buffers at once: freeing them one by one first delays the picture by some 35 ms.
    if (InIsolatedChild()) {
        recycle.keep = true;
        (void)raw.release();
        (void)image.release();
    }
    return bitmap;
}

} // namespace

std::unique_ptr<TGraphic> ReadRaw(const QByteArray& data)
{
    if (data.size() < 64)
        Fail(QStringLiteral("fichier trop court"));
    return DecodeIsolated(QStringLiteral("brute"), [&] { return DecodeRaw(data); });
}
