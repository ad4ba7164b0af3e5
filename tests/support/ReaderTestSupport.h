#pragma once
// Helpers shared by the reader tests: byte writers for hand-made files, pixel checks,
// refusal checks and walks over the corpus samples.
#include "graphics/Bitmap.h"
#include "graphics/Exceptions.h"
#include "graphics/Graphic.h"
#include "graphics/PartialPicture.h"
#include "support/TestSupport.h"
#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QTransform>
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fixtures {

// ---- Bytes of hand-made files ------------------------------------------------------------

inline void PutU16LE(QByteArray& b, std::uint32_t v)
{
    b.append(char(v & 0xFF));
    b.append(char((v >> 8) & 0xFF));
}
inline void PutU32LE(QByteArray& b, std::uint32_t v)
{
    PutU16LE(b, v & 0xFFFF);
    PutU16LE(b, v >> 16);
}
inline void PutU16BE(QByteArray& b, std::uint32_t v)
{
    b.append(char((v >> 8) & 0xFF));
    b.append(char(v & 0xFF));
}
inline void PutU32BE(QByteArray& b, std::uint32_t v)
{
    PutU16BE(b, v >> 16);
    PutU16BE(b, v & 0xFFFF);
}

// Files built byte by byte, and the same bytes as the readers take them.
using Bytes = std::vector<std::uint8_t>;
inline QByteArray ToQt(const Bytes& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size())); }

// ---- Pixels ------------------------------------------------------------------------------

// The graphic drawn onto a fresh white 24-bit bitmap, the way the picture control sees it.
inline TBitmap Pixels(const TGraphic& g)
{
    TBitmap bmp(g.Width(), g.Height());
    g.DrawOnto(bmp, 0, 0);
    return bmp;
}

inline std::uint32_t Rgb(int r, int g, int b)
{
    return std::uint32_t(r) << 16 | std::uint32_t(g) << 8 | std::uint32_t(b);
}

// Largest difference of one channel between two 0xRRGGBB colours.
inline int ChannelDistance(std::uint32_t a, std::uint32_t b)
{
    int d = 0;
    for (int shift = 0; shift <= 16; shift += 8)
        d = std::max(d, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    return d;
}

// Largest difference of one byte between two bitmaps of the same size.
int WorstByteDifference(const TBitmap& a, const TBitmap& b);

inline std::string Hex(std::uint32_t c)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%06X", c & 0xFFFFFF);
    return buf;
}

#define EXPECT_COLOUR_NEAR(actual, expected, tolerance)                                                     \
    EXPECT_LE(fixtures::ChannelDistance((actual), (expected)), (tolerance))                                 \
        << "got " << fixtures::Hex(actual) << ", expected " << fixtures::Hex(expected)

// Expects a graphic of w x h whose every pixel, drawn on white, is expected(x, y) within tolerance.
inline void ExpectPixels(const TGraphic& g, int w, int h, const std::function<std::uint32_t(int, int)>& expected,
                         int tolerance = 0)
{
    ASSERT_EQ(g.Width(), w);
    ASSERT_EQ(g.Height(), h);
    const TBitmap bmp = Pixels(g);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
            EXPECT_COLOUR_NEAR(PixelAt(bmp, x, y), expected(x, y), tolerance);
        }
}

// A 24-bit bitmap as a QImage copy, and back, for transforms done with Qt as a reference.
inline QImage ToQImage(const TBitmap& bmp)
{
    return bmp.AsQImage().convertToFormat(QImage::Format_RGB32);
}

// What a viewer shows for a stored picture with EXIF/TIFF orientation o, computed with
// QImage's own mirroring and rotation.
inline QImage Oriented(const QImage& stored, int o)
{
    auto rotate = [](const QImage& img, int degrees) { return img.transformed(QTransform().rotate(degrees)); };
    switch (o) {
    case 2: return stored.mirrored(true, false);
    case 3: return rotate(stored, 180);
    case 4: return stored.mirrored(false, true);
    case 5: return rotate(stored.mirrored(true, false), 270);
    case 6: return rotate(stored, 90);
    case 7: return rotate(stored.mirrored(true, false), 90);
    case 8: return rotate(stored, 270);
    default: return stored;
    }
}

// What read makes of data, as the bitmap these readers always give.
template <typename Reader>
TBitmap ReadBitmap(Reader read, const QByteArray& data)
{
    std::unique_ptr<TGraphic> g = read(data);
    auto* bmp = dynamic_cast<TBitmap*>(g.get());
    if (!bmp)
        throw std::runtime_error("not a bitmap");
    return *bmp;
}

// ---- Refusals ----------------------------------------------------------------------------

// Expects data to be refused with the program's error and a French text.
template <typename Reader>
void ExpectRejected(Reader read, const QByteArray& data, const char* what)
{
    SCOPED_TRACE(what);
    try {
        auto g = read(data);
        ADD_FAILURE() << "accepted, " << (g ? g->Width() : 0) << " x " << (g ? g->Height() : 0);
    } catch (const EInvalidGraphic& e) {
        EXPECT_FALSE(e.Text().isEmpty());
    }
}

// Checks of a refusal's text.
inline auto TextContaining(const QString& part)
{
    return [part](const QString& text) { EXPECT_TRUE(text.contains(part)) << text.toStdString(); };
}
inline auto TextStartingWith(const QString& start)
{
    return [start](const QString& text) { EXPECT_TRUE(text.startsWith(start)) << text.toStdString(); };
}
inline auto NonEmptyText()
{
    return [](const QString& text) { EXPECT_FALSE(text.isEmpty()); };
}

// Expects read to refuse data with EInvalidGraphic, and checkText to accept the text.
template <typename Reader, typename Check>
void ExpectRefused(Reader read, const QByteArray& data, Check checkText)
{
    try {
        read(data);
        FAIL() << "accepted";
    } catch (const EInvalidGraphic& e) {
        checkText(e.Text());
    }
}

// A hand-made file a reader must refuse, and a part of the text it must give.
struct RefusalCase {
    std::string name;
    Bytes file;
    QString text;
};

// Expects full to be read, and every shorter start of it to be refused.
template <typename Reader>
void ExpectEveryTruncationRefused(Reader read, const QByteArray& full)
{
    ASSERT_NO_THROW(ReadBitmap(read, full));
    for (qsizetype n = 0; n < full.size(); ++n)
        EXPECT_THROW(read(full.left(n)), EInvalidGraphic) << "length " << n;
}

// What a reader made of a file that may be cut: the picture, or the refusal's text, and
// the partial-picture note the read left.
struct CutRead {
    std::optional<TBitmap> picture;
    QString refusal;
    bool partial = false;
    int rowsDecoded = 0, rowsDeclared = 0;
};
template <typename Reader>
CutRead ReadCut(Reader read, const QByteArray& data)
{
    CutRead r;
    const TPartialReadScope scope;
    try {
        r.picture = ReadBitmap(read, data);
    } catch (const EInvalidGraphic& e) {
        r.refusal = e.Text();
    }
    r.partial = scope.Partial();
    r.rowsDecoded = scope.RowsDecoded();
    r.rowsDeclared = scope.RowsDeclared();
    return r;
}

// Where the cuts of a file fall: its pixel data begins at pixelsFrom; a cut before
// refusedBelow misses a row of pixels; from opensFrom on only what follows the last row is
// missing (between the two, what a cut takes depends on the decoder's reads).
struct CutBounds {
    qsizetype pixelsFrom = 0, refusedBelow = 0, opensFrom = 0;
    QString cutText; // what the refusal of a cut in the pixel data says
};

// Reads every shorter start of full, whose own picture is whole: those missing a row are
// refused (within the pixel data with the cut's text), never shown in part; those missing
// only what follows the last row give full's picture, untold.
template <typename Reader>
void ExpectCutsInThePixelsRefused(Reader read, const QByteArray& full, const CutBounds& at)
{
    const CutRead whole = ReadCut(read, full);
    EXPECT_FALSE(whole.partial);
    ASSERT_TRUE(whole.picture) << "the whole file is refused: " << whole.refusal.toStdString();
    ASSERT_LE(at.pixelsFrom, at.refusedBelow);
    ASSERT_LE(at.refusedBelow, at.opensFrom);
    ASSERT_LE(at.opensFrom, full.size());
    const TBitmap& f = *whole.picture;
    for (qsizetype n = 0; n < full.size(); ++n) {
        SCOPED_TRACE(testing::Message() << "length " << n);
        const CutRead cut = ReadCut(read, full.left(n));
        EXPECT_FALSE(cut.partial) << "a cut picture told as partial";
        if (!cut.picture) {
            EXPECT_LT(n, at.opensFrom) << "refused though every row is there: " << cut.refusal.toStdString();
            EXPECT_FALSE(cut.refusal.isEmpty());
            if (n >= at.pixelsFrom && n < at.refusedBelow) {
                EXPECT_TRUE(cut.refusal.contains(at.cutText)) << cut.refusal.toStdString();
            }
            continue;
        }
        EXPECT_GE(n, at.refusedBelow) << "opened though a row is missing";
        ASSERT_EQ(cut.picture->Width(), f.Width());
        ASSERT_EQ(cut.picture->Height(), f.Height());
        for (int y = 0; y < f.Height(); ++y)
            for (int x = 0; x < f.Width(); ++x)
                EXPECT_EQ(PixelAt(*cut.picture, x, y), PixelAt(f, x, y)) << "pixel " << x << "," << y;
    }
}

// Names each case of a parameterised test after its name field.
struct CaseName {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const
    {
        return std::string(info.param.name);
    }
};

// ---- Corpus samples ----------------------------------------------------------------------

// The whole file, or nothing when it cannot be opened.
QByteArray ReadAll(const QString& path);
// Paths of the files of CorpusDir()/sub whose names match one of the patterns (all files
// when there are none), by name.
QStringList CorpusFiles(const QString& sub, const QStringList& patterns = {});
// The reference decoding shipped beside a sample: <stem>.ref.png.
QString RefPngPath(const QString& path);

// The picture of a corpus file; a refusal is a failure, and gives nothing.
template <typename Reader>
std::optional<TBitmap> ReadCorpusBitmap(Reader read, const QString& path)
{
    try {
        return ReadBitmap(read, ReadAll(path));
    } catch (const ECorvandelError& e) {
        ADD_FAILURE() << "refused: " << e.Text().toStdString();
        return std::nullopt;
    }
}

// Expects read to refuse each file with EInvalidGraphic, and checkText to accept the text.
template <typename Reader, typename Check>
void ExpectEachFileRefused(const QStringList& paths, Reader read, Check checkText)
{
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        try {
            read(ReadAll(path));
            ADD_FAILURE() << "accepted";
        } catch (const EInvalidGraphic& e) {
            checkText(e.Text());
        }
    }
}

// Expects each variant of a whole file (bytes after its end, its end marker left out) to
// give the very picture the file itself gives, not told as cut.
template <typename Reader>
void ExpectSamePictureAsTheFile(Reader read, const QByteArray& file, const std::vector<std::pair<std::string, QByteArray>>& variants)
{
    const TBitmap reference = ReadBitmap(read, file);
    for (const auto& [what, data] : variants) {
        SCOPED_TRACE(what);
        const CutRead r = ReadCut(read, data);
        if (!r.picture) {
            ADD_FAILURE() << "refused: " << r.refusal.toStdString();
            continue;
        }
        EXPECT_FALSE(r.partial);
        ASSERT_EQ(r.picture->Width(), reference.Width());
        ASSERT_EQ(r.picture->Height(), reference.Height());
        EXPECT_EQ(WorstByteDifference(*r.picture, reference), 0);
    }
}

} // namespace fixtures
