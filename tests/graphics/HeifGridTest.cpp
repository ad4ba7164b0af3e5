// HEIF and AVIF grids put together tile by tile, the reader's way round libheif 1.19's
// refusal of grids whose tiles differ in chroma format: on grids made here by heif-enc and
// avifenc the tile-by-tile picture must be exactly libheif's own grid decoding, and the
// corpus grid libheif refuses must show its colour tiles as libheif decodes them alone.
#include "graphics/formats/FormatRegistry.h"
#include "graphics/formats/Readers.h"
#include "support/ReaderTestSupport.h"
#include <libheif/heif.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <iostream>
#include <optional>

using namespace fixtures;

namespace {

// A picture with no symmetry; alpha falls off to the right when asked for.
QImage Drawn(int w, int h, bool alpha, bool deep)
{
    QImage img(w, h, deep ? QImage::Format_RGBA64 : QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Alpha runs from 255 at the left down to a little above 0. Multiplying by 257 widens
            // it to 16 bits exactly, 255 becoming 65535.
            const int a = alpha ? std::max(0, 255 - x * 255 / w) : 255;
            // Red follows x and green follows y, so a tile put in the wrong place changes the
            // colours. Blue wraps round at 16 bits and gives fine detail that differs from tile to
            // tile.
            img.setPixelColor(x, y, QColor::fromRgba64(quint16(x * 65535 / w), quint16(y * 65535 / h), quint16((x * y * 37) & 0xFFFF),
                                                       quint16(a * 257)));
        }
    return img;
}

// Runs an encoder in `dir`; {dir} in the arguments is that folder. The file made, or nothing.
std::optional<QByteArray> Run(const QString& program, QStringList args, const QTemporaryDir& dir, const QString& out)
{
    // A missing encoder, a failed run and a missing output all give nothing, which lets the caller
    // leave the case out and not fail on machines without these tools.
    const QString path = QStringLiteral("/usr/bin/") + program;
    if (!QFileInfo(path).isExecutable())
        return std::nullopt;
    // The list is a copy, so the case keeps its {dir} marks.
    for (QString& a : args)
        a.replace(QStringLiteral("{dir}"), dir.path());
    QProcess p;
    p.start(path, args);
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return std::nullopt;
    QFile f(dir.filePath(out));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}

struct GridCase {
    const char* name;
    const char* program;
    QStringList args;
    const char* suffix;
    int width, height; // of the picture
    int tileWidth, tileHeight; // for heif-enc's tile files; 0 when the encoder cuts the picture itself
    bool alpha, deep;
};

// Writes the input in the form the encoder wants, then runs it. The input names and the out.
// suffix must match those spelled out in the case's arguments, since nothing else ties them
// together.
std::optional<QByteArray> EncodeGrid(const GridCase& c, const QTemporaryDir& dir)
{
    const QImage drawn = Drawn(c.width, c.height, c.alpha, c.deep);
    if (c.tileWidth == 0) {
        if (!drawn.save(dir.filePath(QStringLiteral("in.png")), "PNG"))
            return std::nullopt;
    } else {
        // heif-enc takes one file per tile, named by row then column; the last ones overhang.
        for (int ty = 0; ty * c.tileHeight < c.height; ++ty)
            for (int tx = 0; tx * c.tileWidth < c.width; ++tx) {
                QImage tile(c.tileWidth, c.tileHeight, drawn.format());
                // A new QImage has undefined pixels, and the loops below fill only the part inside
                // the picture. For 100 x 90 in tiles of 64, the last tile gets 36 x 26 drawn
                // pixels and the rest stays black.
                tile.fill(Qt::black);
                for (int y = 0; y < c.tileHeight && ty * c.tileHeight + y < c.height; ++y)
                    for (int x = 0; x < c.tileWidth && tx * c.tileWidth + x < c.width; ++x)
                        tile.setPixelColor(x, y, drawn.pixelColor(tx * c.tileWidth + x, ty * c.tileHeight + y));
                // Row and column are padded to two digits, as in the tile-00-00.png of the
                // arguments. That first name is the only one heif-enc is given; it finds the
                // others by the pattern.
                if (!tile.save(dir.filePath(QStringLiteral("tile-%1-%2.png").arg(ty, 2, 10, QLatin1Char('0')).arg(tx, 2, 10, QLatin1Char('0'))), "PNG"))
                    return std::nullopt;
            }
    }
    return Run(QString::fromLatin1(c.program), c.args, dir, QStringLiteral("out.") + QLatin1String(c.suffix));
}

// The switch outlives a single read, so it is put back by the destructor, even when a failed
// ASSERT leaves the test early. It goes back to false, not to an earlier value, so these must not
// be nested.
struct ForcedByTiles {
    ForcedByTiles() { ForceHeifGridByTiles(true); }
    ~ForcedByTiles() { ForceHeifGridByTiles(false); }
};

TEST(HeifGrid, TileByTileIsLibheifsOwnGridDecoding)
{
    // 100 x 90 is no multiple of 64, so the HEIC grids are cropped at the right and bottom. The
    // AVIF sizes divide evenly into tiles of 64 x 64, and both carry alpha.
    const GridCase cases[] = {
        {"HEIC, dernières tuiles coupées", "heif-enc", {"-T", "-q", "90", "--tiled-image-width", "100", "--tiled-image-height", "90", "{dir}/tile-00-00.png", "-o", "{dir}/out.heic"}, "heic", 100, 90, 64, 64, false, false},
        {"HEIC 10 bits, coupé", "heif-enc", {"-T", "-q", "90", "-b", "10", "--tiled-image-width", "100", "--tiled-image-height", "90", "{dir}/tile-00-00.png", "-o", "{dir}/out.heic"}, "heic", 100, 90, 64, 64, false, true},
        {"HEIC avec alpha, coupé", "heif-enc", {"-T", "-q", "90", "--tiled-image-width", "100", "--tiled-image-height", "90", "{dir}/tile-00-00.png", "-o", "{dir}/out.heic"}, "heic", 100, 90, 64, 64, true, false},
        {"AVIF 3 × 2 avec alpha", "avifenc", {"--grid", "3x2", "--min", "10", "--max", "20", "{dir}/in.png", "{dir}/out.avif"}, "avif", 192, 128, 0, 0, true, false},
        {"AVIF 10 bits 2 × 2 avec alpha", "avifenc", {"--grid", "2x2", "-d", "10", "--min", "10", "--max", "20", "{dir}/in.png", "{dir}/out.avif"}, "avif", 128, 128, 0, 0, true, true},
    };
    for (const GridCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case, so that heif-enc cannot pick up tiles left by the one
        // before.
        const QTemporaryDir dir;
        const auto file = EncodeGrid(c, dir);
        if (!file) {
            std::cout << "[          ] " << c.name << ": " << c.program << " absent or failing, case left out\n";
            continue;
        }
        // Without a grid both reads would take the same path and agree without proving anything.
        ASSERT_TRUE(file->contains("grid")) << "the encoder wrote no grid";
        // This read must come before the switch below is set, as it is the reference made by
        // libheif's own grid decoding.
        const TBitmap whole = Pixels(*ReadGraphicData(QLatin1String(c.suffix), *file));
        ASSERT_EQ(whole.Width(), c.width);
        ASSERT_EQ(whole.Height(), c.height);
        // Ends with this turn of the loop, so the next case's reference is again read without it.
        const ForcedByTiles forced;
        const TBitmap tiled = Pixels(*ReadGraphicData(QLatin1String(c.suffix), *file));
        ASSERT_EQ(tiled.Width(), c.width);
        ASSERT_EQ(tiled.Height(), c.height);
        // Both ways start from the same coded tiles, so not even a rounding step of difference is
        // allowed.
        EXPECT_EQ(WorstByteDifference(tiled, whole), 0);
    }
}

// These deleters let unique_ptr release libheif's objects when an ASSERT returns early; each kind
// has its own release function.
struct ContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleFree {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageFree {
    void operator()(heif_image* i) const { heif_image_release(i); }
};

// One tile as libheif decodes it alone: its samples, `channels` to a pixel.
std::vector<std::uint8_t> LibheifTile(heif_image_handle* handle, int x, int y, bool alphaPlane, int& w, int& h)
{
    heif_image* raw = nullptr;
    // Alpha is asked for as a single monochrome plane and colour as interleaved RGB, which is why
    // the plane and the channel count below depend on alphaPlane.
    const heif_error e = heif_image_handle_decode_image_tile(handle, &raw, alphaPlane ? heif_colorspace_monochrome : heif_colorspace_RGB,
                                                             alphaPlane ? heif_chroma_monochrome : heif_chroma_interleaved_RGB, nullptr,
                                                             std::uint32_t(x), std::uint32_t(y));
    EXPECT_EQ(e.code, heif_error_Ok) << e.message;
    // EXPECT does not stop the test. On failure w and h keep the caller's zeros, and its size
    // checks then end the test before the empty vector is indexed.
    if (e.code != heif_error_Ok)
        return {};
    const std::unique_ptr<heif_image, ImageFree> img(raw);
    const heif_channel plane = alphaPlane ? heif_channel_Y : heif_channel_interleaved;
    int stride = 0;
    const std::uint8_t* p = heif_image_get_plane_readonly(img.get(), plane, &stride);
    w = heif_image_get_width(img.get(), plane);
    h = heif_image_get_height(img.get(), plane);
    const int channels = alphaPlane ? 1 : 3;
    std::vector<std::uint8_t> out(std::size_t(w * h * channels));
    // Rows in libheif's plane may be padded to the stride. Copying them one by one drops the
    // padding, so the caller can find a pixel at y * w + x.
    for (int r = 0; r < h; ++r)
        std::memcpy(out.data() + std::size_t(r * w * channels), p + std::size_t(r) * std::size_t(stride), std::size_t(w * channels));
    return out;
}

// libavif's sample: a colour grid of 2 x 2 tiles of 64 x 64 for an 80 x 80 picture, its
// last tile a monochrome item that is the alpha grid's last tile as well. libheif 1.19
// refuses the grid; each tile decodes.
TEST(HeifGrid, SharedMonochromeTileOpensGrey)
{
    SKIP_WITHOUT_CORPUS();
    const QString path = CorpusDir() + QStringLiteral("/avif/libavif-color_grid_alpha_grid_tile_shared_in_dimg.avif");
    if (!QFileInfo::exists(path))
        GTEST_SKIP() << "sample absent";
    const TBitmap ours = Pixels(*ReadGraphicFile(path));
    ASSERT_EQ(ours.Width(), 80);
    ASSERT_EQ(ours.Height(), 80);

    // Declared before the handles, so it is freed after them.
    const std::unique_ptr<heif_context, ContextFree> ctx(heif_context_alloc());
    ASSERT_EQ(heif_context_read_from_file(ctx.get(), path.toLocal8Bit().constData(), nullptr).code, heif_error_Ok);
    heif_image_handle* raw = nullptr;
    ASSERT_EQ(heif_context_get_primary_image_handle(ctx.get(), &raw).code, heif_error_Ok);
    const std::unique_ptr<heif_image_handle, HandleFree> colour(raw);
    heif_item_id alphaId = 0;
    // Filter 0 keeps auxiliary images of all kinds, so a result of 1 shows that there is a single
    // one, taken below as the alpha.
    ASSERT_EQ(heif_image_handle_get_list_of_auxiliary_image_IDs(colour.get(), 0, &alphaId, 1), 1);
    ASSERT_EQ(heif_image_handle_get_auxiliary_image_handle(colour.get(), alphaId, &raw).code, heif_error_Ok);
    // raw can be used again for this handle because colour already owns the first one.
    const std::unique_ptr<heif_image_handle, HandleFree> alpha(raw);

    int grey = 0, coloured = 0;
    for (int ty = 0; ty < 2; ++ty)
        for (int tx = 0; tx < 2; ++tx) {
            SCOPED_TRACE(testing::Message() << "tuile " << tx << "," << ty);
            int w = 0, h = 0, aw = 0, ah = 0;
            const auto rgb = LibheifTile(colour.get(), tx, ty, false, w, h);
            const auto a = LibheifTile(alpha.get(), tx, ty, true, aw, ah);
            ASSERT_EQ(w, 64);
            ASSERT_EQ(h, 64);
            ASSERT_EQ(aw, 64);
            ASSERT_EQ(ah, 64);
            const bool last = tx == 1 && ty == 1;
            int worst = 0;
            bool allGrey = true;
            // Tiles overhang the 80 x 80 picture, so the right and bottom ones are compared on
            // their first 16 columns or rows only.
            for (int y = 0; y < 64 && ty * 64 + y < 80; ++y)
                for (int x = 0; x < 64 && tx * 64 + x < 80; ++x) {
                    const std::uint8_t* s = rgb.data() + 3 * (y * 64 + x);
                    const int alphaValue = a[std::size_t(y * 64 + x)];
                    const std::uint32_t shown = PixelAt(ours, tx * 64 + x, ty * 64 + y);
                    const int r = int(shown >> 16 & 0xFF), g = int(shown >> 8 & 0xFF), b = int(shown & 0xFF);
                    allGrey = allGrey && r == g && g == b;
                    // Puts the sample over white, rounded to nearest, since the reader's picture
                    // comes without alpha. A sample of 100 at alpha 128 gives (12800 + 32385 +
                    // 127) / 255 = 177; alpha 0 gives 255 and alpha 255 the sample itself.
                    auto over = [alphaValue](int v) { return (v * alphaValue + 255 * (255 - alphaValue) + 127) / 255; };
                    worst = std::max({worst, std::abs(r - over(s[0])), std::abs(g - over(s[1])), std::abs(b - over(s[2]))});
                }
            // One step is allowed for a different rounding in the reader's own blending.
            EXPECT_LE(worst, 1);
            if (last) {
                EXPECT_TRUE(allGrey);
            }
            (allGrey ? grey : coloured)++;
        }
    // Grey is judged on the reader's picture. With the check on the last tile, these counts show
    // that the other three kept their colour and that one monochrome tile did not turn the whole
    // picture grey.
    EXPECT_EQ(grey, 1);
    EXPECT_EQ(coloured, 3);
}

} // namespace
