// WebP through libwebp: lossy, lossless, with alpha (on white), the first frame of an
// animation as it shows on its canvas, an ICC profile converted to sRGB (while an opaque
// still picture is decoded) and the EXIF orientation applied.
#include "graphics/Bitmap.h"
#include "graphics/Exceptions.h"
#include "graphics/Limits.h"
#include "graphics/color/ColorManagement.h"
#include "graphics/formats/PixelRows.h"
#include "graphics/formats/ReaderSupport.h"
#include "graphics/formats/Readers.h"
#include <webp/decode.h>
#include <webp/demux.h>
#include <algorithm>
#include <memory>
#include <vector>

namespace {

[[noreturn]] void Fail(const QString& detail)
{
    throw EInvalidGraphic(QStringLiteral("Image WebP incorrecte : %1").arg(detail));
}

QString StatusText(VP8StatusCode status)
{
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
        return QStringLiteral("mémoire insuffisante");
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        return QStringLiteral("fonction non prise en charge");
    case VP8_STATUS_NOT_ENOUGH_DATA:
        return QStringLiteral("fichier tronqué");
    default:
        return QStringLiteral("données endommagées");
    }
}

struct DemuxDeleter {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct AnimDeleter {
    void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};
struct IncrementalDeleter {
    void operator()(WebPIDecoder* d) const { WebPIDelete(d); }
};

QByteArray Chunk(const WebPDemuxer* demux, const char* fourcc)
{
    WebPChunkIterator it;
    QByteArray out;
    if (WebPDemuxGetChunk(demux, fourcc, 1, &it))
        out = QByteArray(reinterpret_cast<const char*>(it.chunk.bytes), qsizetype(it.chunk.size));
    WebPDemuxReleaseChunkIterator(&it);
    return out;
}

int OrientationOf(QByteArray exif)
{
    // The chunk holds the TIFF structure, with or without the JPEG segment's "Exif" mark.
    if (!exif.startsWith("Exif"))
        exif.prepend(QByteArray("Exif\0\0", 6));
    return ExifOrientation(reinterpret_cast<const std::uint8_t*>(exif.constData()), std::size_t(exif.size()));
}

// An opaque picture, decoded straight into the bitmap's rows by libwebp's incremental
// decoder, given the data a piece at a time: the colour conversion takes the rows finished
// so far on other threads meanwhile.
void DecodeOpaque(const WebPData& webp, WebPDecoderConfig& config, TBitmap& bitmap, const color::SharedTransform& transform)
{
    config.output.colorspace = MODE_BGR;
    config.output.u.RGBA.rgba = bitmap.Bits();
    config.output.u.RGBA.stride = bitmap.BytesPerLine();
    config.output.u.RGBA.size = std::size_t(bitmap.BytesPerLine()) * std::size_t(bitmap.Height());
    // Declared after the bitmap (the caller's), a refusal stops the workers before it goes.
    color::TOverlappedConversion conversion(bitmap, transform);
    const std::unique_ptr<WebPIDecoder, IncrementalDeleter> decoder(WebPIDecode(nullptr, 0, &config));
    if (!decoder)
        Fail(StatusText(VP8_STATUS_OUT_OF_MEMORY));
    // Sixteen pieces or so: the decoder stops at the end of each, with its rows so far.
    const std::size_t piece = std::max<std::size_t>(std::size_t(64) << 10, webp.size / 16);
    VP8StatusCode status = VP8_STATUS_SUSPENDED;
    for (std::size_t fed = 0; status == VP8_STATUS_SUSPENDED && fed < webp.size;) {
        fed = std::min(webp.size, fed + piece);
        status = WebPIUpdate(decoder.get(), webp.bytes, fed);
        int rows = 0;
        if ((status == VP8_STATUS_OK || status == VP8_STATUS_SUSPENDED) && WebPIDecGetRGB(decoder.get(), &rows, nullptr, nullptr, nullptr))
            conversion.RowsReady(rows);
    }
    // Waiting for more data at the end of the file: it is cut.
    if (status != VP8_STATUS_OK)
        Fail(StatusText(status == VP8_STATUS_SUSPENDED ? VP8_STATUS_NOT_ENOUGH_DATA : status));
    conversion.Finish();
}

// A still picture into the bitmap, its colours converted; one with alpha is decoded whole,
// composited on white, then converted.
void DecodeStill(const WebPData& webp, const WebPBitstreamFeatures& features, TBitmap& bitmap, const color::SharedTransform& transform)
{
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        Fail(QStringLiteral("version de libwebp inattendue"));
    config.options.use_threads = 1;
    config.output.is_external_memory = 1;
    if (!features.has_alpha) {
        DecodeOpaque(webp, config, bitmap, transform);
        return;
    }
    std::vector<std::uint8_t> rgba(std::size_t(features.width) * std::size_t(features.height) * 4);
    config.output.colorspace = MODE_RGBA;
    config.output.u.RGBA.rgba = rgba.data();
    config.output.u.RGBA.stride = features.width * 4;
    config.output.u.RGBA.size = rgba.size();
    const VP8StatusCode status = WebPDecode(webp.bytes, webp.size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK)
        Fail(StatusText(status));
    RgbRows rows;
    rows.data = rgba.data();
    rows.stride = std::size_t(features.width) * 4;
    rows.width = features.width;
    rows.height = features.height;
    rows.channels = 4;
    StoreRgbRows(rows, bitmap);
    color::ConvertToSrgb(bitmap, transform);
}

std::unique_ptr<TBitmap> DecodeFirstFrame(const WebPData& webp, int width, int height)
{
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options))
        Fail(QStringLiteral("version de libwebp inattendue"));
    options.color_mode = MODE_RGBA;
    options.use_threads = 1;
    const std::unique_ptr<WebPAnimDecoder, AnimDeleter> decoder(WebPAnimDecoderNew(&webp, &options));
    if (!decoder)
        Fail(QStringLiteral("animation endommagée"));
    std::uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || !canvas)
        Fail(QStringLiteral("première image de l'animation endommagée"));
    auto bitmap = std::make_unique<TBitmap>(width, height);
    RgbRows rows;
    rows.data = canvas;
    rows.stride = std::size_t(width) * 4;
    rows.width = width;
    rows.height = height;
    rows.channels = 4;
    StoreRgbRows(rows, *bitmap);
    return bitmap;
}

} // namespace

std::unique_ptr<TGraphic> ReadWebp(const QByteArray& data)
{
    const WebPData webp{reinterpret_cast<const std::uint8_t*>(data.constData()), std::size_t(data.size())};
    if (data.size() < 12 || !data.startsWith("RIFF") || data.mid(8, 4) != "WEBP")
        Fail(QStringLiteral("ce n'est pas un fichier WebP"));
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(webp.bytes, webp.size, &features);
    if (status != VP8_STATUS_OK)
        Fail(StatusText(status));
    const std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&webp));
    if (!demux)
        Fail(QStringLiteral("structure du fichier incorrecte"));
    const int width = int(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH));
    const int height = int(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT));
    CheckPictureSize(width, height);
    CheckPictureSize(features.width, features.height);

    const std::uint32_t flags = WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS);
    const color::SharedTransform transform = flags & ICCP_FLAG ? color::IccToSrgb(Chunk(demux.get(), "ICCP")) : nullptr;
    std::unique_ptr<TBitmap> bitmap;
    if (features.has_animation) {
        bitmap = DecodeFirstFrame(webp, width, height);
        color::ConvertToSrgb(*bitmap, transform);
    } else {
        if (features.width != width || features.height != height)
            Fail(QStringLiteral("taille de l'image différente de celle du fichier"));
        bitmap = std::make_unique<TBitmap>(features.width, features.height);
        DecodeStill(webp, features, *bitmap, transform);
    }
    if (flags & EXIF_FLAG)
        ApplyOrientation(*bitmap, OrientationOf(Chunk(demux.get(), "EXIF")));
    return bitmap;
}
