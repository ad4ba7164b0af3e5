/*
 * Builds GIF files in memory from lists of colour indices and holds ReadGif to them, by pixels or
 * by its refusal. BuildGif lays out the screen, the colour tables and the frames, and passes a
 * frame's indices through LzwEncode and then SubBlocks. The expected picture is worked out from
 * the same indices, so no sample file is needed. Several tests cut or patch the bytes at fixed
 * offsets, which hold only while BuildGif puts 13 bytes before the global table and three bytes
 * per colour in it.
 */
#include "support/ReaderTestSupport.h"
#include "graphics/PartialPicture.h"
#include "graphics/formats/Readers.h"
#include <map>
#include <vector>

using namespace fixtures;

namespace {

// GIF's LZW, written independently of the reader: a dictionary of (prefix, byte) pairs,
// codes growing to 12 bits, a clear code when the table is full.
QByteArray LzwEncode(const std::vector<int>& indices, int minCodeSize)
{
    QByteArray out;
    std::uint32_t acc = 0;
    int bits = 0;
    int codeSize = minCodeSize + 1;
    const int clear = 1 << minCodeSize, eoi = clear + 1;
    // Codes are packed from the low bit up, and leftover bits wait in acc for the next code. With
    // 3-bit codes 4, 1 and 5, acc becomes 4, 12, then 332 with 9 bits: byte 76 goes out and one
    // bit stays.
    auto put = [&](int code) {
        acc |= std::uint32_t(code) << bits;
        bits += codeSize;
        while (bits >= 8) {
            out.append(char(acc & 0xFF));
            acc >>= 8;
            bits -= 8;
        }
    };
    std::map<std::pair<int, int>, int> table;
    int next = clear + 2;
    put(clear);
    int prefix = -1;
    for (int c : indices) {
        if (prefix < 0) {
            prefix = c;
            continue;
        }
        const auto it = table.find({prefix, c});
        if (it != table.end()) {
            prefix = it->second;
            continue;
        }
        put(prefix);
        if (next < 4096) {
            table[{prefix, c}] = next++;
            // The decoder adds an entry one code later than the encoder, hence > and not >=. From
            // minCodeSize 2, codes stay 3 bits wide until entry 8 is added (next is 9), the first
            // one that needs 4 bits.
            if (next > (1 << codeSize) && codeSize < 12)
                ++codeSize;
        } else {
            // The clear code goes out at the old width, which the decoder is still reading; the
            // width may drop back only afterwards.
            put(clear);
            table.clear();
            next = clear + 2;
            codeSize = minCodeSize + 1;
        }
        // The value that ended the match was not written, so it begins the next string, after a
        // clear as well.
        prefix = c;
    }
    if (prefix >= 0)
        put(prefix);
    put(eoi);
    if (bits > 0)
        out.append(char(acc & 0xFF));
    return out;
}

QByteArray SubBlocks(const QByteArray& data)
{
    // Each block is a length byte and up to 255 bytes, and a zero length ends the list: 600 bytes
    // give blocks of 255, 255 and 90. Empty data gives the end mark alone.
    QByteArray out;
    for (qsizetype i = 0; i < data.size(); i += 255) {
        const QByteArray part = data.mid(i, 255);
        out.append(char(part.size()));
        out.append(part);
    }
    out.append('\0');
    return out;
}

QByteArray ColourTable(const std::vector<std::uint32_t>& colours)
{
    QByteArray t;
    for (std::uint32_t c : colours) {
        t.append(char(c >> 16));
        t.append(char((c >> 8) & 0xFF));
        t.append(char(c & 0xFF));
    }
    return t;
}

// The smallest power of two that holds the entries, never below 1 because a GIF table has at least
// two colours: 0 to 2 entries give 1, 5 give 3, 256 give 8.
int TableBits(std::size_t entries)
{
    int bits = 1;
    while ((std::size_t(1) << bits) < entries)
        ++bits;
    return bits;
}

struct Frame {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<std::uint32_t> localTable; // padded to a power of two
    bool interlaced = false;
    int transparent = -1;
    std::vector<int> indices; // in stream order
    int minCodeSize = 0;      // 0: from the table size
};

QByteArray BuildGif(int screenW, int screenH, const std::vector<std::uint32_t>& global, const std::vector<Frame>& frames,
                    bool trailer = true)
{
    QByteArray out("GIF89a");
    PutU16LE(out, std::uint32_t(screenW));
    PutU16LE(out, std::uint32_t(screenH));
    const int gbits = TableBits(global.size());
    // The high bit announces a global table and the low three bits hold its size as bits less one,
    // so 256 colours give 0x87. BuildGif must then write the full padded table, or what follows is
    // read from the wrong place.
    out.append(char(global.empty() ? 0 : 0x80 | (gbits - 1)));
    out.append('\0'); // background index
    out.append('\0');
    if (!global.empty()) {
        std::vector<std::uint32_t> padded = global;
        padded.resize(std::size_t(1) << gbits, 0);
        out.append(ColourTable(padded));
    }
    for (const Frame& f : frames) {
        if (f.transparent >= 0) {
            // The graphic control extension, whose flag 1 says that the index after it is
            // transparent. The length is passed because the literal holds zero bytes, where a C
            // string would end.
            out.append("\x21\xF9\x04\x01\x00\x00", 6);
            out.append(char(f.transparent));
            out.append('\0');
        }
        out.append(',');
        PutU16LE(out, std::uint32_t(f.left));
        PutU16LE(out, std::uint32_t(f.top));
        PutU16LE(out, std::uint32_t(f.width));
        PutU16LE(out, std::uint32_t(f.height));
        const int lbits = TableBits(f.localTable.size());
        out.append(char((f.localTable.empty() ? 0 : 0x80 | (lbits - 1)) | (f.interlaced ? 0x40 : 0)));
        std::size_t tableSize = global.size();
        if (!f.localTable.empty()) {
            std::vector<std::uint32_t> padded = f.localTable;
            padded.resize(std::size_t(1) << lbits, 0);
            out.append(ColourTable(padded));
            tableSize = f.localTable.size();
        }
        // GIF asks for a code size of at least 2, even for two colours. A frame may set its own
        // size, to reach indices past its table or to make a bad file.
        const int minCode = f.minCodeSize ? f.minCodeSize : std::max(2, TableBits(std::max<std::size_t>(tableSize, 2)));
        out.append(char(minCode));
        out.append(SubBlocks(LzwEncode(f.indices, minCode)));
    }
    if (trailer)
        out.append(';');
    return out;
}

// 97 is odd, so the reds of up to 256 entries all differ and a wrong index shows as a wrong
// colour. No entry is white, which lets tests take white for a pixel not drawn.
std::vector<std::uint32_t> Palette(int n)
{
    std::vector<std::uint32_t> p;
    for (int i = 0; i < n; ++i)
        p.push_back(Rgb(i * 97 % 256, i * 53 % 256, 255 - i * 29 % 256));
    return p;
}

const std::uint32_t kWhite = Rgb(255, 255, 255);

// Rows in the order an interlaced frame stores them.
std::vector<int> InterlacedOrder(int h)
{
    // For 19 rows: 0, 8, 16, then 4, 12, then 2, 6, 10, 14, 18, then the odd ones. With 2 rows the
    // middle passes are empty and row 1 comes from the last.
    std::vector<int> rows;
    for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
        for (int y = start; y < h; y += step)
            rows.push_back(y);
    return rows;
}

struct FrameCase {
    const char* name;
    int screenW, screenH;
    int left, top, width, height;
    int paletteSize;
    bool local, interlaced;
    int transparent;
};

class GifFrames : public testing::TestWithParam<FrameCase> {};

TEST_P(GifFrames, FirstFrameLandsOnTheScreenClippedAndTransparentIsWhite)
{
    const FrameCase c = GetParam();
    // The x * y term gives neighbouring rows different steps, so rows put in the wrong place do
    // not pass for the right ones.
    auto index = [&](int x, int y) { return (x * 7 + y * 3 + x * y) % c.paletteSize; };
    Frame f;
    f.left = c.left;
    f.top = c.top;
    f.width = c.width;
    f.height = c.height;
    f.interlaced = c.interlaced;
    f.transparent = c.transparent;
    const std::vector<std::uint32_t> colours = Palette(c.paletteSize);
    if (c.local)
        f.localTable = colours;
    // Only the stored order changes with interlacing; the expected picture below is in plain row
    // order, so the reader has to put the rows back.
    const std::vector<int> order = c.interlaced ? InterlacedOrder(c.height) : [&] {
        std::vector<int> rows;
        for (int y = 0; y < c.height; ++y)
            rows.push_back(y);
        return rows;
    }();
    for (int y : order)
        for (int x = 0; x < c.width; ++x)
            f.indices.push_back(index(x, y));
    // A second frame covering everything must not show.
    Frame second;
    second.width = c.screenW;
    second.height = c.screenH;
    second.indices.assign(std::size_t(c.screenW * c.screenH), 0);
    // With a local table the global one holds just two colours, the same as the first two local
    // ones. Higher indices betray a reader that takes the wrong table.
    const std::vector<std::uint32_t> global = c.local ? Palette(2) : colours;
    const auto g = ReadGif(BuildGif(c.screenW, c.screenH, global, {f, second}));
    // Screen positions are moved into the frame before the lookup. In partlyOutside, pixel (7, 7)
    // is frame pixel (2, 1), index 19 % 8 = 3.
    ExpectPixels(*g, c.screenW, c.screenH, [&](int x, int y) {
        const int fx = x - c.left, fy = y - c.top;
        if (fx < 0 || fy < 0 || fx >= c.width || fy >= c.height)
            return kWhite;
        const int i = index(fx, fy);
        return i == c.transparent ? kWhite : colours[std::size_t(i)];
    });
}

// Frames that overhang are still stored in full, so the reader must decode the hidden pixels to
// stay in step. The last case has 30000 indices, enough to fill the 4096 codes and force a clear.
INSTANTIATE_TEST_SUITE_P(
    Layouts, GifFrames,
    testing::Values(FrameCase{"fullScreen", 9, 7, 0, 0, 9, 7, 256, false, false, -1},
                    FrameCase{"twoColours", 9, 7, 0, 0, 9, 7, 2, false, false, -1},
                    FrameCase{"localTable", 9, 7, 0, 0, 9, 7, 16, true, false, -1},
                    FrameCase{"interlaced", 6, 19, 0, 0, 6, 19, 32, false, true, -1},
                    FrameCase{"interlacedTwoRows", 5, 2, 0, 0, 5, 2, 4, false, true, -1},
                    FrameCase{"transparentColour", 8, 8, 0, 0, 8, 8, 8, false, false, 3},
                    FrameCase{"smallerThanScreen", 12, 10, 3, 2, 5, 4, 8, false, false, -1},
                    FrameCase{"largerThanScreen", 6, 5, 0, 0, 11, 9, 8, false, false, -1},
                    FrameCase{"partlyOutside", 8, 8, 5, 6, 6, 6, 8, true, false, 2},
                    FrameCase{"interlacedPartlyOutside", 8, 8, 2, 3, 7, 12, 16, false, true, -1},
                    FrameCase{"entirelyOutside", 4, 4, 10, 10, 3, 3, 4, false, false, -1},
                    FrameCase{"largeTableGrowth", 200, 150, 0, 0, 200, 150, 256, false, false, -1}),
    CaseName());

TEST(GifReader, WithoutAnyColourTableIndicesAreGreyLevels)
{
    Frame f;
    f.width = 4;
    f.height = 1;
    f.indices = {0, 7, 128, 255};
    // Without a table the size would come out as 2, where 4 is already the clear code and 7, 128
    // and 255 could not be written as indices.
    f.minCodeSize = 8;
    const auto g = ReadGif(BuildGif(4, 1, {}, {f}));
    const int grey[4] = {0, 7, 128, 255};
    ExpectPixels(*g, 4, 1, [&](int x, int) { return Rgb(grey[x], grey[x], grey[x]); });
}

TEST(GifReader, IndexBeyondTheTableIsBlack)
{
    Frame f;
    f.width = 3;
    f.height = 1;
    f.indices = {0, 1, 6}; // the table holds 4 colours, the code size allows 8
    f.minCodeSize = 3;
    const std::vector<std::uint32_t> colours = {Rgb(10, 20, 30), Rgb(40, 50, 60), Rgb(1, 2, 3), Rgb(4, 5, 6)};
    const auto g = ReadGif(BuildGif(3, 1, colours, {f}));
    ExpectPixels(*g, 3, 1, [&](int x, int) { return x == 2 ? Rgb(0, 0, 0) : colours[std::size_t(x)]; });
}

// A file whose frame is whole shows it without its trailer, and with bytes after it.
TEST(GifReader, MissingTrailerAndBytesAfterItAreIgnored)
{
    Frame f;
    f.width = 5;
    f.height = 3;
    for (int i = 0; i < 15; ++i)
        f.indices.push_back(i % 4);
    const std::vector<std::uint32_t> colours = Palette(4);
    const QByteArray file = BuildGif(5, 3, colours, {f});
    // 0x21 opens an extension block, so a reader that went on past the trailer would find the
    // start of one.
    ExpectSamePictureAsTheFile(ReadGif, file,
                               {{"no trailer", BuildGif(5, 3, colours, {f}, false)}, {"bytes after the trailer", file + QByteArray(6, '\x21')}});
}

TEST(GifReader, DataCutShortKeepsTheRowsDecoded)
{
    Frame f;
    f.width = 20;
    f.height = 20;
    for (int i = 0; i < 400; ++i)
        f.indices.push_back((i * 31 + i / 7) % 64);
    const std::vector<std::uint32_t> colours = Palette(64);
    QByteArray file = BuildGif(20, 20, colours, {f}, false);
    file.chop(file.size() / 3); // inside the image data
    const TPartialReadScope cut;
    const auto g = ReadGif(file);
    const TBitmap bmp = Pixels(*g);
    EXPECT_COLOUR_NEAR(PixelAt(bmp, 0, 0), colours[0], 0);
    // Index 5 * 31 % 64 is 27; the i / 7 term is still 0 for the first seven pixels.
    EXPECT_COLOUR_NEAR(PixelAt(bmp, 5, 0), colours[std::size_t(5 * 31 % 64)], 0);
    EXPECT_COLOUR_NEAR(PixelAt(bmp, 19, 19), kWhite, 0);
    // The cut is told with the rows written whole.
    ASSERT_TRUE(cut.Partial());
    EXPECT_GT(cut.RowsDecoded(), 0);
    EXPECT_LT(cut.RowsDecoded(), 20);
    // RowsDecoded() is a count, so the last whole row is one less. White there would mean that
    // nothing was written.
    EXPECT_TRUE(PixelAt(bmp, 0, cut.RowsDecoded() - 1) != kWhite || PixelAt(bmp, 1, cut.RowsDecoded() - 1) != kWhite);

    // Interlaced, cut in the first pass: the rows of that pass that came are counted.
    Frame interlaced = f;
    // The indices keep their order, so the stored rows now belong to rows 0, 8, 16, 4 and so on.
    // Just the row count is checked, not the pixels.
    interlaced.interlaced = true;
    // Header, 64-colour table and image descriptor come before the code size byte.
    const qsizetype data = 13 + 3 * 64 + 10;
    QByteArray laced = BuildGif(20, 20, colours, {interlaced}, false);
    laced.truncate(data + (laced.size() - data) / 4);
    const TPartialReadScope lacedCut;
    ReadGif(laced);
    ASSERT_TRUE(lacedCut.Partial());
    EXPECT_GT(lacedCut.RowsDecoded(), 0);
    EXPECT_LT(lacedCut.RowsDecoded(), 20);

    // Cut before one row is whole: nothing to show, refused.
    QByteArray early = BuildGif(20, 20, colours, {f}, false);
    // Codes start at 7 bits for 64 colours, so 24 bits hold the clear code and two pixels of a row
    // of 20.
    early.truncate(data + 2 + 3); // code size, block length, three bytes of codes
    ExpectRefused(ReadGif, early, TextContaining(QStringLiteral("aucune ligne")));
}

TEST(GifReader, ScreensTheDataCannotFillAreRefusedBeforeTheCanvas)
{
    auto gif = [](int screenW, int screenH, int frameW, int frameH) {
        Frame f;
        f.width = frameW;
        f.height = frameH;
        f.indices.assign(std::size_t(frameW) * std::size_t(frameH), 1);
        return BuildGif(screenW, screenH, {Rgb(0, 0, 0), Rgb(255, 0, 0)}, {f});
    };
    // Finding: 35 bytes declaring a 20000 x 20000 screen and frame made a 400-megapixel picture.
    QByteArray giant("GIF89a");
    // 20 4e is 0x4E20, or 20000, low byte first. Neither descriptor announces a colour table, and
    // the image data is one block of four bytes.
    giant += QByteArray::fromHex("204e204e000000" "2c00000000204e204e00" "0804000102033b");
    ExpectRefused(ReadGif, giant, TextContaining(QStringLiteral("ne peuvent pas donner une image de 20000 x 20000")));
    // A small frame on a screen beyond the unchecked canvas: refused; within it: shown.
    ExpectRefused(ReadGif, gif(5000, 5000, 2, 2), TextContaining(QStringLiteral("ne peuvent pas donner une image de 5000 x 5000")));
    // The limit lies between 16 and 25 million pixels for so little data.
    const auto g = ReadGif(gif(4000, 4000, 2, 2));
    EXPECT_EQ(g->Width(), 4000);
    EXPECT_COLOUR_NEAR(PixelAt(Pixels(*g), 1, 1), Rgb(255, 0, 0), 0);
}

TEST(GifReader, RejectsBrokenFiles)
{
    Frame f;
    f.width = 2;
    f.height = 2;
    f.indices = {0, 1, 1, 0};
    const std::vector<std::uint32_t> colours = {Rgb(0, 0, 0), Rgb(255, 0, 0)};
    const QByteArray good = BuildGif(2, 2, colours, {f});
    // The cases below are made from this file or its settings, so their refusals prove something
    // only if it reads.
    ASSERT_NO_THROW(ReadGif(good));

    // Offset 4 is the 9 of the version. Offset 6 is the low byte of the width, whose high byte is
    // already 0, so clearing it makes the width 0.
    auto patched = [&](int at, char value) {
        QByteArray b = good;
        b[at] = value;
        return b;
    };
    Frame bigCode = f;
    bigCode.minCodeSize = 12;
    // 13 + 6 is the header and screen descriptor plus two colours, the point where the first block
    // starts; 15 stops two bytes into the table.
    const std::pair<const char*, QByteArray> cases[] = {
        {"empty", QByteArray()},
        {"not a GIF", QByteArray("PNG89a0000000000")},
        {"unknown version", patched(4, '5')},
        {"zero width", patched(6, '\0')},
        {"only a header and trailer", good.left(13 + 6) + ";"},
        {"no image before the end", good.left(13 + 6)},
        {"colour table cut", good.left(15)},
        {"LZW code size 12", BuildGif(2, 2, colours, {bigCode})},
        {"screen beyond the pixel limit", [] {
             Frame huge;
             huge.width = 1;
             huge.height = 1;
             huge.indices = {0};
             return BuildGif(65535, 65535, {Rgb(0, 0, 0), Rgb(1, 1, 1)}, {huge});
         }()},
        {"unknown block", good.left(13 + 6) + "\x99"},
    };
    for (const auto& [what, data] : cases)
        ExpectRejected(ReadGif, data, what);
}

} // namespace
