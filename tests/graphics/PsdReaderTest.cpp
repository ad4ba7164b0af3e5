/*
 * Checks ReadPsd against PSD and PSB files assembled in memory and against a corpus of files on
 * disk. The byte helpers feed a description of a file whose Build lays out the sections in order.
 * Two tables of such descriptions drive the parameterised tests, one giving expected pixels and
 * the other the French text of the refusal. Further tests cut or lengthen the image data, which
 * ends the file. The corpus tests compare real files with reference PNGs or with ImageMagick's
 * output, under per-file tolerances, and are skipped when there is no corpus.
 */
#include "graphics/Bitmap.h"
#include "graphics/Exceptions.h"
#include "graphics/formats/Readers.h"
#include "support/ReaderTestSupport.h"
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTransform>
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using fixtures::Bytes;
using fixtures::CaseName;
using fixtures::ChannelDistance;
using fixtures::RefusalCase;
using fixtures::ToQt;

// Writes the lowest "bytes" bytes of v, most significant first, and drops what lies above them:
// 0x0102 in 2 bytes gives 01 02. A value too large for its field is cut silently, so callers
// choose the width.
void Be(Bytes& b, std::uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        b.push_back(std::uint8_t(v >> (8 * i)));
}
// The source must be a different vector from b, because insert may not take its range from the
// vector it grows.
void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
// Stops at the first zero byte and leaves the terminator out, so "8BPS" adds exactly four bytes.
void Append(Bytes& b, const char* text) { b.insert(b.end(), text, text + std::strlen(text)); }

// Each inner brace list becomes one Bytes, so a channel plane can be written as {255, 0} beside
// the result of another helper.
Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        Append(out, p);
    return out;
}

// PackBits of one row, literal packets only.
Bytes Literal(const Bytes& row)
{
    Bytes out;
    // A PackBits literal packet holds 1 to 128 bytes behind a header of its length minus one. A
    // row of 200 bytes becomes 127 plus 128 bytes, then 71 plus 72 bytes: 202 in all. An empty row
    // gives no packet.
    for (std::size_t i = 0; i < row.size(); i += 128) {
        const std::size_t n = std::min<std::size_t>(128, row.size() - i);
        out.push_back(std::uint8_t(n - 1));
        out.insert(out.end(), row.begin() + std::ptrdiff_t(i), row.begin() + std::ptrdiff_t(i + n));
    }
    return out;
}

// The RLE image data: the table of row lengths of every channel, then the packed rows.
Bytes RleData(const std::vector<std::vector<Bytes>>& packedRows, bool psb = false)
{
    // Lengths and rows are collected in the same pass, so the table has the order of the rows: all
    // rows of the first channel, then those of the next. Rows of 2, 4 and 4 bytes give the table
    // 00 02 00 04 00 04, followed by 10 bytes of packets.
    Bytes table, rows;
    for (const auto& channel : packedRows)
        for (const Bytes& r : channel) {
            // PSB widens the row lengths to 4 bytes. The psb argument has to agree with version 2
            // in the Psd, as nothing here checks it.
            Be(table, r.size(), psb ? 4 : 2);
            Append(rows, r);
        }
    return Concat({table, rows});
}

// 16-bit samples as the file stores them, high byte first, so 0x0101 and 0x7F7F do not depend on
// the machine's byte order.
Bytes Be16s(std::initializer_list<unsigned> values)
{
    Bytes out;
    for (unsigned v : values)
        Be(out, v, 2);
    return out;
}

Bytes Floats(std::initializer_list<float> values)
{
    Bytes out;
    for (float f : values) {
        std::uint32_t bits;
        // Copies the bit pattern without converting the value, so 1.0f is written as 3F 80 00 00
        // and a NaN stays a NaN.
        std::memcpy(&bits, &f, 4);
        Be(out, bits, 4);
    }
    return out;
}

// One image resource block. Build adds the signature, the lengths and the padding, so tests give
// the bare content.
struct Resource {
    unsigned id;
    // At most 255 bytes, since its length is written in a single byte.
    std::string name;
    Bytes data;
};

// A file description whose defaults are a 2 x 1 RGB picture, 8 bits, raw, with empty sections; a
// valid one then needs just its 6 bytes of imageData. Build writes the fields as they are, without
// checking them against each other, which lets the refusal cases describe contradictory files.
struct Psd {
    // 1 is PSD, 2 is PSB. In Build it also sets the width of the layer section's length; callers
    // must make the row tables and layer lengths match.
    unsigned version = 1;
    unsigned channels = 3;
    unsigned width = 2, height = 1;
    unsigned depth = 8;
    // Values used below: 0 bitmap, 1 grey, 2 indexed, 3 RGB, 4 CMYK, 7 multichannel, 8 duotone, 9
    // Lab.
    unsigned mode = 3;
    Bytes colourData;
    std::vector<Resource> resources;
    Bytes layerSection; // the section's content, without its length
    // 0 is raw and 1 is PackBits; imageData must already be in that form, because Build does not
    // pack it.
    unsigned compression = 0;
    Bytes imageData;

    // With empty sections the offsets are fixed: header 0 to 25, then the lengths of the colour
    // data at 26, the resources at 30 and the layer section at 34, the compression word at 38 and
    // the image data at 40. The refusal cases that patch finished bytes depend on this layout.
    Bytes Build() const
    {
        Bytes b;
        Append(b, "8BPS");
        Be(b, version, 2);
        Be(b, 0, 6);
        Be(b, channels, 2);
        // The format puts the height before the width.
        Be(b, height, 4);
        Be(b, width, 4);
        Be(b, depth, 2);
        Be(b, mode, 2);
        Be(b, colourData.size(), 4);
        Append(b, colourData);
        Bytes res;
        for (const Resource& r : resources) {
            Append(res, "8BIM");
            Be(res, r.id, 2);
            res.push_back(std::uint8_t(r.name.size()));
            res.insert(res.end(), r.name.begin(), r.name.end());
            // The name and its length byte together take an even number of bytes: "ab" needs 3 and
            // gets one zero, and an empty name needs 1 and also gets one.
            if ((r.name.size() + 1) % 2)
                res.push_back(0);
            // The stored length leaves the padding out: three bytes of data are declared as 3 and
            // take 4. A reader has to round up itself to find the next block.
            Be(res, r.data.size(), 4);
            Append(res, r.data);
            if (r.data.size() % 2)
                res.push_back(0);
        }
        Be(b, res.size(), 4);
        Append(b, res);
        // This length alone grows to 8 bytes in a PSB; those of the colour data and the resources
        // stay at 4.
        Be(b, layerSection.size(), version == 2 ? 8 : 4);
        Append(b, layerSection);
        Be(b, compression, 2);
        Append(b, imageData);
        return b;
    }
};

// One layer covering rows x columns at the origin, with the given channels; each channel's
// data is given whole (compression word included).
struct LayerChannel {
    // 0, 1 and 2 are the colour channels, -1 is the layer's transparency.
    int id;
    Bytes data;
};

// Writes one layer record whatever count says. A negative count marks the first extra channel of
// the merged image as its transparency. From the start of the result, count is at 0, top at 2,
// left at 6, bottom at 10 and right at 14, which the cases that damage byte 10 rely on.
Bytes LayerInfo(int count, unsigned rows, unsigned columns, const std::vector<LayerChannel>& channels, bool psb = false,
                unsigned extraLength = 12, const char* signature = "8BIM")
{
    Bytes b;
    Be(b, std::uint16_t(std::int16_t(count)), 2);
    Be(b, 0, 4);
    Be(b, 0, 4);
    Be(b, rows, 4);
    Be(b, columns, 4);
    Be(b, channels.size(), 2);
    for (const LayerChannel& c : channels) {
        Be(b, std::uint16_t(std::int16_t(c.id)), 2);
        // The length covers the compression word too, so {0, 0, 128} is declared as 3 bytes for
        // one sample.
        Be(b, c.data.size(), psb ? 8 : 4);
    }
    Append(b, signature);
    Append(b, "norm");
    // Opacity 255, then clipping, flags and filler, all zero.
    b.insert(b.end(), {255, 0, 0, 0});
    // The default of 12 is three empty fields of 4 bytes: the mask length, the blending ranges
    // length, and the name with its padding.
    Be(b, extraLength, 4);
    Bytes extra(extraLength, 0); // no mask, no blending ranges, empty name
    Append(b, extra);
    // The pixel data comes after the whole record, in the order in which the record lists the
    // channels.
    for (const LayerChannel& c : channels)
        Append(b, c.data);
    return b;
}

// A layer and mask section holding that layer information, and no global mask.
Bytes LayerSection(const Bytes& info, bool psb = false)
{
    Bytes b;
    // PSB widens the length of the layer information to 8 bytes, while the global mask length
    // below stays at 4.
    Be(b, info.size(), psb ? 8 : 4);
    Append(b, info);
    Be(b, 0, 4);
    return b;
}

// A 1 x 1 layer with raw 8-bit channels.
Bytes SmallLayer(int count, std::initializer_list<int> ids)
{
    // Each channel is the raw compression word 0 0 and one sample of 128. The tests use it for its
    // count and its channel ids, which tell the reader whether the merged image has transparency;
    // the layer need not cover the document.
    std::vector<LayerChannel> channels;
    for (int id : ids)
        channels.push_back({id, {0, 0, 128}});
    return LayerSection(LayerInfo(count, 1, 1, channels));
}

TBitmap Load(const QByteArray& file) { return fixtures::ReadBitmap(ReadPsd, file); }

// ---- Variants ---------------------------------------------------------------------------

struct GoodCase {
    std::string name;
    Psd file;
    std::vector<std::uint32_t> expected; // 0xRRGGBB, top row first
    int tolerance = 0;                   // per channel
};

// Every block starts from a fresh default Psd and sets what differs from it. The expected colours
// are worked out by hand from the bytes, so changing a sample means changing its colour too.
std::vector<GoodCase> GoodCases()
{
    std::vector<GoodCase> cases;
    auto add = [&](std::string name, Psd p, std::vector<std::uint32_t> e, int tolerance = 0) {
        cases.push_back({std::move(name), std::move(p), std::move(e), tolerance});
    };
    {
        Psd p;
        p.height = 2;
        // Samples are stored plane by plane: the third pixel takes the third byte of each plane,
        // 1, 3 and 5, hence 0x010305.
        p.imageData = Concat({{255, 0, 1, 2}, {0, 255, 3, 4}, {0, 0, 5, 6}}); // R, G, B planes
        add("Rgb8Raw", p, {0xFF0000, 0x00FF00, 0x010305, 0x020406});
    }
    {
        Psd p;
        p.width = 3;
        // A PackBits header h from 0x81 to 0xFF repeats the next byte 257 - h times, so 0xFE gives
        // three. Headers up to 0x7F are followed by h + 1 literal bytes.
        p.compression = 1;
        // red: a run of three; green: a literal; blue: a literal of one then a run of two
        p.imageData = RleData({{{0xFE, 255}}, {{0x02, 1, 2, 3}}, {{0x00, 7, 0xFF, 8}}});
        add("Rgb8Rle", p, {0xFF0107, 0xFF0208, 0xFF0308});
    }
    {
        Psd p;
        p.width = 3;
        p.compression = 1;
        // The no-op byte counts in the row's stored length, here 3, but yields no pixel.
        p.imageData = RleData({{{0x80, 0xFE, 9}}, {{0xFE, 0}}, {{0xFE, 0}}}); // 0x80 is a no-op
        add("Rle128IsNoOp", p, {0x090000, 0x090000, 0x090000});
    }
    {
        Psd p;
        p.channels = 1;
        p.mode = 1;
        p.width = 3;
        p.imageData = {0, 77, 255};
        add("Grey8", p, {0x000000, 0x4D4D4D, 0xFFFFFF});
    }
    {
        Psd p;
        p.channels = 1;
        p.mode = 8; // duotone: the grey channel
        // Duotone colour data of some length must be stepped over, or the sections after it would
        // be read from the wrong place.
        p.colourData = Bytes(20, 0);
        p.imageData = {10, 200};
        add("DuotoneAsGrey", p, {0x0A0A0A, 0xC8C8C8});
    }
    {
        Psd p;
        p.channels = 1;
        p.mode = 1;
        p.depth = 16;
        p.width = 4;
        p.imageData = Be16s({0xFFFF, 0x8080, 0x0000, 0x7F7F}); // v / 257 exactly
        add("Grey16", p, {0xFFFFFF, 0x808080, 0x000000, 0x7F7F7F});
    }
    {
        Psd p;
        p.depth = 16;
        p.compression = 1;
        // Packing works on bytes, not samples: the red row FF FF 01 01 is one literal packet of
        // four bytes, stored in 5.
        p.imageData = RleData({{Literal(Be16s({0xFFFF, 0x0101}))}, {Literal(Be16s({0, 0x0202}))}, {Literal(Be16s({0, 0x0303}))}});
        add("Rgb16Rle", p, {0xFF0000, 0x010203});
    }
    {
        Psd p;
        p.channels = 1;
        p.mode = 1;
        p.depth = 32;
        p.width = 6;
        // linear light: 0.5 is 187.5 after the sRGB curve, 0.21586 is 128
        p.imageData = Floats({0.0f, 1.0f, 0.5f, 0.21586f, 2.0f, -1.0f});
        // 2.0 and -1.0 lie outside the range and are clamped to white and black. The tolerance of
        // 1 allows 187.5 to round either way.
        add("Grey32Linear", p, {0x000000, 0xFFFFFF, 0xBCBCBC, 0x808080, 0xFFFFFF, 0x000000}, 1);
    }
    {
        Psd p;
        p.channels = 1;
        p.mode = 1;
        p.depth = 32;
        p.width = 1;
        p.imageData = Floats({std::numeric_limits<float>::quiet_NaN()});
        add("Grey32NanIsBlack", p, {0x000000});
    }
    {
        Psd p;
        p.channels = 1;
        p.mode = 0;
        p.depth = 1;
        p.width = 10;
        // Bits are read from the top and a row fills whole bytes: pixels 0 and 2 come from the
        // first byte, pixel 9 from the second bit of the next, and the last six bits are padding.
        p.imageData = {0b10100000, 0b01000000}; // set bits are black
        add("Bitmap1", p,
            {0x000000, 0xFFFFFF, 0x000000, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0x000000});
    }
    {
        Psd p;
        p.channels = 1;
        p.mode = 2;
        p.width = 3;
        // The palette is 256 reds, then 256 greens, then 256 blues. Index 200 is therefore 200,
        // 55, 100, or 0xC83764.
        for (int plane = 0; plane < 3; ++plane)
            for (int i = 0; i < 256; ++i)
                p.colourData.push_back(std::uint8_t(plane == 0 ? i : plane == 1 ? 255 - i : i / 2));
        // Resource 1047 holds the transparent index, 7, which is shown white. The block before it
        // needs padding after both its name and its data, so a reader that misses either pad does
        // not find 1047.
        p.resources = {{1005, "ab", {1, 2, 3}}, {1047, "", {0, 7}}}; // odd sizes and a name first
        p.imageData = {0, 7, 200};
        add("IndexedWithTransparentIndex", p, {0x00FF00, 0xFFFFFF, 0xC83764});
    }
    // Planes in the order cyan, magenta, yellow, black. The first pixel is 255, 0, 0, 255: no
    // cyan, full magenta and yellow, no black, so red. The last has about half cyan and gives
    // 0x80FFFF.
    const Bytes cmykPixels = Concat({{255, 255, 255, 128}, {0, 255, 255, 255}, {0, 255, 255, 255}, {255, 255, 0, 255}});
    {
        Psd p;
        p.channels = 4;
        p.mode = 4;
        p.width = 4;
        p.imageData = cmykPixels; // inks are stored inverted: 255 is no ink
        add("Cmyk8", p, {0xFF0000, 0xFFFFFF, 0x000000, 0x80FFFF});
    }
    {
        Psd p;
        p.channels = 4;
        p.mode = 7;
        p.width = 4;
        p.imageData = cmykPixels;
        add("MultichannelFourAsCmyk", p, {0xFF0000, 0xFFFFFF, 0x000000, 0x80FFFF});
    }
    {
        Psd p;
        p.channels = 3;
        p.mode = 7;
        p.width = 2;
        // As inks are stored inverted, the three planes read directly as red, green and blue: 10,
        // 20, 30 is 0x0A141E.
        p.imageData = {255, 10, 0, 20, 0, 30};
        add("MultichannelThreeAsCmy", p, {0xFF0000, 0x0A141E});
    }
    {
        Psd p;
        p.channels = 1;
        p.mode = 7;
        p.width = 2;
        p.imageData = {5, 250};
        add("MultichannelOneAsGrey", p, {0x050505, 0xFAFAFA});
    }
    {
        Psd p;
        p.channels = 3;
        p.mode = 9;
        p.width = 4;
        // white, black, L = 50 % grey (sRGB 119.5), and sRGB red in Lab D50 (54.29, 80.81, 69.89)
        p.imageData = {255, 0, 128, 138, 128, 128, 128, 209, 128, 128, 128, 198};
        // 8-bit Lab steps of one unit move saturated sRGB values by several levels
        add("Lab8", p, {0xFFFFFF, 0x000000, 0x787878, 0xFF0000}, 6);
    }
    {
        Psd p;
        p.channels = 4;
        p.width = 3;
        // The count of -1 declares the fourth channel to be transparency. Without it the channel
        // would be an extra one to ignore.
        p.layerSection = SmallLayer(-1, {-1, 0, 1, 2});
        // matted over white already: opaque red, transparent white, black at 51/255 as 204
        p.imageData = Concat({{255, 255, 204}, {0, 255, 204}, {0, 255, 204}, {255, 0, 51}});
        add("MergedAlphaMattedKept", p, {0xFF0000, 0xFFFFFF, 0xCCCCCC});
    }
    {
        Psd p;
        p.channels = 4;
        p.width = 3;
        p.layerSection = SmallLayer(-1, {-1, 0, 1, 2});
        // not matted: red where transparent; so composited
        p.imageData = Concat({{255, 255, 0}, {0, 0, 0}, {0, 0, 0}, {255, 0, 51}});
        add("MergedAlphaUnmattedComposited", p, {0xFF0000, 0xFFFFFF, 0xCCCCCC});
    }
    {
        Psd p;
        p.channels = 4;
        p.width = 2;
        // The count is positive here, so the -1 channel of the bottom layer is what marks the
        // fourth channel as transparency.
        p.layerSection = SmallLayer(1, {-1, 0, 1, 2}); // bottom layer has transparency
        p.imageData = Concat({{255, 255}, {0, 0}, {0, 0}, {255, 0}});
        add("BottomLayerTransparencyMeansMergedAlpha", p, {0xFF0000, 0xFFFFFF});
    }
    {
        Psd p;
        p.channels = 4;
        p.width = 2;
        // Same image data as the case before, but the layer has no -1 channel: the fourth channel
        // is not transparency and both pixels stay red.
        p.layerSection = SmallLayer(1, {0, 1, 2}); // an opaque background layer
        p.imageData = Concat({{255, 255}, {0, 0}, {0, 0}, {255, 0}});
        add("ExtraChannelOfOpaqueDocumentIgnored", p, {0xFF0000, 0xFF0000});
    }
    {
        Psd p;
        p.channels = 5;
        p.width = 2;
        p.imageData = Concat({{255, 255}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}); // no layers: a saved selection
        add("ExtraChannelsWithoutLayersIgnored", p, {0xFF0000, 0xFF0000});
    }
    {
        Psd p;
        p.channels = 2;
        p.mode = 1;
        p.depth = 16;
        p.width = 2;
        // 16-bit layers live in an Lr16 block; its bottom layer has transparency
        std::vector<LayerChannel> ch = {{-1, Concat({{0, 0}, Be16s({0})})}, {0, Concat({{0, 0}, Be16s({0})})}};
        const Bytes info = LayerInfo(1, 1, 1, ch);
        Bytes section;
        // With the ordinary layer information empty, the block is the one place that tells of the
        // transparency. A reader that passed over it would show the second pixel black instead of
        // white.
        Be(section, 0, 4); // empty layer info
        Be(section, 0, 4); // no global mask
        Append(section, "8BIMLr16");
        Be(section, info.size(), 4);
        Append(section, info);
        p.layerSection = section;
        p.imageData = Concat({Be16s({0, 0}), Be16s({0xFFFF, 0})});
        add("Lr16BlockGivesMergedAlpha", p, {0x000000, 0xFFFFFF});
    }
    {
        Psd p;
        p.width = 2;
        // a valid layer with PackBits rows: its rows are checked, the composite is shown
        std::vector<LayerChannel> ch;
        for (int id : {0, 1, 2})
            ch.push_back({id, Concat({{0, 1}, Be16s({2}), {0xFF, std::uint8_t(40 * id)}})});
        p.layerSection = LayerSection(LayerInfo(1, 1, 2, ch));
        p.imageData = {1, 2, 3, 4, 5, 6};
        add("LayeredFileShowsComposite", p, {0x010305, 0x020406});
    }
    {
        Psd p;
        p.version = 2; // PSB: long section lengths and 4-byte row lengths
        p.compression = 1;
        // The section holds just an 8-byte layer information length of zero, and no global mask
        // length.
        Be(p.layerSection, 0, 8);
        p.imageData = RleData({{{0xFF, 9}}, {{0xFF, 8}}, {{0x01, 7, 6}}}, true);
        add("PsbRle", p, {0x090807, 0x090806});
    }
    {
        Psd p;
        p.version = 2;
        std::vector<LayerChannel> ch;
        for (int id : {-1, 0, 1, 2})
            ch.push_back({id, {0, 0, 255}});
        p.channels = 4;
        // The flag goes to both helpers, since the channel lengths and the layer information
        // length each grow to 8 bytes in a PSB.
        p.layerSection = LayerSection(LayerInfo(-1, 1, 1, ch, true), true);
        p.imageData = Concat({{255, 255}, {0, 255}, {0, 255}, {255, 0}});
        add("PsbLayersAndMergedAlpha", p, {0xFF0000, 0xFFFFFF});
    }
    return cases;
}

class PsdVariant : public testing::TestWithParam<GoodCase> {};

// Compares size, pixel format and every pixel with the table. The decoded bitmap must be 24-bit
// whatever the depth or mode of the file.
TEST_P(PsdVariant, DecodesToExpectedPixels)
{
    const GoodCase& c = GetParam();
    const TBitmap bmp = Load(ToQt(c.file.Build()));
    ASSERT_EQ(bmp.Width(), int(c.file.width));
    ASSERT_EQ(bmp.Height(), int(c.file.height));
    EXPECT_EQ(bmp.PixelFormat(), TPixelFormat::pf24bit);
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = 0; x < bmp.Width(); ++x) {
            // The list is row by row: in a picture 2 wide, pixel (0, 1) is entry 2. A list that is
            // too short makes at() throw instead of reading beyond it.
            const std::uint32_t want = c.expected.at(std::size_t(y * bmp.Width() + x));
            const std::uint32_t got = PixelAt(bmp, x, y);
            EXPECT_LE(ChannelDistance(got, want), c.tolerance)
                << "pixel " << x << "," << y << std::hex << " got 0x" << got << " want 0x" << want;
        }
}

INSTANTIATE_TEST_SUITE_P(Variants, PsdVariant, testing::ValuesIn(GoodCases()), CaseName());

// ---- Refusals ---------------------------------------------------------------------------

std::vector<RefusalCase> BadCases()
{
    // The starting point is a valid 2 x 1 RGB file of 46 bytes. Each case departs from it in few
    // places, so that the expected text points to the check that refused it.
    Psd ok;
    ok.imageData = {1, 2, 3, 4, 5, 6};
    std::vector<RefusalCase> cases;
    const Bytes okFile = ok.Build();
    // The header takes 26 bytes; this leaves one too few.
    cases.push_back({"ShorterThanHeader", Bytes(okFile.begin(), okFile.begin() + 25), QStringLiteral("Fichier PSD tronqué")});
    // Changes the description before it is built, so the section lengths still agree with their
    // content.
    auto add = [&](std::string name, const std::function<void(Psd&)>& change, const char* text) {
        Psd p = ok;
        change(p);
        cases.push_back({std::move(name), p.Build(), QString::fromUtf8(text)});
    };
    // Patches the finished bytes, for damage that Build would not write, such as a length that
    // disagrees with what follows it.
    auto addBytes = [&](std::string name, const std::function<void(Bytes&)>& change, const char* text) {
        Bytes b = ok.Build();
        change(b);
        cases.push_back({std::move(name), b, QString::fromUtf8(text)});
    };
    addBytes("BadSignature", [](Bytes& b) { b[3] = 'X'; }, "En-tête PSD incorrect");
    add("Version3", [](Psd& p) { p.version = 3; }, "En-tête PSD incorrect");
    add("NoChannels", [](Psd& p) { p.channels = 0; }, "En-tête PSD incorrect");
    add("RgbWithTwoChannels", [](Psd& p) { p.channels = 2; }, "En-tête PSD incorrect");
    add("Depth7", [](Psd& p) { p.depth = 7; }, "Profondeur PSD non prise en charge (7 bits)");
    add("UnknownMode", [](Psd& p) { p.mode = 6; }, "Mode de couleur PSD non pris en charge (6)");
    add("BitmapAt8Bits", [](Psd& p) { p.mode = 0; p.channels = 1; }, "Profondeur PSD non prise en charge (8 bits)");
    add("RgbAt1Bit", [](Psd& p) { p.depth = 1; }, "Profondeur PSD non prise en charge (1 bits)");
    // The palette has its full 768 bytes, which leaves the depth as the reason for the refusal.
    add("Indexed16", [](Psd& p) { p.mode = 2; p.channels = 1; p.depth = 16; p.colourData = Bytes(768, 0); },
        "Profondeur PSD non prise en charge (16 bits)");
    add("IndexedWithoutPalette", [](Psd& p) { p.mode = 2; p.channels = 1; p.colourData = Bytes(300, 0); },
        "Palette PSD incorrecte");
    add("ZeroWidth", [](Psd& p) { p.width = 0; }, "Dimensions d'image incorrectes");
    // Version 2 because a PSB may be this wide and a PSD may not. The six bytes of image data are
    // far too few as well, so the expected text also requires the size to be checked before the
    // data.
    add("BeyondPixelLimit", [](Psd& p) { p.width = 300000; p.version = 2; }, "Image trop grande");
    // Sets the low byte of the colour data length, declaring 64 bytes where 16 remain. The next
    // two cases do the same to the lengths of the resources and the layer section.
    addBytes("ColourDataPastEnd", [](Bytes& b) { b[29] = 0x40; }, "Fichier PSD tronqué");
    addBytes("ResourcesPastEnd", [](Bytes& b) { b[33] = 0x40; }, "Fichier PSD tronqué");
    addBytes("LayerSectionPastEnd", [](Bytes& b) { b[37] = 0x40; }, "Fichier PSD tronqué");
    // Keeps one of the two bytes of the compression word.
    addBytes("NoCompressionWord", [](Bytes& b) { b.resize(39); }, "Fichier PSD tronqué");
    add("LayerBottomAboveTop",
        [](Psd& p) {
            Bytes info = LayerInfo(1, 1, 1, {{0, {0, 0, 1}}});
            // This is the high byte of bottom, so it sets the sign bit while top stays 0.
            info[10] = 0xFF; // bottom becomes negative
            p.layerSection = LayerSection(info);
        },
        "Calques PSD incorrects");
    add("LayerHuge", [](Psd& p) { p.layerSection = LayerSection(LayerInfo(1, 400000, 1, {{0, {0, 0}}})); },
        "Calques PSD incorrects");
    add("LayerChannelPastSection",
        [](Psd& p) {
            Bytes info = LayerInfo(1, 1, 1, {{0, {0, 0, 1}}});
            // The record still declares 3 bytes for the channel, but the section now ends after 2.
            // The global mask length follows directly, so a reader that checked against the file's
            // end alone would take a byte of it as a sample.
            info.pop_back();
            p.layerSection = LayerSection(info);
        },
        "Calques PSD incorrects");
    // A layer of 2 x 2 needs four samples after the compression word and gets three.
    add("LayerRawChannelShort", [](Psd& p) { p.layerSection = LayerSection(LayerInfo(1, 2, 2, {{0, {0, 0, 1, 2, 3}}})); },
        "Calques PSD incorrects");
    // The row's two bytes are present, but they unpack to one pixel of the two.
    add("LayerRleRowShort",
        [](Psd& p) { p.layerSection = LayerSection(LayerInfo(1, 1, 2, {{0, Concat({{0, 1}, Be16s({2}), {0x00, 5}})}})); },
        "Calques PSD incorrects");
    add("LayerUnknownCompression", [](Psd& p) { p.layerSection = LayerSection(LayerInfo(1, 1, 1, {{0, {0, 9, 1}}})); },
        "Calques PSD incorrects");
    add("LayerBadSignature",
        [](Psd& p) { p.layerSection = LayerSection(LayerInfo(1, 1, 1, {{0, {0, 0, 1}}}, false, 12, "8BAD")); },
        "Calques PSD incorrects");
    // Leaves no room for the mask length, the ranges length and the name.
    add("LayerExtraTooShort",
        [](Psd& p) { p.layerSection = LayerSection(LayerInfo(1, 1, 1, {{0, {0, 0, 1}}}, false, 0)); },
        "Calques PSD incorrects");
    add("BadLayerInLr16Block",
        [](Psd& p) {
            Bytes info = LayerInfo(1, 1, 1, {{0, {0, 0, 1}}});
            // Same damage as in LayerBottomAboveTop, to show that layers in the block are checked
            // like ordinary ones.
            info[10] = 0xFF;
            Bytes section;
            Be(section, 0, 4);
            Be(section, 0, 4);
            Append(section, "8BIMLr16");
            Be(section, info.size(), 4);
            Append(section, info);
            p.layerSection = section;
        },
        "Calques PSD incorrects");
    add("ZipComposite", [](Psd& p) { p.compression = 2; }, "Compression PSD non prise en charge (2)");
    add("RawOneByteShort", [](Psd& p) { p.imageData.pop_back(); }, "Fichier PSD tronqué");
    // Three channels of one row need a table of 6 bytes, and 5 are given.
    add("RleTableShort", [](Psd& p) { p.compression = 1; p.imageData = {0, 2, 0, 2, 0}; }, "Fichier PSD tronqué");
    add("RleRowsPastEnd",
        [](Psd& p) {
            p.compression = 1;
            p.imageData = RleData({{{0xFF, 1}}, {{0xFF, 2}}, {{0xFF, 3}}});
            // The table stays whole and promises 6 bytes of rows; 5 remain.
            p.imageData.pop_back();
        },
        "Fichier PSD tronqué");
    add("RleRowLengthTooSmall",
        [](Psd& p) {
            p.compression = 1;
            p.width = 300; // needs at least three packets a row
            // A packet yields at most 128 pixels, so 300 need three packets, or 6 bytes as runs.
            // Each row is 2 bytes: 0x81 repeats its byte 128 times.
            p.imageData = RleData({{{0x81, 1}}, {{0x81, 2}}, {{0x81, 3}}});
        },
        "Données compressées PSD incorrectes");
    add("RleLiteralPastRow",
        [](Psd& p) { p.compression = 1; p.imageData = RleData({{{0x05, 1}}, {{0xFF, 2}}, {{0xFF, 3}}}); },
        "Données compressées PSD incorrectes");
    add("RleRowEndsShort",
        [](Psd& p) { p.compression = 1; p.imageData = RleData({{{0x00, 1, 0x80}}, {{0xFF, 2}}, {{0xFF, 3}}}); },
        "Données compressées PSD incorrectes");
    add("FarTooShortForSize",
        [](Psd& p) {
            p.compression = 1;
            p.width = 20000;
            p.height = 20000;
            // The table of row lengths alone would take 3 x 20000 x 2 = 120000 bytes.
            p.imageData = Bytes(64, 0);
        },
        "Fichier PSD tronqué");
    return cases;
}

class PsdRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(PsdRefusal, ThrowsInvalidGraphicWithFrenchText)
{
    fixtures::ExpectRefused(ReadPsd, ToQt(GetParam().file), fixtures::TextContaining(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Errors, PsdRefusal, testing::ValuesIn(BadCases()), CaseName());

// The image data comes last: every cut in it is refused.
TEST(PsdReader, EveryCutInThePixelsIsRefused)
{
    Psd p;
    p.width = 3;
    p.height = 2;
    // A resource and a layer put real content before the image data, so the cuts are made in a
    // file with every section but the colour data filled.
    p.resources = {{1005, "x", {1, 2, 3}}};
    p.layerSection = SmallLayer(1, {0, 1, 2});
    for (unsigned compression : {1u, 0u}) {
        SCOPED_TRACE(compression ? "PackBits" : "raw");
        p.compression = compression;
        // Both forms hold the same picture. With PackBits the table of row lengths is part of the
        // image data, so cuts inside the table are covered as well.
        p.imageData = compression ? RleData({{{0xFE, 255}, {0x02, 1, 2, 3}}, {{0x02, 1, 2, 3}, {0xFE, 0}}, {{0x00, 7, 0xFF, 8}, {0xFE, 9}}})
                                  : Bytes{255, 255, 255, 1, 2, 3, 1, 2, 3, 0, 0, 0, 7, 8, 8, 9, 9, 9};
        const QByteArray file = ToQt(p.Build());
        // The data starts its own size before the end of the file. Nothing follows it, so both end
        // positions are the file's size.
        fixtures::ExpectCutsInThePixelsRefused(ReadPsd, file, {file.size() - qsizetype(p.imageData.size()), file.size(), file.size(),
                                                               QStringLiteral("Fichier PSD tronqué")});
    }
}

// Bytes after the image data are ignored, raw or PackBits.
TEST(PsdReader, BytesAfterTheImageDataAreIgnored)
{
    Psd p;
    p.width = 2;
    p.height = 1;
    for (unsigned compression : {0u, 1u}) {
        SCOPED_TRACE(compression);
        p.compression = compression;
        p.imageData = compression ? RleData({{{0xFF, 10}}, {{0xFF, 20}}, {{0xFF, 30}}}) : Bytes{10, 11, 20, 21, 30, 31};
        const QByteArray file = ToQt(p.Build());
        // 0x7F is also a valid PackBits header, for 128 literal bytes, so a reader that went on
        // unpacking after the last row would run out of data.
        fixtures::ExpectSamePictureAsTheFile(ReadPsd, file, {{"five bytes", file + QByteArray(5, '\x7F')}});
    }
}

// Channels are stored one after the other: a cut in any of them, the last one too, is
// refused.
TEST(PsdReader, CutFilesAreRefusedInEveryChannel)
{
    struct Case {
        const char* name;
        unsigned compression;
        std::size_t keep; // bytes of image data kept
    };
    Psd p;
    p.width = 2;
    p.height = 3;
    // Six bytes a channel: red at 0 to 5, green at 6 to 11, blue at 12 to 17. Keeping 15 ends
    // halfway through blue's second row; keeping 10 loses green's last row and all of blue.
    const Bytes raw = {10, 10, 20, 20, 30, 30, 40, 40, 50, 50, 60, 60, 70, 70, 80, 80, 90, 90};
    // 18 bytes of table and 18 of packets. Dropping 2 loses the last blue row; dropping 7 loses
    // all of blue and the repeated byte of green's last run, while the table stays whole.
    const Bytes rle = RleData({{{0xFF, 10}, {0xFF, 20}, {0xFF, 30}}, {{0xFF, 40}, {0xFF, 50}, {0xFF, 60}},
                               {{0xFF, 70}, {0xFF, 80}, {0xFF, 90}}});
    const Case cases[] = {
        {"RawCutInTheBlueChannel", 0, 15},
        {"RawCutInTheGreenChannel", 0, 10},
        {"PackBitsCutInTheBlueChannel", 1, rle.size() - 2},
        {"PackBitsCutInTheGreenChannel", 1, rle.size() - 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        p.compression = c.compression;
        const Bytes& data = c.compression ? rle : raw;
        p.imageData = Bytes(data.begin(), data.begin() + std::ptrdiff_t(c.keep));
        const fixtures::CutRead r = fixtures::ReadCut(ReadPsd, ToQt(p.Build()));
        EXPECT_FALSE(r.picture);
        // Being refused means that not even the channels that are complete are handed out as a
        // partial picture.
        EXPECT_FALSE(r.partial);
        EXPECT_EQ(r.refusal, QStringLiteral("Fichier PSD tronqué"));
    }
}

// ---- Corpus -----------------------------------------------------------------------------

// Where a reference decode is not pixel-exact for us, and why.
struct RefRule {
    const char* file;
    int tolerance;          // per channel ...
    double share;           // ... for at least this share of the pixels
    const char* reference;  // another reference to compare with, or null
    bool referenceRotated;  // the reference is turned a quarter clockwise
    const char* why;
};

// A corpus file named neither here nor in kProfiledRules must match its reference exactly, in
// every pixel.
const RefRule kRefRules[] = {
    {"kimg-argb16-raw-affinityphoto-1.8.5.psd", 1, 1.0, nullptr, false, "16-bit samples rounded to 8 bits differently"},
    {"kimg-laba_8bit.psd", 8, 0.8, nullptr, false,
     "the reference converts Lab with a D65 white and no adaptation; saturated colours differ"},
    {"kimg-testcard_graya32.psd", 8, 0.98, "kimg-testcard_graya8.ref.png", false,
     "this file's own reference leaves out the sRGB curve of linear 32-bit data, so the 8-bit copy of the "
     "same card is the reference; edges matted in linear light differ"},
    {"kimg-orientation6.psd", 0, 1.0, nullptr, true, "the reference applies the EXIF orientation; we show the pixels as stored"},
};

// Files with an embedded grey or CMYK profile, which the reader applies and the .ref.png
// leaves out: compared instead with ImageMagick converting them through the same profile
// (lcms2 too, perceptual intent) to Ghostscript's sRGB profile, not quite lcms2's own sRGB.
const RefRule kProfiledRules[] = {
    {"kimg-8bit-grayscale.psd", 2, 0.99, nullptr, false, "grey profile applied, ImageMagick as the reference"},
    {"kimg-testcard_graya8.psd", 2, 0.99, nullptr, false, "grey profile applied, ImageMagick as the reference"},
    {"kimg-cmyk8_testcard.psd", 2, 0.98, nullptr, false, "CMYK profile applied, ImageMagick as the reference"},
    {"kimg-testcard_graya16.psd", 2, 0.99, nullptr, false, "grey profile applied, ImageMagick as the reference"},
};
// When this profile is not installed, the files of kProfiledRules are left out of the comparison.
constexpr const char* kMagickSrgb = "/usr/share/color/icc/ghostscript/srgb.icc";

// ImageMagick's conversion of the file to sRGB through its embedded profile, or nothing.
std::optional<TBitmap> MagickThroughProfile(const QString& path)
{
    if (!QFileInfo::exists(QLatin1String(kMagickSrgb)))
        return std::nullopt;
    QProcess p;
    // ImageMagick applies its options in order, so the intent must stand before the profile and
    // the background before the flattening. The suffix [0] picks the merged image of the PSD
    // rather than its layers.
    p.start(QStringLiteral("convert"), {path + QStringLiteral("[0]"), QStringLiteral("-intent"), QStringLiteral("Perceptual"),
                                        QStringLiteral("-profile"), QLatin1String(kMagickSrgb), QStringLiteral("-depth"),
                                        QStringLiteral("8"), QStringLiteral("-background"), QStringLiteral("white"),
                                        QStringLiteral("-flatten"), QStringLiteral("png:-")});
    // Also false when the program cannot be started, so a machine without ImageMagick gives
    // nothing here instead of a failure.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return std::nullopt;
    QImage img;
    if (!img.loadFromData(p.readAllStandardOutput(), "PNG"))
        return std::nullopt;
    return TBitmap::FromQImage(img.convertToFormat(QImage::Format_RGB32));
}

// Returns a pointer into the static table, or null for a file that is not listed. The whole file
// name must match, including its case.
const RefRule* ProfiledRuleFor(const QString& name)
{
    for (const RefRule& r : kProfiledRules)
        if (name == QLatin1String(r.file))
            return &r;
    return nullptr;
}

const RefRule* RuleFor(const QString& name)
{
    for (const RefRule& r : kRefRules)
        if (name == QLatin1String(r.file))
            return &r;
    return nullptr;
}

// Each file is compared in one of two ways: with ImageMagick if it has a profiled rule, otherwise
// with a reference PNG, under its rule if it has one. Files that yield nothing to compare are
// passed over and not counted.
TEST(PsdCorpus, GoodFilesMatchTheirReferences)
{
    SKIP_WITHOUT_CORPUS();
    const QStringList files = fixtures::CorpusFiles(QStringLiteral("psd"), {QStringLiteral("*.psd")});
    ASSERT_FALSE(files.isEmpty());
    int compared = 0;
    for (const QString& path : files) {
        const QString name = QFileInfo(path).fileName();
        SCOPED_TRACE(name.toStdString());
        std::optional<TBitmap> read = fixtures::ReadCorpusBitmap(ReadPsd, path);
        if (!read)
            continue;
        TBitmap& bmp = *read;
        if (const RefRule* profiled = ProfiledRuleFor(name)) {
            const std::optional<TBitmap> magick = MagickThroughProfile(path);
            // No fallback to the .ref.png, which leaves the profile out and would differ for that
            // reason.
            if (!magick)
                continue;
            // A size mismatch ends the whole test, not just this file, since the loops below index
            // both pictures with the same coordinates.
            ASSERT_EQ(bmp.Width(), magick->Width());
            ASSERT_EQ(bmp.Height(), magick->Height());
            std::int64_t within = 0;
            // Adds 1 for each pixel within the tolerance. With a share of 0.99, a picture of 100 x
            // 100 needs 9900 such pixels.
            for (int y = 0; y < bmp.Height(); ++y)
                for (int x = 0; x < bmp.Width(); ++x)
                    within += ChannelDistance(PixelAt(bmp, x, y), PixelAt(*magick, x, y)) <= profiled->tolerance;
            EXPECT_GE(double(within), profiled->share * double(bmp.Width()) * bmp.Height()) << profiled->why;
            ++compared;
            continue;
        }
        const RefRule* rule = RuleFor(name);
        const QString ref = rule && rule->reference ? QFileInfo(path).dir().filePath(QLatin1String(rule->reference))
                                                    : fixtures::RefPngPath(path);
        if (!QFileInfo::exists(ref))
            continue;
        // Our picture is turned, not the reference, and before the size checks, because a quarter
        // turn swaps width and height.
        if (rule && rule->referenceRotated)
            bmp = TBitmap::FromQImage(bmp.AsQImage().transformed(QTransform().rotate(90)));
        const TBitmap expected = TBitmap::FromQImage(QImage(ref));
        ASSERT_EQ(bmp.Width(), expected.Width());
        ASSERT_EQ(bmp.Height(), expected.Height());
        const int tolerance = rule ? rule->tolerance : 0;
        const double share = rule ? rule->share : 1.0;
        std::int64_t within = 0;
        for (int y = 0; y < bmp.Height(); ++y)
            for (int x = 0; x < bmp.Width(); ++x)
                within += ChannelDistance(PixelAt(bmp, x, y), PixelAt(expected, x, y)) <= tolerance;
        // Multiplying as double keeps the pixel count from overflowing an int.
        const double pixels = double(bmp.Width()) * bmp.Height();
        EXPECT_GE(double(within), share * pixels) << (rule ? rule->why : "expected an exact match");
        ++compared;
    }
    // Without this the test would pass when every file had been passed over.
    EXPECT_GT(compared, 0);
}

// Rules are found by file name, so a misspelt or renamed one would silently stop applying. This
// makes it fail by name, for the substitute references too.
TEST(PsdCorpus, RulesNameExistingFiles)
{
    SKIP_WITHOUT_CORPUS();
    for (const RefRule& r : kRefRules) {
        EXPECT_TRUE(QFileInfo::exists(CorpusDir() + QStringLiteral("/psd/") + QLatin1String(r.file))) << r.file;
        if (r.reference) {
            EXPECT_TRUE(QFileInfo::exists(CorpusDir() + QStringLiteral("/psd/") + QLatin1String(r.reference))) << r.reference;
        }
    }
}

TEST(PsdCorpus, BadFilesAreRefused)
{
    SKIP_WITHOUT_CORPUS();
    const QStringList files = fixtures::CorpusFiles(QStringLiteral("bad/psd"));
    // An empty list would let the test pass without having read anything.
    ASSERT_FALSE(files.isEmpty());
    // The files are damaged in various ways, so the text of the refusal is not fixed; it just may
    // not be empty.
    fixtures::ExpectEachFileRefused(files, ReadPsd, fixtures::NonEmptyText());
}

} // namespace
