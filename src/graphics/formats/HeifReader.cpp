// HEIF pictures (HEIC with HEVC through libde265, AVIF with AV1 through dav1d, JPEG-coded
// and uncompressed HEIF) through libheif: the primary image with its rotation, mirror and
// crop applied by libheif (or here, when libheif cannot crop its bit depth), grids put
// together by it (or here, tile by tile, when it refuses tiles of mixed chroma), 8 to 12
// bits rounded to 8, alpha on white, and its colours (an ICC profile or an nclx
// description) converted to sRGB.
//
// libheif was seen to read out of bounds on hostile files (a heap read overrun in its
// overlay code, found by fuzzing 1.15, and its recursion over derived images, which 1.15
// followed into a loop until the stack ran out), so every file is decoded in a child
// process with limits on memory and time (IsolatedDecode.h). Its own security limits are
// set at or below the program's pixel limit as well.
#include "graphics/Bitmap.h"
#include "graphics/Exceptions.h"
#include "graphics/Limits.h"
#include "graphics/color/ColorManagement.h"
#include "graphics/formats/IsolatedDecode.h"
#include "graphics/formats/PixelRows.h"
#include "graphics/formats/ReaderSupport.h"
#include "graphics/formats/Readers.h"
#include <libheif/heif.h>
#include <libheif/heif_items.h>
#include <libheif/heif_properties.h>
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace {

// Embedded ICC profiles larger than this are not taken (nor read by libheif).
constexpr std::uint32_t kMaxProfileBytes = 32u << 20;

struct Kind {
    const char* name; // "HEIF" or "AVIF", for the error texts
};

[[noreturn]] void Fail(const Kind& kind, const QString& detail)
{
    throw EInvalidGraphic(QStringLiteral("Image %1 incorrecte : %2").arg(QLatin1String(kind.name), detail));
}

// A bounds-checked view of ISO base media boxes.
struct Boxes {
    const std::uint8_t* p;
    std::size_t size;

    std::uint32_t U32(std::size_t at) const
    {
        return std::uint32_t(p[at]) << 24 | std::uint32_t(p[at + 1]) << 16 | std::uint32_t(p[at + 2]) << 8 | p[at + 3];
    }
    std::uint32_t U16(std::size_t at) const { return std::uint32_t(p[at]) << 8 | p[at + 1]; }

    struct Box {
        char type[5];
        std::size_t body; // offset of the contents
        std::size_t end;
    };

    // The boxes in [begin, end); nullopt when one runs past the end.
    std::optional<std::vector<Box>> Children(std::size_t begin, std::size_t end) const
    {
        std::vector<Box> out;
        std::size_t pos = begin;
        while (pos < end) {
            if (end - pos < 8)
                return std::nullopt;
            std::uint64_t length = U32(pos);
            std::size_t header = 8;
            if (length == 1) {
                if (end - pos < 16)
                    return std::nullopt;
                length = std::uint64_t(U32(pos + 8)) << 32 | U32(pos + 12);
                header = 16;
            } else if (length == 0) {
                length = end - pos;
            }
            if (length < header || length > end - pos)
                return std::nullopt;
            Box b{};
            std::memcpy(b.type, p + pos + 4, 4);
            b.body = pos + header;
            b.end = pos + std::size_t(length);
            out.push_back(b);
            pos = b.end;
        }
        return out;
    }

    // Whether a top-level box says it is longer than what is left of the file (a few bytes
    // of padding at the end are no box and are let be).
    bool TopBoxPastEnd() const
    {
        std::size_t pos = 0;
        while (size - pos >= 8) {
            std::uint64_t length = U32(pos);
            if (length == 1) {
                if (size - pos < 16)
                    return true;
                length = std::uint64_t(U32(pos + 8)) << 32 | U32(pos + 12);
            } else if (length == 0) {
                return false;
            }
            if (length < 8)
                return false; // not a box: left to libheif
            if (length > size - pos)
                return true;
            pos += std::size_t(length);
        }
        return false;
    }
};

bool Is(const Boxes::Box& b, const char* type) { return std::memcmp(b.type, type, 4) == 0; }

struct ContextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsDeleter {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
struct NclxDeleter {
    void operator()(heif_color_profile_nclx* n) const { heif_nclx_color_profile_free(n); }
};

QString LibraryText(const heif_error& e)
{
    switch (e.code) {
    case heif_error_Invalid_input:
        if (e.subcode == heif_suberror_Item_reference_cycle)
            return QStringLiteral("les images dérivées se réfèrent à elles-mêmes (boucle de références)");
        return QStringLiteral("structure du fichier incorrecte (%1)").arg(QString::fromUtf8(e.message));
    case heif_error_Unsupported_filetype:
        return QStringLiteral("type de fichier non pris en charge");
    case heif_error_Unsupported_feature:
        return QStringLiteral("fonction non prise en charge (%1)").arg(QString::fromUtf8(e.message));
    case heif_error_Decoder_plugin_error:
        return QStringLiteral("données compressées endommagées (%1)").arg(QString::fromUtf8(e.message));
    case heif_error_Memory_allocation_error:
        return e.subcode == heif_suberror_Security_limit_exceeded
                   ? QStringLiteral("limite de sécurité dépassée (%1)").arg(QString::fromUtf8(e.message))
                   : QStringLiteral("mémoire insuffisante");
    default:
        return QStringLiteral("erreur de lecture (%1)").arg(QString::fromUtf8(e.message));
    }
}

void Check(const Kind& kind, const heif_error& e)
{
    if (e.code != heif_error_Ok)
        Fail(kind, LibraryText(e));
}

// libheif leaves out the items whose coding it does not know (or has no decoder plugin
// for), so a primary item of such a kind reads as missing.
void CheckPrimary(const Kind& kind, const heif_error& e)
{
    if (e.code == heif_error_Invalid_input && e.subcode == heif_suberror_Nonexisting_item_referenced)
        Fail(kind, QStringLiteral("l'image principale est absente ou d'un codage que libheif %1 ne lit pas (%2)")
                       .arg(QString::fromLatin1(heif_get_version()), QString::fromUtf8(e.message)));
    Check(kind, e);
}

// The colours of the decoded image, as a transform to sRGB (null when already sRGB).
color::SharedTransform ColourOf(const heif_image_handle* handle)
{
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle);
        if (size == 0 || size > kMaxProfileBytes)
            return nullptr;
        QByteArray icc(qsizetype(size), Qt::Uninitialized);
        if (heif_image_handle_get_raw_color_profile(handle, icc.data()).code != heif_error_Ok)
            return nullptr;
        return color::IccToSrgb(icc);
    }
    heif_color_profile_nclx* raw = nullptr;
    if (heif_image_handle_get_nclx_color_profile(handle, &raw).code != heif_error_Ok || !raw)
        return nullptr;
    const std::unique_ptr<heif_color_profile_nclx, NclxDeleter> nclx(raw);
    return color::NclxToSrgb(int(nclx->color_primaries), int(nclx->transfer_characteristics));
}

// libheif's own limits, none above the program's: no picture beyond the pixel limit is
// allocated, nor a profile beyond what would be taken.
void LimitLibrary(heif_context* context)
{
    heif_security_limits* limits = heif_context_get_security_limits(context);
    if (!limits)
        return;
    if (limits->max_image_size_pixels == 0 || limits->max_image_size_pixels > std::uint64_t(kMaxPixels))
        limits->max_image_size_pixels = std::uint64_t(kMaxPixels);
    if (limits->max_color_profile_size == 0 || limits->max_color_profile_size > kMaxProfileBytes)
        limits->max_color_profile_size = kMaxProfileBytes;
}

TBitmap Cropped(const TBitmap& bitmap, int left, int top, int width, int height)
{
    TBitmap out(width, height);
    for (int y = 0; y < height; ++y)
        std::memcpy(out.ScanLine(y), bitmap.ScanLine(top + y) + 3 * std::size_t(left), 3 * std::size_t(width));
    return out;
}

// The item's rotation, mirror and crop, in their order, on its picture decoded without them.
void ApplyTransforms(const Kind& kind, const heif_context* context, heif_item_id item, TBitmap& bitmap)
{
    const int count = heif_item_get_transformation_properties(context, item, nullptr, 0);
    if (count <= 0)
        return;
    std::vector<heif_property_id> ids(std::size_t(count), 0);
    const int got = heif_item_get_transformation_properties(context, item, ids.data(), count);
    ids.resize(std::size_t(std::clamp(got, 0, count)));
    for (const heif_property_id id : ids) {
        switch (heif_item_get_property_type(context, item, id)) {
        case heif_item_property_type_transform_rotation: {
            // EXIF orientations 8, 3 and 6 turn a quarter, a half and three quarters anticlockwise.
            const int ccw = heif_item_get_property_transform_rotation_ccw(context, item, id);
            ApplyOrientation(bitmap, ccw == 90 ? 8 : ccw == 180 ? 3 : ccw == 270 ? 6 : 1);
            break;
        }
        case heif_item_property_type_transform_mirror: {
            const heif_transform_mirror_direction d = heif_item_get_property_transform_mirror(context, item, id);
            ApplyOrientation(bitmap, d == heif_transform_mirror_direction_vertical ? 4 : d == heif_transform_mirror_direction_horizontal ? 2 : 1);
            break;
        }
        case heif_item_property_type_transform_crop: {
            int left = 0, top = 0, right = 0, bottom = 0;
            heif_item_get_property_transform_crop_borders(context, item, id, bitmap.Width(), bitmap.Height(), &left, &top, &right, &bottom);
            const std::int64_t w = std::int64_t(bitmap.Width()) - left - right, h = std::int64_t(bitmap.Height()) - top - bottom;
            if (left < 0 || top < 0 || right < 0 || bottom < 0 || w <= 0 || h <= 0)
                Fail(kind, QStringLiteral("le recadrage (clap) sort de l'image"));
            bitmap = Cropped(bitmap, left, top, int(w), int(h));
            break;
        }
        default:
            break;
        }
    }
}

bool IsGrid(const heif_context* context, const heif_image_handle* handle)
{
    return heif_item_get_item_type(context, heif_image_handle_get_item_id(handle)) == heif_fourcc('g', 'r', 'i', 'd');
}

// Set by tests to put every grid together tile by tile.
bool gGridByTilesForced = false;

// The grid's auxiliary alpha picture, or null when there is none.
std::unique_ptr<heif_image_handle, HandleDeleter> AlphaOf(const heif_image_handle* handle)
{
    heif_item_id ids[16] = {};
    const int count = std::clamp(heif_image_handle_get_list_of_auxiliary_image_IDs(handle, 0, ids, 16), 0, 16);
    for (int i = 0; i < count; ++i) {
        heif_image_handle* raw = nullptr;
        if (heif_image_handle_get_auxiliary_image_handle(handle, ids[i], &raw).code != heif_error_Ok || !raw)
            continue;
        std::unique_ptr<heif_image_handle, HandleDeleter> aux(raw);
        const char* type = nullptr;
        if (heif_image_handle_get_auxiliary_type(aux.get(), &type).code != heif_error_Ok || !type)
            continue;
        const bool isAlpha = std::strcmp(type, "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha") == 0 ||
                             std::strcmp(type, "urn:mpeg:hevc:2015:auxid:1") == 0;
        heif_image_handle_release_auxiliary_type(aux.get(), &type);
        if (isAlpha)
            return aux;
    }
    return nullptr;
}

// One sample of `bytes` bytes (1, or 2 little-endian) at range `from` bits, brought to `to` bits.
inline unsigned Rescaled(const std::uint8_t* s, int bytes, int from, int to)
{
    const unsigned v = bytes == 2 ? unsigned(s[0]) | unsigned(s[1]) << 8 : s[0];
    if (from == to)
        return v;
    const unsigned inMax = (1u << from) - 1, outMax = (1u << to) - 1;
    return (std::min(v, inMax) * outMax + inMax / 2) / inMax;
}

// Decodes a grid's tiles one by one, each converted by libheif to `chroma` and placed in
// `out` (rows of `outChannels` samples of `outBits` bits, 16-bit words above 8), its
// `channels` samples from `firstChannel` on, clipped to the picture of width x height.
void PlaceTiles(const Kind& kind, heif_context* context, const heif_image_handle* handle, const heif_decoding_options* options,
                heif_colorspace space, heif_chroma chroma, int channels, std::vector<std::uint8_t>& out, int outChannels, int firstChannel, int outBits,
                int width, int height)
{
    heif_image_tiling tiling{};
    Check(kind, heif_image_handle_get_image_tiling(handle, 0, &tiling));
    const std::int64_t cols = tiling.num_columns, rows = tiling.num_rows, tw = tiling.tile_width, th = tiling.tile_height;
    // A HEIF grid has at most 256 x 256 tiles; each must start inside the picture and
    // together they must cover it.
    if (cols < 1 || rows < 1 || cols * rows > 65536 || tw < 1 || th < 1 || tiling.image_width != std::uint32_t(width) ||
        tiling.image_height != std::uint32_t(height) || (cols - 1) * tw >= width || (rows - 1) * th >= height ||
        cols * tw < width || rows * th < height)
        Fail(kind, QStringLiteral("grille de tuiles incohérente (%1 × %2 tuiles de %3 × %4 pixels pour une image de %5 × %6)")
                       .arg(cols).arg(rows).arg(tw).arg(th).arg(tiling.image_width).arg(tiling.image_height));
    CheckPictureSize(int(std::min<std::int64_t>(tw, kMaxPixels)), int(std::min<std::int64_t>(th, kMaxPixels)));
    const bool grid = IsGrid(context, handle);
    const int outBytes = outBits > 8 ? 2 : 1;
    const heif_channel plane = channels == 1 ? heif_channel_Y : heif_channel_interleaved;
    for (std::uint32_t ty = 0; ty < std::uint32_t(rows); ++ty)
        for (std::uint32_t tx = 0; tx < std::uint32_t(cols); ++tx) {
            // Each tile item decoded as an image of its own: libheif's tile decoding (1.19)
            // leaves out a tile's own alpha and refuses tiles of more than 8 bits.
            heif_item_id id = heif_image_handle_get_item_id(handle); // an alpha picture in one piece
            if (grid)
                Check(kind, heif_image_handle_get_grid_image_tile_id(handle, 0, tx, ty, &id));
            heif_image_handle* rawTile = nullptr;
            Check(kind, heif_context_get_image_handle(context, id, &rawTile));
            const std::unique_ptr<heif_image_handle, HandleDeleter> tileHandle(rawTile);
            heif_image* raw = nullptr;
            Check(kind, heif_decode_image(tileHandle.get(), &raw, space, chroma, options));
            const std::unique_ptr<heif_image, ImageDeleter> tile(raw);
            int stride = 0;
            const std::uint8_t* data = heif_image_get_plane_readonly(tile.get(), plane, &stride);
            const int w = heif_image_get_width(tile.get(), plane), h = heif_image_get_height(tile.get(), plane);
            if (w != tw || h != th)
                Fail(kind, QStringLiteral("la tuile %1 de la ligne %2 mesure %3 × %4 pixels au lieu des %5 × %6 de la grille")
                               .arg(tx + 1).arg(ty + 1).arg(w).arg(h).arg(tw).arg(th));
            const int bits = heif_image_get_bits_per_pixel_range(tile.get(), plane);
            const int storage = heif_image_get_bits_per_pixel(tile.get(), plane);
            const int bytes = (bits > 8 ? 2 : 1);
            if (!data || bits < 1 || bits > 16 || storage != bytes * 8 * channels || stride < 0 ||
                std::size_t(stride) < std::size_t(w) * std::size_t(channels * bytes))
                Fail(kind, QStringLiteral("organisation des pixels inattendue"));
            const int left = int(tx * tw), top = int(ty * th);
            const int cw = std::min<int>(w, width - left), ch = std::min<int>(h, height - top);
            for (int y = 0; y < ch; ++y) {
                const std::uint8_t* s = data + std::size_t(y) * std::size_t(stride);
                std::uint8_t* d = out.data() + ((std::size_t(top + y) * std::size_t(width) + std::size_t(left)) * std::size_t(outChannels) +
                                                std::size_t(firstChannel)) * std::size_t(outBytes);
                for (int x = 0; x < cw; ++x, d += std::size_t(outChannels - channels) * std::size_t(outBytes))
                    for (int c = 0; c < channels; ++c, s += bytes, d += outBytes) {
                        const unsigned v = Rescaled(s, bytes, bits, outBits);
                        d[0] = std::uint8_t(v);
                        if (outBytes == 2)
                            d[1] = std::uint8_t(v >> 8);
                    }
            }
        }
}

// libheif (1.19) refuses a grid whose tiles differ in chroma format, e.g. a monochrome
// tile among 4:4:4 ones, though it decodes every tile by itself: the grid, and its alpha
// grid, are put together here from their tiles, as coded (the caller applies the
// transforms). Rows of RGB or RGBA samples, 16-bit words when `bits` is above 8.
std::vector<std::uint8_t> GridByTiles(const Kind& kind, heif_context* context, const heif_image_handle* handle,
                                      heif_decoding_options* options, bool alpha, int bits, int& width, int& height)
{
    width = heif_image_handle_get_ispe_width(handle);
    height = heif_image_handle_get_ispe_height(handle);
    CheckPictureSize(width, height);
    const int channels = alpha ? 4 : 3;
    std::vector<std::uint8_t> out(std::size_t(width) * std::size_t(height) * std::size_t(channels) * (bits > 8 ? 2u : 1u));
    options->ignore_transformations = 1;
    // The alpha is a grid of its own, or (heif-enc's way) each tile's.
    const auto alphaGrid = alpha ? AlphaOf(handle) : nullptr;
    const bool tileAlpha = alpha && !alphaGrid;
    const heif_chroma chroma = bits > 8 ? (tileAlpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                        : (tileAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    PlaceTiles(kind, context, handle, options, heif_colorspace_RGB, chroma, tileAlpha ? 4 : 3, out, channels, 0, bits, width, height);
    // As coded: libheif too takes the alpha picture's luma plane as it is.
    if (alphaGrid)
        PlaceTiles(kind, context, alphaGrid.get(), options, heif_colorspace_undefined, heif_chroma_undefined, 1, out, channels, 3,
                   bits, width, height);
    return out;
}

std::unique_ptr<TBitmap> DecodeHeif(const Kind& kind, const QByteArray& data)
{
    std::unique_ptr<heif_context, ContextDeleter> context(heif_context_alloc());
    if (!context)
        throw std::bad_alloc();
    LimitLibrary(context.get());
    CheckPrimary(kind, heif_context_read_from_memory_without_copy(context.get(), data.constData(), std::size_t(data.size()), nullptr));

    heif_image_handle* rawHandle = nullptr;
    CheckPrimary(kind, heif_context_get_primary_image_handle(context.get(), &rawHandle));
    std::unique_ptr<heif_image_handle, HandleDeleter> handle(rawHandle);
    // The size after the transforms, which the decoded image will have; the coded one
    // before a crop may be larger.
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    CheckPictureSize(width, height);
    const std::int64_t coded = std::int64_t(std::max(0, heif_image_handle_get_ispe_width(handle.get()))) *
                               std::max(0, heif_image_handle_get_ispe_height(handle.get()));
    // Coded planes of up to 16 bits, the interleaved output and the bitmap.
    LimitIsolatedMemory(std::max(std::int64_t(width) * height, std::min(coded, kMaxPixels)) * 16 + data.size());

    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    const int lumaBits = heif_image_handle_get_luma_bits_per_pixel(handle.get());
    const bool deep = lumaBits > 8;
    const color::SharedTransform colour = ColourOf(handle.get());
    // Opaque 8-bit sRGB rows, turned and cropped by libheif, go to the parent as libheif
    // leaves them, and the child then needs no bitmap of its own.
    const bool asTheyAre = !alpha && !deep && !colour;
    PrepareIsolatedBitmap(width, height, !asTheyAre);
    const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                    : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    // libheif allocates the interleaved output in one block, which its default bound on a
    // block (512 MB) refuses for pictures well inside the pixel limit: the bound becomes
    // what this picture's output needs, when that is more.
    if (heif_security_limits* limits = heif_context_get_security_limits(context.get())) {
        const std::uint64_t output = std::uint64_t(std::max(std::int64_t(width) * height, std::min(coded, kMaxPixels))) *
                                     std::uint64_t(alpha ? 4 : 3) * (deep ? 2u : 1u);
        if (limits->max_memory_block_size != 0 && limits->max_memory_block_size < output + (1u << 20))
            limits->max_memory_block_size = output + (1u << 20);
    }
    std::unique_ptr<heif_decoding_options, OptionsDeleter> options(heif_decoding_options_alloc());
    if (!options)
        throw std::bad_alloc();
    options->ignore_transformations = 0;
    heif_image* rawImage = nullptr;
    heif_error decoded = heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, chroma, options.get());
    // libheif (1.19 still) crops 8-bit pictures only: deeper ones are decoded as coded and
    // turned and cropped here, once they are 8-bit.
    const bool ownTransforms = deep && decoded.code == heif_error_Unsupported_feature;
    if (ownTransforms) {
        options->ignore_transformations = 1;
        decoded = heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, chroma, options.get());
    }
    std::unique_ptr<heif_image, ImageDeleter> image(rawImage);
    const bool mixedTiles = decoded.code != heif_error_Ok && decoded.subcode == heif_suberror_Wrong_tile_image_chroma_format;
    const bool byTiles = IsGrid(context.get(), handle.get()) && (gGridByTilesForced || mixedTiles);
    if (!byTiles)
        Check(kind, decoded);

    const int channels = alpha ? 4 : 3;
    int stride = 0, w = 0, h = 0, bits = 0;
    const std::uint8_t* plane = nullptr;
    std::vector<std::uint8_t> tiled;
    if (byTiles) {
        bits = deep ? std::clamp(lumaBits, 9, 16) : 8;
        tiled = GridByTiles(kind, context.get(), handle.get(), options.get(), alpha, bits, w, h);
        plane = tiled.data();
        stride = int(std::size_t(w) * std::size_t(channels) * (deep ? 2u : 1u));
    } else {
        plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
        w = heif_image_get_primary_width(image.get());
        h = heif_image_get_primary_height(image.get());
        bits = heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved);
    }
    if (!plane || w <= 0 || h <= 0 || stride <= 0 || bits < 1 || bits > 16 || (bits > 8) != deep ||
        std::size_t(stride) < std::size_t(w) * std::size_t(channels) * (deep ? 2 : 1))
        Fail(kind, QStringLiteral("organisation des pixels inattendue"));
    CheckPictureSize(w, h);
    // A decoding child is ended once its parent has the picture, which frees libheif's
    // planes and context at once: freeing them one by one first only delays it.
    auto leaveToTheChildsEnd = [&] {
        (void)image.release();
        (void)handle.release();
        (void)options.release();
        (void)context.release();
    };
    if (asTheyAre && !byTiles && ReturnIsolatedRgbRows(plane, std::size_t(stride), w, h)) {
        leaveToTheChildsEnd();
        return nullptr;
    }

    auto bitmap = std::make_unique<TBitmap>(w, h);
    RgbRows rows;
    rows.data = plane;
    rows.stride = std::size_t(stride);
    rows.width = w;
    rows.height = h;
    rows.channels = channels;
    rows.bits = bits;
    rows.premultiplied = alpha && heif_image_handle_is_premultiplied_alpha(handle.get());
    StoreRgbRows(rows, *bitmap);
    if (ownTransforms || byTiles)
        ApplyTransforms(kind, context.get(), heif_image_handle_get_item_id(handle.get()), *bitmap);
    color::ConvertToSrgb(*bitmap, colour);
    if (InIsolatedChild())
        leaveToTheChildsEnd();
    return bitmap;
}

// A top-level 'meta' box of size 0 runs to the end of the file, which libheif (1.19 still)
// does not read ("Cannot read meta box with unspecified size"). The same file with the
// size written out says the same.
QByteArray WithMetaSizeWritten(const QByteArray& data)
{
    const Boxes boxes{reinterpret_cast<const std::uint8_t*>(data.constData()), std::size_t(data.size())};
    const auto top = boxes.Children(0, boxes.size);
    if (!top || top->empty())
        return data;
    const Boxes::Box& last = top->back();
    const std::size_t start = last.body - 8;
    if (!Is(last, "meta") || boxes.U32(start) != 0 || last.end - start > 0xFFFFFFFFu)
        return data;
    QByteArray out = data;
    const std::uint32_t size = std::uint32_t(last.end - start);
    for (int i = 0; i < 4; ++i)
        out[qsizetype(start) + i] = char(size >> (24 - 8 * i) & 0xFF);
    return out;
}

std::unique_ptr<TGraphic> ReadHeifKind(const Kind& kind, const QByteArray& original)
{
    const QByteArray data = WithMetaSizeWritten(original);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.constData());
    if (data.size() < 12 || heif_check_filetype(bytes, int(std::min<qsizetype>(data.size(), 1 << 20))) == heif_filetype_no) {
        // An ISO media file whose brand libheif does not know, e.g. JPEG-coded HEIF.
        if (data.size() >= 12 && data.mid(4, 4) == "ftyp")
            Fail(kind, QStringLiteral("variante de HEIF non prise en charge par libheif %1 (marque « %2 »)")
                           .arg(QString::fromLatin1(heif_get_version()), QString::fromLatin1(data.mid(8, 4)).trimmed()));
        Fail(kind, QStringLiteral("ce n'est pas un fichier HEIF ni AVIF"));
    }
    // A cut file: libheif reads the items it is asked for and nothing else, so it would
    // show a whole primary picture and say nothing of what was lost after it.
    const Boxes boxes{bytes, std::size_t(data.size())};
    if (boxes.TopBoxPastEnd())
        Fail(kind, QStringLiteral("fichier tronqué ou endommagé (une boîte dépasse la fin du fichier)"));
    // libheif's decoder plugins are loaded here, once, and every decoding child inherits
    // them: loaded in the child instead, by a fork of a process that runs threads, they
    // cost each open its dlopen calls and can wait forever on a lock held at the fork.
    static const bool pluginsLoaded = [] { return heif_init(nullptr).code == heif_error_Ok; }();
    (void)pluginsLoaded;
    return DecodeIsolated(QLatin1String(kind.name), [&] { return DecodeHeif(kind, data); });
}

} // namespace

void ForceHeifGridByTiles(bool forced)
{
    gGridByTilesForced = forced;
}

std::unique_ptr<TGraphic> ReadHeif(const QByteArray& data)
{
    return ReadHeifKind(Kind{"HEIF"}, data);
}

std::unique_ptr<TGraphic> ReadAvif(const QByteArray& data)
{
    return ReadHeifKind(Kind{"AVIF"}, data);
}
