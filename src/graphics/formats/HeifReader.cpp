// HEIF pictures (HEIC with HEVC through libde265, AVIF with AV1 through dav1d) through
// libheif: the primary image with its rotation, mirror and crop applied by libheif, grids
// put together by it, 8 to 12 bits rounded to 8, alpha on white, and its colours (an ICC
// profile or an nclx description) converted to sRGB.
//
// Before libheif sees a file, the item references of its 'meta' box are walked: libheif
// 1.15 follows derived-image references ('dimg') by recursion without noticing a loop,
// and a file whose derivations refer back to themselves overflows the stack. Such files
// are refused here, and the walk bounds the depth of the derivation chain as well.
//
// That check cannot rule out libheif's other faults: fuzzing found a heap read overrun in
// its overlay code on a sample file (an overlay whose tiles lie outside the canvas), so
// every file is decoded in a child process with limits on memory and time
// (IsolatedDecode.h); only the derivation check runs here, before the child starts.
#include "graphics/Bitmap.h"
#include "graphics/Exceptions.h"
#include "graphics/Limits.h"
#include "graphics/color/ColorManagement.h"
#include "graphics/formats/IsolatedDecode.h"
#include "graphics/formats/PixelRows.h"
#include "graphics/formats/Readers.h"
#include <libheif/heif.h>
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace {

// Derivations nest little in practice (an identity over a grid of tiles is two levels).
constexpr int kMaxDerivationDepth = 8;
// libheif refuses sides beyond this before it allocates; our pixel limit is checked too.
constexpr int kMaxHeifSide = 32768;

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
};

bool Is(const Boxes::Box& b, const char* type) { return std::memcmp(b.type, type, 4) == 0; }

// Refuses derivation loops and chains deeper than the bound, among the items of the
// file's 'meta' box. Files whose boxes cannot be walked are left to libheif, which
// reports them.
void CheckDerivations(const Kind& kind, const QByteArray& data)
{
    const Boxes boxes{reinterpret_cast<const std::uint8_t*>(data.constData()), std::size_t(data.size())};
    const auto top = boxes.Children(0, boxes.size);
    if (!top)
        return;
    std::map<std::uint32_t, std::vector<std::uint32_t>> derivedFrom;
    for (const auto& meta : *top) {
        if (!Is(meta, "meta") || meta.end - meta.body < 4)
            continue;
        const auto inner = boxes.Children(meta.body + 4, meta.end);
        if (!inner)
            return;
        for (const auto& iref : *inner) {
            if (!Is(iref, "iref") || iref.end - iref.body < 4)
                continue;
            const bool wide = boxes.p[iref.body] != 0; // version 1: 32-bit item numbers
            const std::size_t id = wide ? 4 : 2;
            const auto refs = boxes.Children(iref.body + 4, iref.end);
            if (!refs)
                return;
            for (const auto& ref : *refs) {
                if (!Is(ref, "dimg"))
                    continue;
                std::size_t at = ref.body;
                if (ref.end - at < id + 2)
                    continue;
                const std::uint32_t from = wide ? boxes.U32(at) : boxes.U16(at);
                const std::uint32_t count = boxes.U16(at + id);
                at += id + 2;
                for (std::uint32_t i = 0; i < count && ref.end - at >= id; ++i, at += id)
                    derivedFrom[from].push_back(wide ? boxes.U32(at) : boxes.U16(at));
            }
        }
    }
    // Depth-first from every derived item; an item met again on the current path is a loop.
    std::set<std::uint32_t> done;
    std::vector<std::uint32_t> path;
    auto visit = [&](auto& self, std::uint32_t item) -> void {
        if (std::find(path.begin(), path.end(), item) != path.end())
            Fail(kind, QStringLiteral("les images dérivées se réfèrent à elles-mêmes (boucle de références)"));
        if (done.count(item))
            return;
        if (int(path.size()) >= kMaxDerivationDepth)
            Fail(kind, QStringLiteral("chaîne d'images dérivées trop longue"));
        const auto it = derivedFrom.find(item);
        if (it != derivedFrom.end()) {
            path.push_back(item);
            for (std::uint32_t input : it->second)
                self(self, input);
            path.pop_back();
        }
        done.insert(item);
    };
    for (const auto& entry : derivedFrom)
        visit(visit, entry.first);
}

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

// libheif leaves out the items whose coding it does not know (uncompressed HEIF, for one,
// comes with 1.17), so a primary item of such a kind reads as missing.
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
        if (size == 0 || size > (32u << 20))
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

std::unique_ptr<TBitmap> DecodeHeif(const Kind& kind, const QByteArray& data)
{
    const std::unique_ptr<heif_context, ContextDeleter> context(heif_context_alloc());
    if (!context)
        throw std::bad_alloc();
    heif_context_set_maximum_image_size_limit(context.get(), kMaxHeifSide);
    CheckPrimary(kind, heif_context_read_from_memory_without_copy(context.get(), data.constData(), std::size_t(data.size()), nullptr));

    heif_image_handle* rawHandle = nullptr;
    CheckPrimary(kind, heif_context_get_primary_image_handle(context.get(), &rawHandle));
    const std::unique_ptr<heif_image_handle, HandleDeleter> handle(rawHandle);
    // The size after the transforms, which the decoded image will have.
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    CheckPictureSize(width, height);
    // Coded planes of up to 16 bits, the interleaved output and the bitmap.
    LimitIsolatedMemory(std::int64_t(width) * height * 16 + data.size());
    PrepareIsolatedBitmap(width, height);

    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    const int lumaBits = heif_image_handle_get_luma_bits_per_pixel(handle.get());
    const bool deep = lumaBits > 8;
    const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                    : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    const std::unique_ptr<heif_decoding_options, OptionsDeleter> options(heif_decoding_options_alloc());
    if (!options)
        throw std::bad_alloc();
    options->ignore_transformations = 0;
    heif_image* rawImage = nullptr;
    Check(kind, heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, chroma, options.get()));
    const std::unique_ptr<heif_image, ImageDeleter> image(rawImage);

    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int w = heif_image_get_primary_width(image.get()), h = heif_image_get_primary_height(image.get());
    const int bits = heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved);
    const int channels = alpha ? 4 : 3;
    if (!plane || w <= 0 || h <= 0 || stride <= 0 || bits < 1 || bits > 16 || (bits > 8) != deep ||
        std::size_t(stride) < std::size_t(w) * std::size_t(channels) * (deep ? 2 : 1))
        Fail(kind, QStringLiteral("organisation des pixels inattendue"));
    CheckPictureSize(w, h);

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
    color::ConvertToSrgb(*bitmap, ColourOf(handle.get()));
    return bitmap;
}

// A top-level 'meta' box of size 0 runs to the end of the file, which libheif 1.15 does
// not read ("No 'meta' box"). The same file with the size written out says the same.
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
    CheckDerivations(kind, data);
    return DecodeIsolated(QLatin1String(kind.name), [&] { return DecodeHeif(kind, data); });
}

} // namespace

std::unique_ptr<TGraphic> ReadHeif(const QByteArray& data)
{
    return ReadHeifKind(Kind{"HEIF"}, data);
}

std::unique_ptr<TGraphic> ReadAvif(const QByteArray& data)
{
    return ReadHeifKind(Kind{"AVIF"}, data);
}
