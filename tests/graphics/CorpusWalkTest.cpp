// Every sample of the shared corpus for BMP, GIF, JPEG, PNG and TIFF opens through the
// format registry and agrees with an independent decoding: the reference picture shipped
// next to it, or else Pillow (python3-pil) or ImageMagick run on the same file. Every
// broken sample gives the program's error, except the few listed below that decode to a
// picture the way libraries show them.
#include "support/ReaderTestSupport.h"
#include "graphics/formats/FormatRegistry.h"
#include "support/TestSupport.h"
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cmath>
#include <QStandardPaths>
#include <iostream>
#include <map>
#include <optional>

using namespace fixtures;

namespace {

// The independent decoder of a format of today (see ToolDecode).
enum class Tool { None, HeifConvert, Dwebp, Djxl, DcrawEmu };

enum class Reference {
    Default,          // <stem>.ref.png when present, else Pillow
    Pillow,           // Pillow, with the embedded ICC profile applied
    PillowNoProfile,  // Pillow, pixels as stored
    ImageMagick,
    ImageMagickFrame, // ImageMagick's first frame, placed at the top left of a white screen
    OtherFile,        // the reference of another sample holding the same picture
    ShippedPng,       // <stem>.ref.png, for today's formats whose own decoder falls short
    None,             // no independent decoder agrees on this file; it must open
    Refused,          // must be refused with a clear text
    ToolOutput,       // the format's tool, its numbered output named in `other` (the primary among several)
    AvifdecTransformed, // avifdec's picture, with the crop, turn and mirror avifdec reports applied
};

struct Expectation {
    Reference reference = Reference::Default;
    int maxDiff = -1;       // largest channel difference allowed, -1 for the format's default
    double meanDiff = -1;   // mean of the per-pixel largest difference
    const char* other = ""; // OtherFile: the sample (or its .ref.png) to compare with
    const char* why = "";
    double minPsnr = 0;     // for today's formats, instead of the format's own
};

// Files that need something other than the default comparison, and why.
const std::map<QString, Expectation>& Exceptions()
{
    static const std::map<QString, Expectation> table = {
        {"bmp/bmpsuite-rgb24jpeg.bmp", {Reference::OtherFile, 80, 8, "bmp/bmpsuite-rgb24.ref.png", "the same picture as rgb24, JPEG-compressed"}},
        {"bmp/bmpsuite-rgb24png.bmp", {Reference::OtherFile, 0, 0, "bmp/bmpsuite-rgb24.ref.png", "the same picture as rgb24, PNG-compressed"}},
        {"bmp/cimg-rle4deltaXY.bmp", {Reference::None, -1, -1, "", "ImageMagick paints the pixels a delta skips with colour 0; they stay white here, as bmpsuite's references show them transparent"}},
        {"gif/oiio-gif_test_disposal_method.gif", {Reference::ImageMagickFrame, -1, -1, "", "Pillow fills the screen outside the first frame with the background colour"}},
        {"jpg/ljt-monkey12.jpg", {Reference::Refused, -1, -1, "12 bits", "libjpeg-turbo in Debian decodes 8-bit JPEG only"}},
        {"jpg/pillow-icc_profile_big.jpg", {Reference::Pillow, -1, -1, "", "a LUT-based ICC profile, converted by lcms2 on both sides"}},
        {"tif/im-input_gray_4bit_matte.tif", {Reference::ImageMagick, -1, -1, "", "Pillow cannot open 4-bit grey with alpha"}},
        {"tif/libtiffpic-flower-minisblack-12.tif", {Reference::ImageMagick, -1, -1, "", "Pillow cannot open 12-bit samples"}},
        {"tif/libtiff-logluv-3c-16b.tif", {Reference::ImageMagick, -1, -1, "", "Pillow cannot open LogLuv"}},
        {"tif/libtiff-minisblack-2c-8b-alpha.tif", {Reference::None, -1, -1, "", "Pillow cannot open planar grey with alpha and ImageMagick shows it green"}},
        {"tif/libtiff-float64_predictor2_le_lzw.tif", {Reference::None, -1, -1, "", "floating-point samples without a stated range: decoders disagree on the scale"}},
        {"tif/libtiffpic-caspian.tif", {Reference::None, -1, -1, "", "floating-point samples without a stated range: decoders disagree on the scale"}},
        {"tif/libtiffpic-text.tif", {Reference::None, -1, -1, "", "ImageMagick ignores WhiteIsZero in this ThunderScan file; its last strip is damaged"}},
        {"tif/pillow-hopper.Lab.tif", {Reference::OtherFile, 50, 4, "tif/pillow-hopper_bigtiff.tif", "the same picture stored as RGB; Lab and back costs a few levels"}},
        {"tif/pillow-tiff_16bit_RGBa.tif", {Reference::Default, 3, 1, "", "associated alpha at 16 bits rounds differently"}},
        {"png/pngsuite-basi2c16.png", {Reference::Default, 2, 1, "", "16-bit samples through gAMA 1.0: rounded to 8 bits first on both sides, by other formulas"}},
        {"png/pngsuite-basn2c16.png", {Reference::Default, 2, 1, "", "16-bit samples through gAMA 1.0: rounded to 8 bits first on both sides, by other formulas"}},
        {"png/pngsuite-basn6a16.png", {Reference::Default, 2, 1, "", "16-bit samples through gAMA 1.0: rounded to 8 bits first on both sides, by other formulas"}},
        {"png/pngsuite-bgai4a16.png", {Reference::Default, 2, 1, "", "16-bit samples through gAMA 1.0: rounded to 8 bits first on both sides, by other formulas"}},
        {"png/pngsuite-oi9n2c16.png", {Reference::Default, 2, 1, "", "16-bit samples through gAMA 1.0: rounded to 8 bits first on both sides, by other formulas"}},
        // Today's formats: what their libraries cannot open, and where their own
        // decoders fall short as references.
        {"heic/crabbyavif-blue_422.heic", {Reference::Default, -1, -1, "", "made from a blue picture, but its coded samples are magenta (Y 86, Cb 214, Cr 208, full range): ffmpeg's own HEVC decoder on the stream taken out of the file agrees with libheif, so the file's encoder made them so"}},
        {"heic/crabbyavif-blue_444.heic", {Reference::Default, -1, -1, "", "magenta in its coded samples, as blue_422 (ffmpeg's own HEVC decoder agrees)"}},
        {"heic/pillowheif-zPug_3.heic", {Reference::ToolOutput, -1, -1, "-2", "heif-convert writes every top-level picture, the primary second"}},
        {"avif/libavif-color_grid_alpha_grid_tile_shared_in_dimg.avif", {Reference::None, -1, -1, "",
                                                                          "a monochrome tile item shared by the colour grid (of 4:4:4 tiles) and the alpha grid: libheif 1.19 refuses the grid (\"Wrong tile image chroma format\"), so the reader puts it together tile by tile; libavif's avifdec refuses it too (\"requires 4 tiles, and only 3 were found\"), so no independent decoder opens it (HeifGridTest compares its tiles with libheif's own)"}},
        {"avif/crabbyavif-alpha_premultiplied.avif", {Reference::Default, -1, -1, "", "heif-convert writes premultiplied colours as if they were straight", 35}},
        {"avif/crabbyavif-overlay_outside_bounds.avif", {Reference::ToolOutput, -1, -1, "-3",
                                                         "heif-convert writes every top-level picture, the primary (the overlay) third; libheif 1.15 read past a heap buffer on it (found by fuzzing), 1.19 runs clean under valgrind"}},
        {"avif/libavif-color_grid_gainmap_different_grid.avif", {Reference::None, -1, -1, "", "nclx PQ (2/16/2) converted to sRGB here; heif-convert leaves the colours as coded"}},
        {"avif/libavif-unsupported_gainmap_version.avif", {Reference::None, -1, -1, "", "nclx PQ (2/16/2) converted to sRGB here; heif-convert leaves the colours as coded"}},
        {"avif/libavif-colors_hdr_p3.avif", {Reference::None, -1, -1, "", "nclx Display P3 with PQ converted to sRGB here; heif-convert leaves the colours as coded"}},
        {"avif/libavif-colors_wcg_hdr_rec2020.avif", {Reference::None, -1, -1, "", "nclx BT.2020 with PQ converted to sRGB here; heif-convert leaves the colours as coded"}},
        {"avif/libavif-cosmos1650_yuv444_10bpc_p3pq.avif", {Reference::None, -1, -1, "", "nclx Display P3 with PQ converted to sRGB here; heif-convert leaves the colours as coded"}},
        {"avif/libavif-clap_irot_imir_non_essential.avif", {Reference::AvifdecTransformed, -1, -1, "", "heif-convert refuses it, as libheif 1.19 crops 8-bit pictures only (the reader crops and turns 10-bit ones itself): libavif's avifdec decodes it and says which crop, turn and mirror apply"}},
        {"avif/libavif-draw_points_idat_metasize0.avif", {Reference::OtherFile, -1, -1, "avif/libavif-draw_points_idat.avif",
                                                          "a 'meta' box of size 0 (to the end of the file), which libheif (1.19 too) does not read: its size is written out before libheif sees it; heif-convert refuses the file, so the same picture with a sized box is the reference"}},
        {"webp/pillow-hopper_orientation_6.webp", {Reference::Pillow, -1, -1, "", "dwebp ignores the EXIF orientation; Pillow (on libwebp) applies it", 40}},
        {"jxl/jxlconf-alpha_nonpremultiplied.jxl", {Reference::ShippedPng, -1, -1, "", "djxl 0.7 drops alpha from its PNG"}},
        {"jxl/jxlconf-alpha_triangles.jxl", {Reference::ShippedPng, -1, -1, "", "djxl 0.7 drops alpha from its PNG"}},
        {"jxl/jxlconf-blendmodes.jxl", {Reference::ShippedPng, -1, -1, "", "djxl 0.7 drops alpha from its PNG"}},
        {"jxl/kimageformats-rgba.jxl", {Reference::ShippedPng, -1, -1, "", "djxl 0.7 drops alpha from its PNG"}},
        {"jxl/jxlconf-sunset_logo.jxl", {Reference::ShippedPng, -1, -1, "", "djxl 0.7 drops alpha from its PNG"}},
        {"jxl/jxlconf-patches.jxl", {Reference::ShippedPng, -1, -1, "", "djxl writes 16 bits with a profile Pillow reads at 8", 40}},
        {"jxl/jxlconf-grayscale.jxl", {Reference::ShippedPng, -1, -1, "", "djxl writes grey with a profile that Pillow does not apply to grey"}},
        {"jxl/kimageformats-gray_linear_lossy.jxl", {Reference::ShippedPng, -1, -1, "", "djxl writes linear grey with a profile that Pillow does not apply to grey"}},
        {"jxl/jxlconf-grayscale_jpeg.jxl", {Reference::Default, -1, -1, "", "a recompressed JPEG: djxl and the library's pixel output round the DCT differently", 38}},
        {"jxl/jxlconf-cmyk_layers.jxl", {Reference::None, -1, -1, "", "CMYK with black as an extra channel: shown from the colour channels only, the black is not applied"}},
        {"jxl/jxltd-pq_gradient.jxl", {Reference::None, -1, -1, "", "PQ (HDR): reference white at 203 cd/m2 here, djxl tone-maps its own way"}},
        {"jxl/jxltd-splines.jxl", {Reference::Refused, -1, -1, "fonction que libjxl 0.7 ne décode pas", "libjxl 0.7 refuses it: its bound on the area splines cover is lower than the file needs (djxl 0.7 fails alike)"}},
        {"jxl/jxltd-square-extended-size-container.jxl", {Reference::None, -1, -1, "", "a 64-bit box size, which djxl 0.7 does not read: JxlContainerTest compares it with djxl of its codestream in a 32-bit box"}},
        {"raw/imagemeta-GoPro-HERO8.gpr", {Reference::Refused, -1, -1, "non pris en charge", "GoPro's VC-5 coding needs the GPR SDK, which Debian's LibRaw is built without"}},
    };
    return table;
}

// Broken samples that may decode to a picture, and why; all others must be refused.
const std::map<QString, const char*>& PicturesAllowed()
{
    static const std::map<QString, const char*> table = {
        {"bad/jpg/cimg-0x00-to-0xFF-between-segments.jpg", "libjpeg skips the garbage between segments"},
        {"bad/jpg/pillow-jpeg_ff00_header.jpg", "libjpeg skips the stray bytes"},
        {"bad/jpg/pillow-truncated_app14.jpg", "only an Adobe segment is cut; the picture is whole"},
        {"bad/jpg/pillow-truncated_jpeg.jpg", "cut in a scan: grey below the cut, as libjpeg shows it"},
        {"bad/tif/imagers-cmyk_u8_trunc_case.tif", "cut in the pixel data"},
        {"bad/bmp/bmpsuite-badbitssize.bmp", "only its advisory data size is wrong; every row is there (ImageMagick shows it too)"},
        {"bad/tif/libtiff-test_ifd_loop_subifd.tif", "the loop is in the chain of pages after the first, never followed"},
        {"bad/tif/libtiff-test_ifd_loop_to_self.tif", "the loop is in the chain of pages after the first, never followed"},
        {"bad/tif/imagers-clusterfuzz-5026894169374720.tif", "libtiff 4.5 decodes it; the crash it recorded was another reader's"},
        {"bad/tif/pillow-tiff_wrong_bits_per_sample.tif", "libtiff uses the one depth value it needs"},
        {"bad/avif/crabbyavif-invalid_color10x10_alpha5x5.avif", "libheif (1.15 and 1.19) accepts an alpha plane smaller than the picture"},
        {"bad/webp/imagers-panic.webp", "a valid lossless file that once crashed another decoder"},
        {"bad/jxl/filetype-fixture2.jxl", "a signature stub that libjxl decodes as a 1 x 1 picture"},
        {"bad/jxl/jxltd-clusterfuzz-djxl-4816304719134720.jxl", "the damage lies after the first frame, which is all that is read"},
    };
    return table;
}

struct Format {
    const char* folder;
    int maxDiff;
    double meanDiff;
    Tool tool = Tool::None; // the independent decoder, for today's formats
    double minPsnr = 0;     // when set, the comparison is by PSNR instead of the differences
    bool badOnly = false;   // a folder of broken samples only (camera raw files by maker)
};

// Lossless formats may differ by one level (16-bit samples and alpha rounded another way).
// Today's formats are compared by PSNR with their library family's own decoder: HEIF and
// AVIF within 40 dB (heif-convert rounds 10 and 12 bits by shifting and converts YCbCr
// with its own rounding), WebP and JPEG XL within 45 dB, raw files within 30 dB (both
// through LibRaw, but dcraw_emu writes its PPM with its own gamma table).
const Format kFormats[] = {
    {"bmp", 1, 1}, {"gif", 0, 0}, {"jpg", 6, 0.5}, {"png", 1, 1}, {"tif", 1, 1},
    {"heic", 255, 255, Tool::HeifConvert, 40}, {"avif", 255, 255, Tool::HeifConvert, 40},
    {"webp", 255, 255, Tool::Dwebp, 45}, {"jxl", 255, 255, Tool::Djxl, 45},
    {"raw", 255, 255, Tool::DcrawEmu, 30},
    {"arw", 0, 0, Tool::None, 0, true}, {"cr2", 0, 0, Tool::None, 0, true}, {"cr3", 0, 0, Tool::None, 0, true},
    {"crw", 0, 0, Tool::None, 0, true}, {"dng", 0, 0, Tool::None, 0, true}, {"iiq", 0, 0, Tool::None, 0, true},
    {"mrw", 0, 0, Tool::None, 0, true}, {"nef", 0, 0, Tool::None, 0, true}, {"orf", 0, 0, Tool::None, 0, true},
    {"raf", 0, 0, Tool::None, 0, true}, {"rw2", 0, 0, Tool::None, 0, true}, {"x3f", 0, 0, Tool::None, 0, true},
};

// Pillow's decoding as a PPM on white: first frame, EXIF orientation applied, 16-bit grey
// scaled, the ICC profile converted to sRGB unless told not to.
const char* kPillowScript = R"(
import io, sys
from PIL import Image, ImageOps
path, profile = sys.argv[1], sys.argv[2] == "icc"
orient = len(sys.argv) < 4 or sys.argv[3] != "keep"
im = Image.open(path)
im.seek(0)
# PNG's gAMA without a profile or an sRGB chunk, as browsers take it (after compositing, as
# the reader does): the samples to the power 1/gamma are linear light, shown through sRGB.
gamma = im.info.get("gamma") if im.format == "PNG" and "srgb" not in im.info and not im.info.get("icc_profile") else None
if gamma and abs(gamma - 1 / 2.2) < 0.0005:
    gamma = None
if orient:
    im = ImageOps.exif_transpose(im)
if im.mode == "I" or im.mode.startswith("I;16"):
    im = im.convert("I").point(lambda v: v * (1 / 257.0) + 0.5).convert("L")
icc = im.info.get("icc_profile")
if profile and icc and im.mode in ("RGB", "RGBA"):
    from PIL import ImageCms
    src = ImageCms.ImageCmsProfile(io.BytesIO(icc))
    im = ImageCms.profileToProfile(im, src, ImageCms.createProfile("sRGB"), outputMode=im.mode)
im = im.convert("RGBA")
out = Image.alpha_composite(Image.new("RGBA", im.size, (255, 255, 255, 255)), im).convert("RGB")
if profile and gamma:
    def encode(v):
        lin = (v / 255.0) ** (1 / gamma)
        return round(255 * (12.92 * lin if lin <= 0.0031308 else 1.055 * lin ** (1 / 2.4) - 0.055))
    out = out.point([encode(v) for v in range(256)] * 3)
sys.stdout.buffer.write(b"P6\n%d %d\n255\n" % out.size + out.tobytes())
)";

QString PythonWithPillow()
{
    static const QString found = [] {
        for (const QString& candidate : {QStringLiteral("/usr/bin/python3"), QStandardPaths::findExecutable(QStringLiteral("python3"))}) {
            if (candidate.isEmpty() || !QFileInfo(candidate).isExecutable())
                continue;
            QProcess p;
            p.start(candidate, {QStringLiteral("-c"), QStringLiteral("import PIL.Image, PIL.ImageCms")});
            if (p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
                return candidate;
        }
        return QString();
    }();
    return found;
}

QString ImageMagick()
{
    static const QString found = [] {
        const QString system = QStringLiteral("/usr/bin/convert");
        return QFileInfo(system).isExecutable() ? system : QStandardPaths::findExecutable(QStringLiteral("convert"));
    }();
    return found;
}

std::optional<QImage> RunToPpm(const QString& program, const QStringList& args)
{
    if (program.isEmpty())
        return std::nullopt;
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    QImage img = QImage::fromData(p.readAllStandardOutput(), "PPM");
    if (img.isNull())
        return std::nullopt;
    return img.convertToFormat(QImage::Format_RGB32);
}

std::optional<QImage> PillowDecode(const QString& path, bool profile, bool orient = true)
{
    return RunToPpm(PythonWithPillow(), {QStringLiteral("-c"), QString::fromUtf8(kPillowScript), path,
                                         profile ? QStringLiteral("icc") : QStringLiteral("none"),
                                         orient ? QStringLiteral("orient") : QStringLiteral("keep")});
}

// The decoders of the libraries' own families, run as programs into a temporary file:
// heif-convert (libheif), dwebp (libwebp), djxl (libjxl), dcraw_emu (LibRaw) with the
// camera's white balance into sRGB. Their output is read by Pillow with its ICC profile
// converted to sRGB (heif-convert and djxl embed the file's profile); none of them
// applies HEIF nclx colours, WebP's ICC profile or WebP's EXIF orientation.

std::optional<QImage> ToolDecode(Tool tool, const QString& path, const QString& numbered = {})
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return std::nullopt;
    QString program, out;
    QStringList args;
    switch (tool) {
    case Tool::HeifConvert:
        program = QStringLiteral("/usr/bin/heif-convert");
        out = dir.filePath(QStringLiteral("out.png"));
        args = {path, out};
        break;
    case Tool::Dwebp:
        program = QStringLiteral("/usr/bin/dwebp");
        out = dir.filePath(QStringLiteral("out.png"));
        args = {path, QStringLiteral("-o"), out};
        break;
    case Tool::Djxl:
        program = QStringLiteral("/usr/bin/djxl");
        out = dir.filePath(QStringLiteral("out.png"));
        args = {path, out};
        break;
    case Tool::DcrawEmu: {
        // dcraw_emu writes next to its input.
        const QString copy = dir.filePath(QStringLiteral("in.") + QFileInfo(path).suffix());
        if (!QFile::copy(path, copy))
            return std::nullopt;
        program = QStringLiteral("/usr/bin/dcraw_emu");
        out = copy + QStringLiteral(".ppm");
        args = {QStringLiteral("-w"), QStringLiteral("-o"), QStringLiteral("1"), copy};
        break;
    }
    case Tool::None:
        return std::nullopt;
    }
    if (!QFileInfo(program).isExecutable())
        return std::nullopt;
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    // heif-convert numbers its outputs when a file holds several top-level pictures.
    if (tool == Tool::HeifConvert && (!numbered.isEmpty() || !QFileInfo::exists(out)))
        out = dir.filePath(QStringLiteral("out%1.png").arg(numbered.isEmpty() ? QStringLiteral("-1") : numbered));
    if (!QFileInfo::exists(out))
        return std::nullopt;
    return PillowDecode(out, true, false);
}

// libavif's avifdec (an AV1 decoder family of its own) writes the coded picture without
// its transforms and prints them: the derived crop rectangle, the quarter turns
// anticlockwise and the mirror mode (0 top-bottom, 1 left-right), applied in that order.
std::optional<QImage> AvifdecTransformed(const QString& path)
{
    const QString program = QStringLiteral("/usr/bin/avifdec");
    QTemporaryDir dir;
    if (!dir.isValid() || !QFileInfo(program).isExecutable())
        return std::nullopt;
    const QString out = dir.filePath(QStringLiteral("out.png"));
    QProcess p;
    p.start(program, {QStringLiteral("-d"), QStringLiteral("8"), path, out});
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    const QString info = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    auto img = PillowDecode(out, true, false);
    if (!img)
        return std::nullopt;
    const auto crop = QRegularExpression(QStringLiteral("derived crop rect: X: (\\d+), Y: (\\d+), W: (\\d+), H: (\\d+)")).match(info);
    if (crop.hasMatch())
        *img = img->copy(crop.captured(1).toInt(), crop.captured(2).toInt(), crop.captured(3).toInt(), crop.captured(4).toInt());
    const auto turn = QRegularExpression(QStringLiteral("irot \\(Rotation\\) *: (\\d)")).match(info);
    if (turn.hasMatch())
        *img = img->transformed(QTransform().rotate(-90.0 * turn.captured(1).toInt()));
    const auto mirror = QRegularExpression(QStringLiteral("imir \\(Mirror\\) *: Mode (\\d)")).match(info);
    if (mirror.hasMatch())
        *img = img->mirrored(mirror.captured(1) == QLatin1String("1"), mirror.captured(1) == QLatin1String("0"));
    return img;
}

// Whether a PNG's colours come from gAMA (no iCCP or sRGB chunk), which shipped
// references ignore: Pillow then decodes it, with the gamma applied as browsers do.
bool GammaDescribesColours(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(1 << 16);
    const qsizetype idat = head.indexOf("IDAT");
    const QByteArray before = head.left(idat < 0 ? head.size() : idat);
    return before.contains("gAMA") && !before.contains("sRGB") && !before.contains("iCCP");
}

// Peak signal-to-noise ratio over the three channels, in dB (99 for identical pictures).
double Psnr(const TBitmap& ours, const QImage& ref)
{
    double sum = 0;
    for (int y = 0; y < ours.Height(); ++y)
        for (int x = 0; x < ours.Width(); ++x) {
            const std::uint32_t a = PixelAt(ours, x, y), b = ref.pixel(x, y) & 0xFFFFFF;
            for (int shift : {0, 8, 16}) {
                const double d = double(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
                sum += d * d;
            }
        }
    const double mse = sum / (3.0 * ours.Width() * ours.Height());
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

std::optional<QImage> MagickDecode(const QString& path)
{
    return RunToPpm(ImageMagick(), {path + QStringLiteral("[0]"), QStringLiteral("-auto-orient"), QStringLiteral("-background"),
                                    QStringLiteral("white"), QStringLiteral("-alpha"), QStringLiteral("remove"),
                                    QStringLiteral("-alpha"), QStringLiteral("off"), QStringLiteral("-depth"),
                                    QStringLiteral("8"), QStringLiteral("ppm:-")});
}

// A shipped reference picture, transparency composited on white.
std::optional<QImage> RefPng(const QString& path)
{
    QImage ref(path, "PNG");
    if (ref.isNull())
        return std::nullopt;
    QImage onWhite(ref.size(), QImage::Format_RGB32);
    onWhite.fill(Qt::white);
    const QImage argb = ref.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < ref.height(); ++y)
        for (int x = 0; x < ref.width(); ++x) {
            const QRgb p = argb.pixel(x, y);
            const int a = qAlpha(p);
            auto over = [a](int c) { return (c * a + 255 * (255 - a) + 127) / 255; };
            onWhite.setPixel(x, y, qRgb(over(qRed(p)), over(qGreen(p)), over(qBlue(p))));
        }
    return onWhite;
}

// Compares ours with the reference: sizes, largest and mean per-pixel channel difference.
// Where the reference is only the first frame, the rest of ours must be white.
void Compare(const TBitmap& ours, const QImage& ref, int maxDiff, double meanDiff, bool frameOnly)
{
    if (!frameOnly) {
        ASSERT_EQ(ours.Width(), ref.width());
        ASSERT_EQ(ours.Height(), ref.height());
    } else {
        ASSERT_LE(ref.width(), ours.Width());
        ASSERT_LE(ref.height(), ours.Height());
    }
    int worst = 0;
    double total = 0;
    for (int y = 0; y < ours.Height(); ++y)
        for (int x = 0; x < ours.Width(); ++x) {
            const std::uint32_t expected = x < ref.width() && y < ref.height() ? ref.pixel(x, y) & 0xFFFFFF : 0xFFFFFF;
            const int d = ChannelDistance(PixelAt(ours, x, y), expected);
            worst = std::max(worst, d);
            total += d;
        }
    const double mean = total / (double(ours.Width()) * ours.Height());
    EXPECT_LE(worst, maxDiff);
    EXPECT_LE(mean, meanDiff);
}

class CorpusWalk : public testing::TestWithParam<Format> {};

TEST_P(CorpusWalk, EverySampleOpensAndMatchesAnIndependentDecoding)
{
    SKIP_WITHOUT_CORPUS();
    const Format f = GetParam();
    if (f.badOnly)
        GTEST_SKIP() << "broken samples only";
    const QDir dir(CorpusDir() + QLatin1Char('/') + QLatin1String(f.folder));
    double lowestPsnr = 99;
    QStringList files;
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name))
        if (!name.endsWith(QLatin1String(".ref.png")))
            files << name;
    ASSERT_FALSE(files.isEmpty());
    int compared = 0, unchecked = 0;
    for (const QString& name : files) {
        const QString rel = QLatin1String(f.folder) + QLatin1Char('/') + name;
        const QString path = dir.filePath(name);
        SCOPED_TRACE(rel.toStdString());
        const auto it = Exceptions().find(rel);
        const Expectation e = it != Exceptions().end() ? it->second : Expectation{};
        if (e.reference == Reference::Refused) {
            try {
                ReadGraphicFile(path);
                ADD_FAILURE() << "opened, but should be refused: " << e.why;
            } catch (const EInvalidGraphic& err) {
                EXPECT_TRUE(err.Text().contains(QString::fromUtf8(e.other))) << err.Text().toStdString();
            }
            continue;
        }
        std::unique_ptr<TGraphic> g;
        try {
            g = ReadGraphicFile(path);
        } catch (const ECorvandelError& err) {
            ADD_FAILURE() << "refused: " << err.Text().toStdString();
            continue;
        }
        ASSERT_TRUE(g);
        ASSERT_FALSE(g->Empty());
        const TBitmap ours = Pixels(*g);
        std::optional<QImage> ref;
        switch (e.reference) {
        case Reference::Default:
            if (f.tool != Tool::None)
                ref = ToolDecode(f.tool, path);
            else
                ref = QFileInfo::exists(RefPngPath(path)) ? RefPng(RefPngPath(path)) : PillowDecode(path, true);
            if (f.folder == QLatin1String("png") && GammaDescribesColours(path))
                ref = PillowDecode(path, true);
            break;
        case Reference::ShippedPng: ref = RefPng(RefPngPath(path)); break;
        case Reference::AvifdecTransformed: ref = AvifdecTransformed(path); break;
        case Reference::ToolOutput: ref = ToolDecode(f.tool, path, QString::fromUtf8(e.other)); break;
        case Reference::Pillow: ref = PillowDecode(path, true); break;
        case Reference::PillowNoProfile: ref = PillowDecode(path, false); break;
        case Reference::ImageMagick:
        case Reference::ImageMagickFrame: ref = MagickDecode(path); break;
        case Reference::OtherFile: {
            const QString other = CorpusDir() + QLatin1Char('/') + QLatin1String(e.other);
            ref = other.endsWith(QLatin1String(".ref.png")) ? RefPng(other)
                  : f.tool != Tool::None                    ? ToolDecode(f.tool, other)
                                                            : PillowDecode(other, true);
            break;
        }
        default:
            break;
        }
        if (e.reference == Reference::None || !ref) {
            ++unchecked;
            continue;
        }
        ++compared;
        if (f.minPsnr > 0) {
            ASSERT_EQ(ours.Width(), ref->width());
            ASSERT_EQ(ours.Height(), ref->height());
            const double psnr = Psnr(ours, *ref);
            lowestPsnr = std::min(lowestPsnr, psnr);
            EXPECT_GE(psnr, e.minPsnr > 0 ? e.minPsnr : f.minPsnr) << e.why;
            continue;
        }
        Compare(ours, *ref, e.maxDiff >= 0 ? e.maxDiff : f.maxDiff, e.meanDiff >= 0 ? e.meanDiff : f.meanDiff,
                e.reference == Reference::ImageMagickFrame);
    }
    std::cout << "[          ] " << f.folder << ": " << files.size() << " samples, " << compared
              << " compared with an independent decoding, " << unchecked << " opened only";
    if (f.minPsnr > 0)
        std::cout << ", lowest PSNR " << lowestPsnr << " dB";
    std::cout
              << (PythonWithPillow().isEmpty() ? " (python3-pil not found)" : "")
              << (ImageMagick().isEmpty() ? " (ImageMagick not found)" : "") << "\n";
}

TEST_P(CorpusWalk, EveryBrokenSampleIsRefusedClearly)
{
    SKIP_WITHOUT_CORPUS();
    const Format f = GetParam();
    const QDir dir(CorpusDir() + QStringLiteral("/bad/") + QLatin1String(f.folder));
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
        const QString rel = QStringLiteral("bad/") + QLatin1String(f.folder) + QLatin1Char('/') + name;
        SCOPED_TRACE(rel.toStdString());
        const bool pictureAllowed = PicturesAllowed().count(rel) > 0;
        try {
            const auto g = ReadGraphicFile(dir.filePath(name));
            EXPECT_TRUE(pictureAllowed) << "opened a broken file";
            ASSERT_TRUE(g);
            EXPECT_FALSE(g->Empty());
            Pixels(*g);
        } catch (const EInvalidGraphic& err) {
            // The file name, then the reader's own French text.
            const QString text = err.Text();
            ASSERT_TRUE(text.startsWith(name + QStringLiteral(" : "))) << text.toStdString();
            const QString detail = text.mid(name.size() + 3);
            EXPECT_TRUE(detail.startsWith(QStringLiteral("Image ")) || detail.startsWith(QStringLiteral("Dimensions d'image")))
                << text.toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, CorpusWalk, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<Format>& i) { return std::string(i.param.folder); });

} // namespace
