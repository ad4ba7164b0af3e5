// JPEG XL through libjxl: the first frame as it shows (layers merged by libjxl, the
// orientation applied), alpha on white, more than 8 bits rounded to 8. libjxl hands the
// pixels out in the picture's own colours (for pictures coded in its own colour space, the
// original one where it can describe it), which the colour module turns into sRGB; asking
// libjxl for sRGB instead would send every picture through its slower colour path.
#include "graphics/Bitmap.h"
#include "graphics/Exceptions.h"
#include "graphics/LargeBlocks.h"
#include "graphics/Limits.h"
#include "graphics/color/ColorManagement.h"
#include "graphics/formats/IsolatedDecode.h"
#include "graphics/formats/JxlBoxes.h"
#include "graphics/formats/PixelRows.h"
#include "graphics/formats/Readers.h"
#include <jxl/decode.h>
#include <jxl/decode_cxx.h>
#include <jxl/thread_parallel_runner.h>
#include <jxl/thread_parallel_runner_cxx.h>
#include <cmath>
#include <optional>
#include <utility>
#include <cstdlib>
#include <memory>
#include <new>

namespace {

[[noreturn]] void Fail(const QString& detail)
{
    throw EInvalidGraphic(QStringLiteral("Image JPEG XL incorrecte : %1").arg(detail));
}

// The H.273 codes (primaries, transfer) of an encoding the colour module knows, or none.
std::optional<std::pair<int, int>> NclxOf(const JxlColorEncoding& e)
{
    int primaries = 0, transfer = 0;
    if (e.color_space == JXL_COLOR_SPACE_GRAY)
        primaries = 1;
    else if (e.color_space != JXL_COLOR_SPACE_RGB)
        return std::nullopt;
    else if (e.primaries == JXL_PRIMARIES_SRGB && e.white_point == JXL_WHITE_POINT_D65)
        primaries = 1;
    else if (e.primaries == JXL_PRIMARIES_2100 && e.white_point == JXL_WHITE_POINT_D65)
        primaries = 9;
    else if (e.primaries == JXL_PRIMARIES_P3 && e.white_point == JXL_WHITE_POINT_D65)
        primaries = 12;
    else if (e.primaries == JXL_PRIMARIES_P3 && e.white_point == JXL_WHITE_POINT_DCI)
        primaries = 11;
    else
        return std::nullopt;
    if (e.color_space == JXL_COLOR_SPACE_GRAY && e.white_point != JXL_WHITE_POINT_D65)
        return std::nullopt;
    switch (e.transfer_function) {
    case JXL_TRANSFER_FUNCTION_SRGB: transfer = 13; break;
    case JXL_TRANSFER_FUNCTION_709: transfer = 1; break;
    case JXL_TRANSFER_FUNCTION_LINEAR: transfer = 8; break;
    case JXL_TRANSFER_FUNCTION_PQ: transfer = 16; break;
    case JXL_TRANSFER_FUNCTION_HLG: transfer = 18; break;
    case JXL_TRANSFER_FUNCTION_GAMMA:
        if (std::abs(e.gamma - 1 / 2.2) < 0.001)
            transfer = 4;
        else if (std::abs(e.gamma - 1.0) < 0.001)
            transfer = 8;
        else
            return std::nullopt;
        break;
    default:
        return std::nullopt;
    }
    return std::make_pair(primaries, transfer);
}

// libjxl's own buffers and the frame it decodes into, on large pages where they are large:
// the decoding child starts with no memory of its own, and its 4 KB pages cost a fault each.
void* AllocateForLibjxl(void*, std::size_t size)
{
    return AllocateLarge(size);
}
void FreeForLibjxl(void*, void* p)
{
    std::free(p);
}
constexpr JxlMemoryManager kLargePages{nullptr, AllocateForLibjxl, FreeForLibjxl};

struct FreeDeleter {
    void operator()(std::uint8_t* p) const { std::free(p); }
};

// The colours of the picture as a transform to sRGB (null when already sRGB).
color::SharedTransform ColourOf(JxlDecoder* dec)
{
    // A colour encoding libjxl can name is taken as such (sRGB needs nothing); its
    // generated ICC profiles stray from lcms2's sRGB by several levels.
    JxlColorEncoding encoding{};
    if (JxlDecoderGetColorAsEncodedProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &encoding) == JXL_DEC_SUCCESS) {
        const auto nclx = NclxOf(encoding);
        if (nclx)
            return color::NclxToSrgb(nclx->first, nclx->second);
    }
    std::size_t size = 0;
    if (JxlDecoderGetICCProfileSize(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) == JXL_DEC_SUCCESS && size >= 128 &&
        size < (32u << 20)) {
        QByteArray icc(qsizetype(size), Qt::Uninitialized);
        if (JxlDecoderGetColorAsICCProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, reinterpret_cast<std::uint8_t*>(icc.data()),
                                           size) == JXL_DEC_SUCCESS)
            return color::IccToSrgb(icc);
    }
    return nullptr;
}

// Whether the frame's rows need nothing but reordering to become the picture.
bool RowsAsTheyAre(const JxlPixelFormat& format, const color::SharedTransform& colour)
{
    return format.num_channels == 3 && format.data_type == JXL_TYPE_UINT8 && !colour;
}

std::unique_ptr<TBitmap> DecodeJxl(const JxlCodestream& codestream)
{
    JxlDecoderPtr decoder = JxlDecoderMake(&kLargePages);
    JxlThreadParallelRunnerPtr runner = JxlThreadParallelRunnerMake(&kLargePages, JxlThreadParallelRunnerDefaultNumWorkerThreads());
    if (!decoder || !runner)
        throw std::bad_alloc();
    JxlDecoder* dec = decoder.get();
    if (JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetParallelRunner(dec, JxlThreadParallelRunner, runner.get()) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(dec, codestream.data, codestream.size) != JXL_DEC_SUCCESS)
        Fail(QStringLiteral("décodeur indisponible"));
    JxlDecoderCloseInput(dec);

    JxlBasicInfo info{};
    JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    std::unique_ptr<std::uint8_t[], FreeDeleter> pixels;
    color::SharedTransform colour;
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(dec);
        switch (status) {
        case JXL_DEC_ERROR: {
            // libjxl 0.7 reports a codestream that ends early as an error once the input is closed.
            if (codestream.cut)
                Fail(QStringLiteral("fichier tronqué"));
            // libjxl tells a damaged file from one using what it cannot decode by no code.
            const std::uint32_t v = JxlDecoderVersion();
            Fail(QStringLiteral("données endommagées ou fonction que libjxl %1.%2 ne décode pas").arg(v / 1000000).arg(v / 1000 % 1000));
        }
        case JXL_DEC_NEED_MORE_INPUT:
            Fail(QStringLiteral("fichier tronqué"));
        case JXL_DEC_BASIC_INFO:
            if (JxlDecoderGetBasicInfo(dec, &info) != JXL_DEC_SUCCESS)
                Fail(QStringLiteral("en-tête endommagé"));
            // The size after the orientation is what the frame will have.
            CheckPictureSize(info.xsize, info.ysize);
            format.data_type = info.bits_per_sample > 8 ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8;
            format.num_channels = info.alpha_bits > 0 ? 4 : 3;
            break;
        case JXL_DEC_COLOR_ENCODING:
            colour = ColourOf(dec);
            // Opaque 8-bit sRGB rows go to the parent as libjxl leaves them, and the child
            // needs no bitmap of its own.
            PrepareIsolatedBitmap(int(info.xsize), int(info.ysize), !RowsAsTheyAre(format, colour));
            break;
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
            std::size_t size = 0;
            if (JxlDecoderImageOutBufferSize(dec, &format, &size) != JXL_DEC_SUCCESS)
                Fail(QStringLiteral("format de pixels inattendu"));
            const std::size_t expected = std::size_t(info.xsize) * info.ysize * format.num_channels *
                                         (format.data_type == JXL_TYPE_UINT16 ? 2 : 1);
            if (size != expected)
                Fail(QStringLiteral("format de pixels inattendu"));
            pixels.reset(static_cast<std::uint8_t*>(AllocateLarge(size)));
            if (!pixels)
                throw std::bad_alloc();
            if (JxlDecoderSetImageOutBuffer(dec, &format, pixels.get(), size) != JXL_DEC_SUCCESS)
                Fail(QStringLiteral("format de pixels inattendu"));
            break;
        }
        case JXL_DEC_FULL_IMAGE: {
            // The first frame is enough. A decoding child is ended once its parent has
            // the picture: stopping the runner's threads and freeing the decoder first
            // only delays it.
            if (InIsolatedChild()) {
                (void)decoder.release();
                (void)runner.release();
            }
            const std::size_t stride = std::size_t(info.xsize) * std::size_t(format.num_channels) * (format.data_type == JXL_TYPE_UINT16 ? 2 : 1);
            if (RowsAsTheyAre(format, colour) && ReturnIsolatedRgbRows(pixels.get(), stride, int(info.xsize), int(info.ysize))) {
                (void)pixels.release(); // the parent reads them until the child ends
                return nullptr;
            }
            auto bitmap = std::make_unique<TBitmap>(int(info.xsize), int(info.ysize));
            RgbRows rows;
            rows.data = pixels.get();
            rows.width = int(info.xsize);
            rows.height = int(info.ysize);
            rows.channels = int(format.num_channels);
            rows.bits = format.data_type == JXL_TYPE_UINT16 ? 16 : 8;
            rows.stride = stride;
            rows.premultiplied = info.alpha_premultiplied;
            StoreRgbRows(rows, *bitmap);
            color::ConvertToSrgb(*bitmap, colour);
            return bitmap;
        }
        case JXL_DEC_SUCCESS:
            Fail(QStringLiteral("aucune image dans le fichier"));
        default:
            break;
        }
    }
}

} // namespace

std::unique_ptr<TGraphic> ReadJxl(const QByteArray& data)
{
    const auto* file = reinterpret_cast<const std::uint8_t*>(data.constData());
    const JxlSignature signature = JxlSignatureCheck(file, std::size_t(data.size()));
    if (signature != JXL_SIG_CODESTREAM && signature != JXL_SIG_CONTAINER)
        Fail(QStringLiteral("ce n'est pas un fichier JPEG XL"));
    // The boxes are walked in this process, the codestream decoded in the child.
    JxlCodestream codestream;
    if (signature == JXL_SIG_CONTAINER) {
        codestream = JxlCodestreamOf(file, std::size_t(data.size()));
    } else {
        codestream.data = file;
        codestream.size = std::size_t(data.size());
    }
    if (codestream.size == 0)
        Fail(QStringLiteral("flux de code vide"));
    return DecodeIsolated(QStringLiteral("JPEG XL"), [&] { return DecodeJxl(codestream); });
}
