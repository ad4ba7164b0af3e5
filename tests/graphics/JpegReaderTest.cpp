#include "support/ReaderTestSupport.h"
#include "graphics/PartialPicture.h"
#include "graphics/formats/ReaderSupport.h"
#include "graphics/formats/Readers.h"
#include <QColorSpace>
#include <QColorTransform>
#include <csetjmp>
#include <cstdio>
#include <vector>
// clang-format off
#include <jpeglib.h>
// clang-format on

using namespace fixtures;

namespace {

// A test picture of flat 16 x 16 blocks, so JPEG at quality 100 keeps each block's colour.
constexpr int kBlock = 16;
std::uint32_t BlockColour(int bx, int by)
{
    static const std::uint32_t colours[] = {Rgb(220, 30, 30), Rgb(30, 200, 40), Rgb(30, 40, 210), Rgb(240, 220, 40),
                                            Rgb(200, 40, 200), Rgb(40, 200, 200), Rgb(250, 250, 250), Rgb(20, 20, 20),
                                            Rgb(128, 90, 60), Rgb(90, 128, 160), Rgb(160, 160, 90), Rgb(70, 70, 140)};
    return colours[std::size_t((by * 4 + bx) % 12)];
}

enum class Space { Rgb, Grey, Cmyk, Ycck, TwoChannels };

struct EncodeOptions {
    Space space = Space::Rgb;
    bool progressive = false;
    bool arithmetic = false;
    int restartRows = 0;
    int hSampling = 1, vSampling = 1;
    int orientation = 0; // EXIF tag, 0: none
    QByteArray icc;
    bool scanBomb = false; // several hundred progressive scans
};

struct EncodeError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

QByteArray ExifSegment(int orientation, bool bigEndian)
{
    QByteArray t = bigEndian ? QByteArray("MM\0\x2A", 4) : QByteArray("II\x2A\0", 4);
    auto u16 = [&](std::uint32_t v) { bigEndian ? PutU16BE(t, v) : PutU16LE(t, v); };
    auto u32 = [&](std::uint32_t v) { bigEndian ? PutU32BE(t, v) : PutU32LE(t, v); };
    u32(8);
    u16(2); // two entries: something else first, then the orientation
    u16(0x010F); u16(2); u32(4); u32(0);
    u16(0x0112); u16(3); u32(1); u16(std::uint32_t(orientation)); u16(0);
    u32(0);
    return QByteArray("Exif\0\0", 6) + t;
}

// Encodes w x h pixels (0xRRGGBB from colour) with libjpeg directly.
QByteArray Encode(int w, int h, const std::function<std::uint32_t(int, int)>& colour, const EncodeOptions& o = {})
{
    jpeg_compress_struct c{};
    EncodeError err{};
    c.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = [](j_common_ptr ci) { std::longjmp(reinterpret_cast<EncodeError*>(ci->err)->jump, 1); };
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    std::vector<jpeg_scan_info> scans;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        ADD_FAILURE() << "libjpeg could not encode the fixture";
        return QByteArray();
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    switch (o.space) {
    case Space::Rgb: c.input_components = 3; c.in_color_space = JCS_RGB; break;
    case Space::Grey: c.input_components = 1; c.in_color_space = JCS_GRAYSCALE; break;
    case Space::Cmyk:
    case Space::Ycck: c.input_components = 4; c.in_color_space = JCS_CMYK; break;
    case Space::TwoChannels: c.input_components = 2; c.in_color_space = JCS_UNKNOWN; break;
    }
    jpeg_set_defaults(&c);
    if (o.space == Space::Ycck)
        jpeg_set_colorspace(&c, JCS_YCCK);
    jpeg_set_quality(&c, 100, TRUE);
    c.comp_info[0].h_samp_factor = o.hSampling;
    c.comp_info[0].v_samp_factor = o.vSampling;
    c.arith_code = o.arithmetic;
    c.restart_in_rows = o.restartRows;
    if (o.progressive)
        jpeg_simple_progression(&c);
    if (o.scanBomb) {
        // Every AC coefficient alone, in three successive-approximation steps.
        jpeg_scan_info dc{};
        dc.comps_in_scan = c.num_components;
        for (int i = 0; i < c.num_components; ++i)
            dc.component_index[i] = i;
        scans.push_back(dc);
        for (int comp = 0; comp < c.num_components; ++comp)
            for (int k = 1; k < 64; ++k)
                for (auto [ah, al] : {std::pair{0, 2}, {2, 1}, {1, 0}}) {
                    jpeg_scan_info s{};
                    s.comps_in_scan = 1;
                    s.component_index[0] = comp;
                    s.Ss = k;
                    s.Se = k;
                    s.Ah = ah;
                    s.Al = al;
                    scans.push_back(s);
                }
        c.scan_info = scans.data();
        c.num_scans = int(scans.size());
    }
    jpeg_start_compress(&c, TRUE);
    if (o.orientation) {
        const QByteArray exif = ExifSegment(o.orientation, o.orientation % 2 == 0);
        jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.constData()), unsigned(exif.size()));
    }
    if (!o.icc.isEmpty())
        jpeg_write_icc_profile(&c, reinterpret_cast<const JOCTET*>(o.icc.constData()), unsigned(o.icc.size()));
    std::vector<JSAMPLE> row(std::size_t(w) * std::size_t(c.input_components));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::uint32_t v = colour(x, y);
            const int r = int(v >> 16), g = int((v >> 8) & 0xFF), b = int(v & 0xFF);
            JSAMPLE* p = row.data() + std::size_t(x) * std::size_t(c.input_components);
            switch (o.space) {
            case Space::Rgb: p[0] = JSAMPLE(r); p[1] = JSAMPLE(g); p[2] = JSAMPLE(b); break;
            case Space::Grey: p[0] = JSAMPLE(r); break;
            case Space::TwoChannels: p[0] = JSAMPLE(r); p[1] = JSAMPLE(g); break;
            case Space::Cmyk:
            case Space::Ycck:
                // Adobe's inverted convention with half the black ink on the right half.
                p[0] = JSAMPLE(r); p[1] = JSAMPLE(g); p[2] = JSAMPLE(b);
                p[3] = JSAMPLE(x >= w / 2 ? 128 : 255);
                break;
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    QByteArray out(reinterpret_cast<const char*>(mem), qsizetype(size));
    std::free(mem);
    return out;
}

std::uint32_t Blocks(int x, int y) { return BlockColour(x / kBlock, y / kBlock); }

// Checks the centre of every block against the colour it should have.
void ExpectBlocks(const TGraphic& g, int bw, int bh, const std::function<std::uint32_t(int, int)>& expected, int tolerance)
{
    ASSERT_EQ(g.Width(), bw * kBlock);
    ASSERT_EQ(g.Height(), bh * kBlock);
    const TBitmap bmp = Pixels(g);
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            SCOPED_TRACE(testing::Message() << "block " << bx << "," << by);
            EXPECT_COLOUR_NEAR(PixelAt(bmp, bx * kBlock + kBlock / 2, by * kBlock + kBlock / 2), expected(bx, by), tolerance);
        }
}

EncodeOptions With(void (*change)(EncodeOptions&))
{
    EncodeOptions o;
    change(o);
    return o;
}

struct CodingCase {
    const char* name;
    void (*change)(EncodeOptions&);
};

class JpegCoding : public testing::TestWithParam<CodingCase> {};

TEST_P(JpegCoding, DecodesEveryBlockColour)
{
    const EncodeOptions o = With(GetParam().change);
    const auto g = ReadJpeg(Encode(4 * kBlock, 3 * kBlock, Blocks, o));
    ExpectBlocks(*g, 4, 3, BlockColour, 6);
}

INSTANTIATE_TEST_SUITE_P(Codings, JpegCoding,
                         testing::Values(CodingCase{"baseline", [](EncodeOptions&) {}},
                                         CodingCase{"progressive", [](EncodeOptions& o) { o.progressive = true; }},
                                         CodingCase{"arithmetic", [](EncodeOptions& o) { o.arithmetic = true; }},
                                         CodingCase{"arithmeticProgressive", [](EncodeOptions& o) { o.progressive = o.arithmetic = true; }},
                                         CodingCase{"restartMarkers", [](EncodeOptions& o) { o.restartRows = 1; }},
                                         CodingCase{"subsampled420", [](EncodeOptions& o) { o.hSampling = o.vSampling = 2; }},
                                         CodingCase{"subsampled422", [](EncodeOptions& o) { o.hSampling = 2; }}),
                         CaseName());

TEST(JpegReader, GreyscaleBecomesEqualChannels)
{
    const auto g = ReadJpeg(Encode(4 * kBlock, 3 * kBlock, Blocks, With([](EncodeOptions& o) { o.space = Space::Grey; })));
    ExpectBlocks(*g, 4, 3, [](int bx, int by) {
        const int v = int(BlockColour(bx, by) >> 16);
        return Rgb(v, v, v);
    }, 2);
}

TEST(JpegReader, CmykAndYcckAreAdobeInverted)
{
    for (Space space : {Space::Cmyk, Space::Ycck}) {
        SCOPED_TRACE(space == Space::Cmyk ? "CMYK" : "YCCK");
        const auto g = ReadJpeg(Encode(4 * kBlock, 3 * kBlock, Blocks, [&] { EncodeOptions o; o.space = space; return o; }()));
        // Stored values are 255 minus the ink: no black leaves the colour, half black halves it.
        ExpectBlocks(*g, 4, 3, [](int bx, int by) {
            const std::uint32_t c = BlockColour(bx, by);
            if (bx < 2)
                return c;
            auto half = [](std::uint32_t v) { return (int(v) * 128 + 127) / 255; };
            return Rgb(half(c >> 16), half((c >> 8) & 0xFF), half(c & 0xFF));
        }, 6);
    }
}

// The EXIF orientation is applied: the picture comes out as a viewer shows it, which is
// computed here with QImage's own mirroring and rotation.
TEST(JpegReader, ExifOrientationIsApplied)
{
    const int bw = 3, bh = 2; // not square, so turns show in the size
    const TBitmap stored = MakeBitmap(bw * kBlock, bh * kBlock, Blocks);
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(testing::Message() << "orientation " << o);
        const QImage expected = Oriented(ToQImage(stored), o);
        const auto g = ReadJpeg(Encode(bw * kBlock, bh * kBlock, Blocks, [&] { EncodeOptions e; e.orientation = o; return e; }()));
        ASSERT_EQ(g->Width(), expected.width());
        ASSERT_EQ(g->Height(), expected.height());
        const TBitmap bmp = Pixels(*g);
        for (int y = kBlock / 2; y < expected.height(); y += kBlock)
            for (int x = kBlock / 2; x < expected.width(); x += kBlock)
                EXPECT_COLOUR_NEAR(PixelAt(bmp, x, y), expected.pixel(x, y) & 0xFFFFFF, 6) << "at " << x << "," << y;
    }
}

TEST(JpegReader, ExifParsingRejectsMalformedSegments)
{
    const QByteArray good = ExifSegment(6, false);
    auto parse = [](const QByteArray& b) { return ExifOrientation(reinterpret_cast<const std::uint8_t*>(b.constData()), std::size_t(b.size())); };
    EXPECT_EQ(parse(good), 6);
    EXPECT_EQ(parse(ExifSegment(3, true)), 3);
    QByteArray wrongOrder = good;
    wrongOrder[6] = 'X';
    QByteArray farIfd = good;
    farIfd[10] = '\x7F';
    QByteArray manyEntries = good; // no orientation entry, and a count far beyond the data
    manyEntries[14] = '\xFF';
    manyEntries[15] = '\xFF';
    manyEntries[14 + 2 + 12] = '\x13';
    QByteArray outOfRange = good;
    outOfRange[14 + 2 + 12 + 8] = 9;
    const std::pair<const char*, QByteArray> cases[] = {
        {"empty", QByteArray()}, {"no Exif header", good.mid(6)}, {"byte order", wrongOrder},
        {"IFD beyond the segment", farIfd}, {"entry count beyond the segment", manyEntries},
        {"cut inside the entry", good.left(6 + 8 + 2 + 12 + 6)}, {"value 9", outOfRange}};
    for (const auto& [what, data] : cases)
        EXPECT_EQ(parse(data), 0) << what;
}

TEST(JpegReader, EmbeddedProfileIsConvertedToSrgb)
{
    const QColorSpace adobe(QColorSpace::AdobeRgb);
    const QColorTransform toSrgb = adobe.transformationToColorSpace(QColorSpace(QColorSpace::SRgb));
    const auto g = ReadJpeg(Encode(4 * kBlock, 3 * kBlock, Blocks, [&] { EncodeOptions e; e.icc = adobe.iccProfile(); return e; }()));
    ExpectBlocks(*g, 4, 3, [&](int bx, int by) { return toSrgb.map(QRgb(0xFF000000u | BlockColour(bx, by))) & 0xFFFFFF; }, 6);

    // An sRGB profile changes nothing.
    const auto same = ReadJpeg(Encode(4 * kBlock, 3 * kBlock, Blocks, With([](EncodeOptions& e) { e.icc = QColorSpace(QColorSpace::SRgb).iccProfile(); })));
    ExpectBlocks(*same, 4, 3, BlockColour, 6);
}

TEST(JpegReader, TruncatedScanKeepsThePictureSize)
{
    QByteArray data = Encode(4 * kBlock, 3 * kBlock, Blocks);
    const qsizetype scan = data.indexOf("\xFF\xDA");
    ASSERT_GT(scan, 0);
    data.truncate(scan + (data.size() - scan) / 2);
    const TPartialReadScope cut;
    const auto g = ReadJpeg(data);
    ASSERT_EQ(g->Width(), 4 * kBlock);
    ASSERT_EQ(g->Height(), 3 * kBlock);
    EXPECT_COLOUR_NEAR(PixelAt(Pixels(*g), kBlock / 2, kBlock / 2), BlockColour(0, 0), 6);
    // The cut is told, with the rows that were whole.
    ASSERT_TRUE(cut.Partial());
    EXPECT_GT(cut.RowsDecoded(), 0);
    EXPECT_LT(cut.RowsDecoded(), 3 * kBlock);
    EXPECT_EQ(cut.RowsDeclared(), 3 * kBlock);
}

// Noise the encoder cannot squeeze: every block costs many bytes.
std::uint32_t Noise(int x, int y)
{
    const std::uint32_t v = std::uint32_t(x) * 2654435761u ^ std::uint32_t(y) * 40503u;
    return (v ^ (v >> 13)) & 0xFFFFFF;
}

// Where a cut file ends up: read whole, read in part (with the rows told), or refused.
enum class CutOutcome { Whole, SomeRows, EveryRowLessDetail, Refused };
struct CutCase {
    const char* name;
    std::function<QByteArray()> file;
    CutOutcome outcome;
    const char* text; // part of the refusal's text
};

TEST(JpegReader, CutFilesAreShownInPartAndToldOrRefused)
{
    const QByteArray sequential = Encode(8 * kBlock, 6 * kBlock, Noise);
    const QByteArray progressive = Encode(8 * kBlock, 6 * kBlock, Noise, With([](EncodeOptions& e) { e.progressive = true; }));
    const qsizetype scan = sequential.indexOf("\xFF\xDA");
    ASSERT_GT(scan, 0);
    const qsizetype scanData = scan + 2 + ((std::uint8_t(sequential[scan + 2]) << 8) | std::uint8_t(sequential[scan + 3]));
    // The last scan of the progressive file starts at its last SOS marker.
    const qsizetype lastScan = progressive.lastIndexOf("\xFF\xDA");
    auto patchedSize = [&](int w, int h) {
        QByteArray b = sequential;
        const qsizetype sof = b.indexOf("\xFF\xC0");
        b[sof + 5] = char(h >> 8); b[sof + 6] = char(h & 0xFF);
        b[sof + 7] = char(w >> 8); b[sof + 8] = char(w & 0xFF);
        return b;
    };
    const CutCase cases[] = {
        {"cut half way", [&] { return sequential.left(scanData + (sequential.size() - scanData) / 2); }, CutOutcome::SomeRows, ""},
        {"only the end marker missing", [&] { return sequential.chopped(2); }, CutOutcome::Whole, ""},
        {"progressive cut in its last scan", [&] { return progressive.left(lastScan + 40); }, CutOutcome::EveryRowLessDetail, ""},
        {"cut a few bytes into the first row", [&] { return sequential.left(scanData + 60); }, CutOutcome::Refused, "aucune ligne"},
        // Finding: a photograph cut to its first 500 bytes opened as a grey picture.
        {"3000 x 2000 cut after its headers",
         [] { const QByteArray big = Encode(3000, 2000, Blocks); return big.left(big.indexOf("\xFF\xDA") + 30); },
         CutOutcome::Refused, "ne peuvent pas donner"},
        // Finding: patched dimensions made a 400-megapixel picture of a few kilobytes.
        {"20000 x 20000 declared over a small file", [&] { return patchedSize(20000, 20000); }, CutOutcome::Refused,
         "ne peuvent pas donner une image de 20000 x 20000"},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray data = c.file();
        const TPartialReadScope cut;
        if (c.outcome == CutOutcome::Refused) {
            ExpectRefused(ReadJpeg, data, TextContaining(QString::fromUtf8(c.text)));
            continue;
        }
        std::unique_ptr<TGraphic> g;
        ASSERT_NO_THROW(g = ReadJpeg(data));
        EXPECT_EQ(g->Height(), 6 * kBlock);
        switch (c.outcome) {
        case CutOutcome::Whole:
            EXPECT_FALSE(cut.Partial());
            break;
        case CutOutcome::SomeRows:
            ASSERT_TRUE(cut.Partial());
            EXPECT_GT(cut.RowsDecoded(), 0);
            EXPECT_LT(cut.RowsDecoded(), 6 * kBlock);
            EXPECT_TRUE(cut.Warning(QStringLiteral("/photos/a.jpg")).startsWith(QStringLiteral("L'image a.jpg est incomplète : seules ")));
            break;
        default:
            ASSERT_TRUE(cut.Partial());
            EXPECT_EQ(cut.RowsDecoded(), 6 * kBlock);
            EXPECT_TRUE(cut.Warning(QStringLiteral("a.jpg")).contains(QStringLiteral("telle qu'elle a pu être lue")));
            break;
        }
    }
}

TEST(JpegReader, RejectsBrokenAndHostileFiles)
{
    const QByteArray good = Encode(2 * kBlock, kBlock, Blocks);
    ASSERT_NO_THROW(ReadJpeg(good));
    // The frame header's height and width fields, set to 60000 x 60000.
    QByteArray huge = good;
    const qsizetype sof = huge.indexOf("\xFF\xC0");
    ASSERT_GT(sof, 0);
    huge[sof + 5] = '\xEA'; huge[sof + 6] = '\x60';
    huge[sof + 7] = '\xEA'; huge[sof + 8] = '\x60';
    QByteArray noSof = good.left(2) + good.mid(good.indexOf("\xFF\xDA"));

    const std::pair<const char*, QByteArray> cases[] = {
        {"empty", QByteArray()},
        {"not a JPEG", QByteArray("GIF89a and more")},
        {"only the start marker", QByteArray("\xFF\xD8", 2)},
        {"header cut", good.left(40)},
        {"no frame header", noSof},
        {"beyond the pixel limit", huge},
        {"two components", Encode(kBlock, kBlock, Blocks, With([](EncodeOptions& e) { e.space = Space::TwoChannels; }))},
        {"hundreds of progressive scans", Encode(8, 8, Blocks, With([](EncodeOptions& e) { e.scanBomb = true; }))},
    };
    for (const auto& [what, data] : cases)
        ExpectRejected(ReadJpeg, data, what);
}

} // namespace

// Previews decode at 1/2, 1/4 or 1/8 straight from the DCT blocks, never below the size
// asked for, and the turn still applies to the smaller picture.
TEST(JpegReader, PreviewDecodesTheLargestReductionAboveTheSize)
{
    const int bw = 16, bh = 8; // 256 x 128 stored
    struct Case {
        int orientation, minSide, width, height;
    } cases[] = {
        {1, 256, 256, 128}, {1, 200, 256, 128}, {1, 128, 128, 64}, {1, 64, 64, 32},
        {1, 33, 64, 32},    {1, 32, 32, 16},    {1, 1, 32, 16},    {6, 64, 32, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "orientation " << c.orientation << ", at least " << c.minSide);
        const QByteArray data = Encode(bw * kBlock, bh * kBlock, Blocks, [&] { EncodeOptions e; e.orientation = c.orientation; return e; }());
        const auto g = ReadJpegAtLeast(data, c.minSide);
        ASSERT_EQ(g->Width(), c.width);
        ASSERT_EQ(g->Height(), c.height);
        if (c.orientation != 1)
            continue;
        // Each block keeps its colour at the reduced size.
        const TBitmap full = Pixels(*ReadJpeg(data));
        const TBitmap small = Pixels(*g);
        const int step = full.Width() / small.Width();
        for (int y = 0; y < small.Height(); y += 4)
            for (int x = 0; x < small.Width(); x += 4)
                EXPECT_COLOUR_NEAR(PixelAt(small, x, y), PixelAt(full, x * step + step / 2, y * step + step / 2), 24)
                    << "at " << x << "," << y;
    }
}
