// The readers of HEIC, AVIF, WebP and JPEG XL on small files made here by the Debian
// encoders (heif-enc, avifenc, cwebp, cjxl) from pictures the test draws: lossless files
// must come back exactly (alpha on white, deep samples rounded to 8 bits), lossy ones
// closely, transforms turned, and nclx colour descriptions converted to sRGB as the
// colorimetry formulas say.
#include "graphics/formats/FormatRegistry.h"
#include "graphics/formats/Readers.h"
#include "support/ReaderTestSupport.h"
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <array>
#include <cmath>
#include <cstring>
#include <iostream>
#include <stdexcept>

using namespace fixtures;

namespace {

// Rgb8 and Rgba8 are drawn as 8-bit ARGB32 and differ only in alpha; Rgb16 is drawn with 16 bits a
// channel and is opaque.
enum class Source { Rgb8, Rgba8, Rgb16 };
enum class Turn { None, QuarterAnticlockwise };

// A picture with no symmetry, so any turn or mirror shows; alpha falls off to the right.
QImage Drawn(Source source)
{
    // With x up to 39 and y up to 23 no channel wraps: the 8-bit ones peak at 234, 223 and 224,
    // the 16-bit ones at 62446, 62356 and 62790. A larger picture would need smaller factors, or
    // the gradients would jump and the lossy cases would compare badly.
    const int w = 40, h = 24;
    QImage img(w, h, source == Source::Rgb16 ? QImage::Format_RGBX64 : QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Alpha drops by 7 a column: 255 at x = 0, 3 at x = 36, and 0 from x = 37 on, so
            // opaque, partial and fully transparent pixels all occur.
            const int a = source == Source::Rgba8 ? std::max(0, 255 - x * 7) : 255;
            if (source == Source::Rgb16)
                img.setPixelColor(x, y, QColor::fromRgba64(quint16(x * 1601 + 7), quint16(y * 2711 + 3), quint16(x * y * 70), 65535));
            else
                img.setPixel(x, y, qRgba((x * 6) & 0xFF, (y * 8 + x) & 0xFF, (x * y / 4) & 0xFF, a));
        }
    return img;
}

// The picture as a reader must show it: on white, rounded to 8 bits, turned.
TBitmap Expected(const QImage& drawn, Turn turn)
{
    QImage shown = drawn;
    // Qt's y axis points down, so a negative angle turns anticlockwise; the 40 x 24 picture
    // becomes 24 x 40, which is why the bitmap takes its size from the turned image.
    if (turn == Turn::QuarterAnticlockwise)
        shown = shown.transformed(QTransform().rotate(-90));
    TBitmap out(shown.width(), shown.height());
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            // Going through 16 bits lets one path serve both depths: an 8-bit v widens to 257 * v,
            // and to8 brings it back to exactly v.
            const QRgba64 c = shown.pixelColor(x, y).rgba64();
            auto to8 = [](unsigned v) { return int((v * 255u + 32767u) / 65535u); };
            const int a = to8(c.alpha());
            // Rounded blend on white. At x = 10 alpha is 185 and red 60: (60 * 185 + 255 * 70 +
            // 127) / 255 = 114. Alpha 255 gives v back unchanged and alpha 0 gives 255, whatever
            // colour lies under it.
            auto over = [a](int v) { return (v * a + 255 * (255 - a) + 127) / 255; };
            // A TBitmap row holds three bytes a pixel in the order blue, green, red.
            std::uint8_t* d = out.ScanLine(y) + 3 * x;
            d[0] = std::uint8_t(over(to8(c.blue())));
            d[1] = std::uint8_t(over(to8(c.green())));
            d[2] = std::uint8_t(over(to8(c.red())));
        }
    return out;
}

// Peak signal-to-noise ratio in decibels over all colour bytes. It walks b with a's dimensions, so
// both must have the same size; ExpectClose checks that first. If every byte is off by one the
// mean square error is 1 and the result about 48.1; 30 corresponds to an error of about 8 levels.
double Psnr(const TBitmap& a, const TBitmap& b)
{
    double sum = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int i = 0; i < 3 * a.Width(); ++i) {
            const double d = double(a.ScanLine(y)[i]) - double(b.ScanLine(y)[i]);
            sum += d * d;
        }
    const double mse = sum / (3.0 * a.Width() * a.Height());
    // Equal pictures would divide by zero, so they get 99. No other pair of 40 x 24 pictures gets
    // there: a single byte off by one already brings the result down to about 82.7.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The same size and exactly the same pixels (minPsnr 99), or close to them.
void ExpectClose(const TBitmap& ours, const TBitmap& expected, double minPsnr)
{
    // A failed ASSERT leaves this function only, so pictures of different sizes are never compared
    // byte by byte, while the caller goes on with its next case.
    ASSERT_EQ(ours.Width(), expected.Width());
    ASSERT_EQ(ours.Height(), expected.Height());
    if (minPsnr >= 99)
        EXPECT_EQ(WorstByteDifference(ours, expected), 0);
    else
        EXPECT_GE(Psnr(ours, expected), minPsnr);
}

// Runs an encoder on the drawn picture; {in} and {out} in the arguments are the files.
std::optional<QByteArray> Encode(const QString& program, QStringList args, const QImage& drawn, const QString& suffix)
{
    const QString path = QStringLiteral("/usr/bin/") + program;
    if (!QFileInfo(path).isExecutable())
        return std::nullopt;
    // One directory serves all calls in the process, so the files of one call are overwritten or
    // removed by the next; the result is therefore returned as bytes, not as a path.
    static QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.png")), out = dir.filePath(QStringLiteral("out.") + suffix);
    // Without this, an encoder that reports success but writes nothing would hand back the output
    // of an earlier case with the same suffix.
    QFile::remove(out);
    if (!drawn.save(in, "PNG"))
        return std::nullopt;
    // args is the function's own copy, so the caller's table keeps its placeholders and can be
    // used again.
    for (QString& a : args)
        a.replace(QStringLiteral("{in}"), in).replace(QStringLiteral("{out}"), out);
    QProcess p;
    p.start(path, args);
    // waitForFinished is also false when the program did not start or ran past the two minutes.
    // The callers take an empty result as a reason to leave a case out, not as a failure.
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return std::nullopt;
    QFile f(out);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}

// One encoder run and what its file must decode to: source selects the picture drawn, turn the
// rotation the file asks for through the encoder's arguments.
struct Case {
    const char* name;
    const char* program;
    QStringList args;
    const char* suffix;
    Source source;
    Turn turn;
    double minPsnr; // 99: exactly the expected pixels
};

TEST(ModernReaders, EncodedVariantsComeBackAsDrawn)
{
    // The thresholds follow what the encoding loses. Lossless files that keep the source depth
    // need 99, 16-bit JPEG XL included. AVIF at 10 and 12 bits is coded with -l too, but has
    // already lost the low bits of the 16-bit source, so it gets 45 and 50. Lossy files get 30.
    const Case cases[] = {
        {"WebP sans perte", "cwebp", {"-quiet", "-lossless", "-exact", "{in}", "-o", "{out}"}, "webp", Source::Rgb8, Turn::None, 99},
        {"WebP sans perte avec alpha", "cwebp", {"-quiet", "-lossless", "-exact", "{in}", "-o", "{out}"}, "webp", Source::Rgba8, Turn::None, 99},
        {"WebP avec perte", "cwebp", {"-quiet", "-q", "95", "{in}", "-o", "{out}"}, "webp", Source::Rgb8, Turn::None, 30},
        {"WebP avec perte et alpha", "cwebp", {"-quiet", "-q", "95", "-alpha_q", "100", "{in}", "-o", "{out}"}, "webp", Source::Rgba8, Turn::None, 30},
        {"JPEG XL sans perte", "cjxl", {"{in}", "{out}", "-d", "0", "--quiet"}, "jxl", Source::Rgb8, Turn::None, 99},
        {"JPEG XL sans perte avec alpha", "cjxl", {"{in}", "{out}", "-d", "0", "--quiet"}, "jxl", Source::Rgba8, Turn::None, 99},
        {"JPEG XL 16 bits", "cjxl", {"{in}", "{out}", "-d", "0", "--quiet"}, "jxl", Source::Rgb16, Turn::None, 99},
        {"JPEG XL avec perte", "cjxl", {"{in}", "{out}", "-d", "1", "--quiet"}, "jxl", Source::Rgb8, Turn::None, 30},
        {"AVIF sans perte", "avifenc", {"-l", "{in}", "{out}"}, "avif", Source::Rgb8, Turn::None, 99},
        {"AVIF sans perte avec alpha", "avifenc", {"-l", "{in}", "{out}"}, "avif", Source::Rgba8, Turn::None, 99},
        {"AVIF 10 bits", "avifenc", {"-l", "-d", "10", "{in}", "{out}"}, "avif", Source::Rgb16, Turn::None, 45},
        {"AVIF 12 bits", "avifenc", {"-l", "-d", "12", "{in}", "{out}"}, "avif", Source::Rgb16, Turn::None, 50},
        {"AVIF tourné (irot)", "avifenc", {"-l", "--irot", "1", "{in}", "{out}"}, "avif", Source::Rgb8, Turn::QuarterAnticlockwise, 99},
        {"HEIC avec perte", "heif-enc", {"-q", "95", "{in}", "-o", "{out}"}, "heic", Source::Rgb8, Turn::None, 30},
        {"HEIC avec alpha", "heif-enc", {"-q", "95", "{in}", "-o", "{out}"}, "heic", Source::Rgba8, Turn::None, 30},
        {"HEIC 10 bits", "heif-enc", {"-q", "95", "-b", "10", "{in}", "-o", "{out}"}, "heic", Source::Rgb16, Turn::None, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage drawn = Drawn(c.source);
        const auto file = Encode(QString::fromLatin1(c.program), c.args, drawn, QString::fromLatin1(c.suffix));
        if (!file) {
            std::cout << "[          ] " << c.name << ": " << c.program << " absent or failing, case left out\n";
            continue;
        }
        // The expected picture is computed from the drawn one, never from the encoded file, so an
        // error in the encoder's arguments shows up here as well.
        ExpectClose(Pixels(*ReadGraphicData(QString::fromLatin1(c.suffix), *file)), Expected(drawn, c.turn), c.minPsnr);
    }
}

// ---- HEIF transform properties written here ---------------------------------------------
// heif-enc writes no transform and avifenc no HEIC, so the boxes are added to the encoders'
// files: appended to 'ipco', associated (as essential) with the primary item after its own
// properties, in the order given, which is the order they apply in. The boxes holding them
// grow, and the item data lying behind them move by as much in 'iloc'.

struct HeifBox {
    // Four letters and a closing zero; the code compares only the four letters.
    char type[5];
    // Positions count from the start of the file, not of the parent. body is always start + 8, so
    // in a full box it points at the version byte, followed by three bytes of flags.
    qsizetype start, body, end; // the box, its contents (after the header), its end
};

// Reads an unsigned number of up to four bytes, most significant first: 00 00 01 2C gives 300. The
// cast to uint8_t matters because char may be signed, and a byte from 0x80 up would otherwise set
// all the higher bits.
std::uint32_t BigEndian(const QByteArray& b, qsizetype at, int bytes)
{
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | std::uint8_t(b[at + i]);
    return v;
}

// Fills the field from its last byte backwards. A value too large for the field loses its high
// bytes without notice, so the field must be wide enough for the new number.
void SetBigEndian(QByteArray& b, qsizetype at, int bytes, std::uint32_t v)
{
    for (int i = bytes - 1; i >= 0; --i, v >>= 8)
        b[at + i] = char(v & 0xFF);
}

// The boxes in [begin, end), 32-bit sizes only (what the encoders write).
std::vector<HeifBox> BoxesIn(const QByteArray& b, qsizetype begin, qsizetype end)
{
    std::vector<HeifBox> out;
    for (qsizetype at = begin; at + 8 <= end;) {
        const qsizetype size = BigEndian(b, at, 4);
        // The size includes the 8-byte header. The special sizes 0 (up to the end of the file) and
        // 1 (64-bit size follows) are refused here too, and the check guarantees that the loop
        // moves forward.
        if (size < 8 || at + size > end)
            throw std::runtime_error("box size outside its parent");
        HeifBox box{};
        std::memcpy(box.type, b.constData() + at + 4, 4);
        box.start = at, box.body = at + 8, box.end = at + size;
        out.push_back(box);
        at += size;
    }
    return out;
}

// Finds the first direct child of the given type and throws when there is none. fullBoxHeader is
// the number of bytes to skip before the children: 4 for a parent that starts with version and
// flags, as 'meta' does, 0 for plain containers such as 'iprp'.
HeifBox Child(const QByteArray& b, const HeifBox& parent, const char* type, int fullBoxHeader = 0)
{
    for (const HeifBox& box : BoxesIn(b, parent.body + fullBoxHeader, parent.end))
        if (std::memcmp(box.type, type, 4) == 0)
            return box;
    throw std::runtime_error(std::string("no box ") + type);
}

QByteArray PropertyBox(const char* type, const QByteArray& body)
{
    QByteArray box;
    // The size counts the header as well: an 'irot' with its one byte of content is written as 9.
    PutU32BE(box, std::uint32_t(8 + body.size()));
    box.append(type, 4);
    return box + body;
}

// The low two bits count quarter turns anticlockwise, so Irot(2) is a half turn.
QByteArray Irot(int quarters) { return PropertyBox("irot", QByteArray(1, char(quarters & 3))); }
// Mode 0 swaps top and bottom, mode 1 left and right.
QByteArray Imir(int mode) { return PropertyBox("imir", QByteArray(1, char(mode & 1))); }
// A clean aperture of w x h whose centre lies (dx, dy) from the picture's centre.
QByteArray Clap(int w, int h, int dx, int dy)
{
    // The box holds four fractions, numerator then denominator, here all over 1. A negative offset
    // goes in as two's complement: -6 becomes FFFFFFFA.
    QByteArray body;
    for (const int v : {w, 1, h, 1, dx, 1, dy, 1})
        PutU32BE(body, std::uint32_t(v));
    return PropertyBox("clap", body);
}

// Works on its own copy of the file in three stages: find every position, patch 'iloc' without
// changing any length, then insert from the back to the front and correct the box sizes. All
// positions are taken from the unchanged file, so an insertion must not come before a step that
// still uses a position behind it.
QByteArray WithTransforms(QByteArray file, const std::vector<QByteArray>& properties)
{
    // A stand-alone parent for the top level: it has no header, so its contents start at 0 and run
    // to the end of the file.
    const HeifBox top{"", 0, 0, file.size()};
    const HeifBox meta = Child(file, top, "meta");
    const HeifBox pitm = Child(file, meta, "pitm", 4), iloc = Child(file, meta, "iloc", 4), iprp = Child(file, meta, "iprp", 4);
    const HeifBox ipco = Child(file, iprp, "ipco"), ipma = Child(file, iprp, "ipma");
    // The item number follows version and flags and is two bytes wide in version 0, four in later
    // ones.
    const std::uint32_t primary = BigEndian(file, pitm.body + 4, file[pitm.body] == 0 ? 2 : 4);
    QByteArray added;
    for (const QByteArray& p : properties)
        added += p;
    // Adding at the end of 'ipco' leaves the numbers of the existing properties as they are, so
    // the associations already in the file stay valid.
    const qsizetype at = ipco.end, grown = added.size();

    // ipma: find the primary item's entry; its associations grow by one per property.
    const int ipmaVersion = file[ipma.body];
    // The lowest flag bit selects two-byte associations instead of one-byte ones.
    const bool wideIndex = (file[ipma.body + 3] & 1) != 0;
    // Properties are numbered from 1 in their order inside 'ipco': with five present, the first
    // new one is number 6.
    std::uint32_t firstNew = std::uint32_t(BoxesIn(file, ipco.body, ipco.end).size()) + 1;
    // The entries start after four bytes of version and flags and four of entry count. countAt
    // stays -1 until the primary item is found.
    qsizetype entry = ipma.body + 8, countAt = -1, entryEnd = -1;
    const std::uint32_t entries = BigEndian(file, ipma.body + 4, 4);
    for (std::uint32_t i = 0; i < entries; ++i) {
        const int idBytes = ipmaVersion < 1 ? 2 : 4;
        const std::uint32_t item = BigEndian(file, entry, idBytes);
        const int count = std::uint8_t(file[entry + idBytes]);
        // An entry is the item number, one count byte and the associations: with a two-byte number
        // and four narrow associations, 2 + 1 + 4 = 7 bytes.
        const qsizetype next = entry + idBytes + 1 + count * (wideIndex ? 2 : 1);
        if (item == primary)
            countAt = entry + idBytes, entryEnd = next;
        entry = next;
    }
    if (countAt < 0)
        throw std::runtime_error("primary item without properties");
    QByteArray associations;
    for (std::size_t i = 0; i < properties.size(); ++i) {
        // The top bit marks the property as essential, the others hold its number: 6 becomes 0x86
        // in the narrow form and 0x8006 in the wide one. The narrow form has room for numbers up
        // to 127.
        const std::uint32_t index = (firstNew + std::uint32_t(i)) | (wideIndex ? 0x8000u : 0x80u);
        // Both branches of the conditional need the same type, hence the cast to void.
        wideIndex ? PutU16BE(associations, index) : void(associations.append(char(index)));
    }
    const qsizetype moreAssociations = associations.size();

    // iloc, patched in place first: file offsets at or after the insertion move.
    const int ilocVersion = file[iloc.body];
    // Each half byte gives the width in bytes of a field used below: 0x44 means four-byte offsets
    // and four-byte lengths. A width of 0 means the field is absent and counts as 0.
    const int offsetSize = std::uint8_t(file[iloc.body + 4]) >> 4, lengthSize = file[iloc.body + 4] & 15;
    // The last half byte gives the width of an extent index only from version 1 on; version 0 has
    // no such field.
    const int baseSize = std::uint8_t(file[iloc.body + 5]) >> 4, indexSize = ilocVersion >= 1 ? file[iloc.body + 5] & 15 : 0;
    qsizetype q = iloc.body + 6;
    // From version 2 on, both the item count and the item numbers take four bytes.
    const int wide = ilocVersion < 2 ? 2 : 4;
    const std::uint32_t items = BigEndian(file, q, wide);
    q += wide;
    // Data behind 'meta' moves by everything inserted: a single Irot with a narrow association
    // gives 9 + 1 = 10.
    const qsizetype delta = grown + moreAssociations;
    for (std::uint32_t i = 0; i < items; ++i) {
        q += wide;
        int method = 0;
        // Only construction method 0 counts from the start of the file. Other methods point into a
        // box or another item, so their offsets must stay.
        if (ilocVersion >= 1)
            method = BigEndian(file, q, 2) & 15, q += 2;
        // Skips the data reference index.
        q += 2;
        const qsizetype baseAt = q;
        const std::uint32_t base = baseSize ? BigEndian(file, q, baseSize) : 0;
        q += baseSize;
        const std::uint32_t extents = BigEndian(file, q, 2);
        q += 2;
        // An extent lies at base + offset, so exactly one of the two may move. With the insertion
        // at 300 and a delta of 10, base 500 becomes 510 and its offsets stay, whereas base 0 with
        // offset 500 keeps its base and gets offset 510.
        if (method == 0 && baseSize && base >= std::uint32_t(at))
            SetBigEndian(file, baseAt, baseSize, std::uint32_t(base + delta));
        for (std::uint32_t e = 0; e < extents; ++e) {
            q += indexSize;
            const std::uint32_t offset = offsetSize ? BigEndian(file, q, offsetSize) : 0;
            // base is still the value read before any patch, so an item whose base was moved above
            // fails this test and is not moved twice.
            if (method == 0 && base < std::uint32_t(at) && base + offset >= std::uint32_t(at))
                SetBigEndian(file, q, offsetSize, std::uint32_t(offset + delta));
            q += offsetSize + lengthSize;
        }
    }

    // The associations lie after ipco, so they go in first; then the boxes and their sizes.
    file.insert(entryEnd, associations);
    // This must come before the next insertion, which would shift the count byte away from
    // countAt. The insertion just made lies behind it and does no harm.
    file[countAt] = char(std::uint8_t(file[countAt]) + properties.size());
    file.insert(at, added);
    // Only 'ipma' has itself moved, by the new properties put in before it; the other three boxes
    // start before the insertion. Each size grows by what went inside: the associations for
    // 'ipma', the properties for 'ipco', both for 'iprp' and 'meta'.
    SetBigEndian(file, ipma.start + grown, 4, std::uint32_t(ipma.end - ipma.start + moreAssociations));
    SetBigEndian(file, ipco.start, 4, std::uint32_t(ipco.end - ipco.start + grown));
    SetBigEndian(file, iprp.start, 4, std::uint32_t(iprp.end - iprp.start + delta));
    SetBigEndian(file, meta.start, 4, std::uint32_t(meta.end - meta.start + delta));
    return file;
}

// One transform as it shows on the drawn picture.
enum class Op { TurnLeft, FlipTopBottom, FlipLeftRight, Crop };

// Carries out the operations from first to last, each on the result of the one before. crop is
// used only by Op::Crop and refers to the picture as it is at that step.
QImage Applied(QImage img, const std::vector<Op>& ops, const QRect& crop = {})
{
    for (const Op op : ops) {
        switch (op) {
        case Op::TurnLeft: img = img.transformed(QTransform().rotate(-90)); break;
        case Op::FlipTopBottom: img = img.mirrored(false, true); break;
        case Op::FlipLeftRight: img = img.mirrored(true, false); break;
        case Op::Crop: img = img.copy(crop); break;
        }
    }
    return img;
}

TEST(ModernReaders, TransformPropertiesApplyInTheirOrder)
{
    const QImage drawn = Drawn(Source::Rgb8);
    // The drawn picture is 40 x 24: a crop of 20 x 12 whose centre lies 6 left and 4 up
    // of the picture's centre starts at (4, 2).
    const QRect crop(4, 2, 20, 12);
    // boxes is what goes into the file and ops the same change made by Qt on the drawn picture;
    // the two lists must describe the same steps in the same order.
    struct Transformed {
        const char* name;
        std::vector<QByteArray> boxes;
        std::vector<Op> ops;
    };
    // Quarter turn and mirror appear in both orders because the results differ, so a reader with a
    // fixed order of its own fails one of them. The half turn is written as two left turns.
    const Transformed cases[] = {
        {"miroir haut-bas (imir 0)", {Imir(0)}, {Op::FlipTopBottom}},
        {"miroir gauche-droite (imir 1)", {Imir(1)}, {Op::FlipLeftRight}},
        {"quart de tour (irot 1)", {Irot(1)}, {Op::TurnLeft}},
        {"recadrage (clap)", {Clap(20, 12, -6, -4)}, {Op::Crop}},
        {"quart de tour puis miroir", {Irot(1), Imir(0)}, {Op::TurnLeft, Op::FlipTopBottom}},
        {"miroir puis quart de tour", {Imir(0), Irot(1)}, {Op::FlipTopBottom, Op::TurnLeft}},
        {"recadrage, demi-tour et miroir", {Clap(20, 12, -6, -4), Irot(2), Imir(1)}, {Op::Crop, Op::TurnLeft, Op::TurnLeft, Op::FlipLeftRight}},
    };
    // One threshold per encoder serves all transforms, since turning, mirroring and cropping move
    // whole pixels and add no loss of their own.
    struct Encoder {
        const char* label;
        const char* program;
        QStringList args;
        const char* suffix;
        double minPsnr;
    };
    // libheif crops 8-bit pictures only; deeper ones take the reader's own transforms.
    const Encoder encoders[] = {
        {"AVIF", "avifenc", {"-l", "{in}", "{out}"}, "avif", 99},
        {"AVIF 10 bits", "avifenc", {"-l", "-d", "10", "{in}", "{out}"}, "avif", 45},
        {"HEIC", "heif-enc", {"-q", "95", "{in}", "-o", "{out}"}, "heic", 30},
        {"HEIC 10 bits", "heif-enc", {"-q", "95", "-b", "10", "{in}", "-o", "{out}"}, "heic", 30},
    };
    for (const Encoder& enc : encoders) {
        // Encoded once per encoder; WithTransforms takes a copy, so every case starts from the
        // same file without added boxes.
        const auto plain = Encode(QString::fromLatin1(enc.program), enc.args, drawn, QString::fromLatin1(enc.suffix));
        if (!plain) {
            std::cout << "[          ] " << enc.program << " absent or failing, its cases left out\n";
            continue;
        }
        for (const Transformed& c : cases) {
            SCOPED_TRACE(std::string(enc.label) + ": " + c.name);
            const QByteArray file = WithTransforms(*plain, c.boxes);
            ExpectClose(Pixels(*ReadGraphicData(QString::fromLatin1(enc.suffix), file)), Expected(Applied(drawn, c.ops, crop), Turn::None), enc.minPsnr);
        }
    }
    // avifenc's own mirror box means the same as the one written here.
    for (const int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        const auto file = Encode(QStringLiteral("avifenc"), {"-l", "--imir", QString::number(mode), "{in}", "{out}"}, drawn, QStringLiteral("avif"));
        if (!file)
            continue;
        const TBitmap ours = Pixels(*ReadGraphicData(QStringLiteral("avif"), *file));
        EXPECT_EQ(WorstByteDifference(ours, Expected(Applied(drawn, {mode == 0 ? Op::FlipTopBottom : Op::FlipLeftRight}), Turn::None)), 0);
    }
}

// Linear RGB of one set of primaries to linear sRGB, both on D65, from the chromaticities.
std::array<double, 9> ToXyz(const double (&xy)[8])
{
    // Columns are the primaries' XYZ, scaled so that white has Y = 1.
    auto xyz = [](double x, double y) { return std::array<double, 3>{x / y, 1.0, (1 - x - y) / y}; };
    // The chromaticities come as white, red, green, blue, so red starts at index 2 and white at 0.
    const auto r = xyz(xy[2], xy[3]), g = xyz(xy[4], xy[5]), b = xyz(xy[6], xy[7]), w = xyz(xy[0], xy[1]);
    const double m[9] = {r[0], g[0], b[0], r[1], g[1], b[1], r[2], g[2], b[2]};
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
    const double inv[9] = {(m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det, (m[1] * m[5] - m[2] * m[4]) / det,
                           (m[5] * m[6] - m[3] * m[8]) / det, (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
                           (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det, (m[0] * m[4] - m[1] * m[3]) / det};
    // Solves for the weights that make equal full red, green and blue add up to white. As every
    // column has Y = 1 before scaling, the weights are also the primaries' shares of luminance:
    // for sRGB about 0.2126, 0.7152 and 0.0722.
    double s[3];
    for (int i = 0; i < 3; ++i)
        s[i] = inv[3 * i] * w[0] + inv[3 * i + 1] * w[1] + inv[3 * i + 2] * w[2];
    return {m[0] * s[0], m[1] * s[1], m[2] * s[2], m[3] * s[0], m[4] * s[1], m[5] * s[2], m[6] * s[0], m[7] * s[1], m[8] * s[2]};
}

// Inverts a row-major 3 x 3 matrix by cofactors. The determinant must not be 0, which holds for
// primaries that form a triangle, as those used here do.
std::array<double, 9> Inverse(const std::array<double, 9>& m)
{
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
    return {(m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det, (m[1] * m[5] - m[2] * m[4]) / det,
            (m[5] * m[6] - m[3] * m[8]) / det, (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
            (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det, (m[0] * m[4] - m[1] * m[3]) / det};
}

// The sRGB curve from a coded value in 0..1 to linear light: a straight piece near black, then a
// power. 0.5 gives about 0.214.
double SrgbDecode(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
// The way back; the switch point is the same one seen in linear light, 0.04045 / 12.92 = about
// 0.00313.
double SrgbEncode(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

// Takes the drawn samples as coded in the wide primaries and works out by formula what sRGB values
// they should show as. In the --cicp triple, 13 is the sRGB transfer curve, hence SrgbDecode for
// both cases, and matrix 0 stores RGB directly, so -l keeps the samples exact.
TEST(ModernReaders, NclxWideGamutIsConvertedToSrgb)
{
    struct Wide {
        const char* name;
        const char* cicp;
        double xy[8]; // white, red, green, blue
    };
    const Wide cases[] = {
        {"Display P3", "12/13/0", {0.3127, 0.3290, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060}},
        {"BT.2020", "9/13/0", {0.3127, 0.3290, 0.708, 0.292, 0.170, 0.797, 0.131, 0.046}},
    };
    // White is the same point as in both cases above, so no adaptation between whites is needed
    // and the two matrices can simply be chained.
    const double srgb[8] = {0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
    const auto fromSrgbXyz = Inverse(ToXyz(srgb));
    for (const Wide& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage drawn = Drawn(Source::Rgb8);
        const auto file = Encode(QStringLiteral("avifenc"), {"-l", "--cicp", c.cicp, "{in}", "{out}"}, drawn, QStringLiteral("avif"));
        if (!file)
            GTEST_SKIP() << "avifenc absent or failing";
        const TBitmap ours = Pixels(*ReadGraphicData(QStringLiteral("avif"), *file));
        const auto toXyz = ToXyz(c.xy);
        int worst = 0, changed = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                const QRgb p = drawn.pixel(x, y);
                const double lin[3] = {SrgbDecode(qRed(p) / 255.0), SrgbDecode(qGreen(p) / 255.0), SrgbDecode(qBlue(p) / 255.0)};
                double xyz[3], out[3];
                for (int i = 0; i < 3; ++i)
                    xyz[i] = toXyz[3 * i] * lin[0] + toXyz[3 * i + 1] * lin[1] + toXyz[3 * i + 2] * lin[2];
                for (int i = 0; i < 3; ++i)
                    out[i] = fromSrgbXyz[3 * i] * xyz[0] + fromSrgbXyz[3 * i + 1] * xyz[1] + fromSrgbXyz[3 * i + 2] * xyz[2];
                // Wide colours can fall outside sRGB and are clipped per channel: full Display P3
                // green comes out near (-0.22, 1.04, -0.08) in linear light and becomes 0, 255, 0.
                auto level = [](double v) { return int(std::lround(255 * SrgbEncode(std::clamp(v, 0.0, 1.0)))); };
                const std::uint32_t expected = Rgb(level(out[0]), level(out[1]), level(out[2]));
                worst = std::max(worst, ChannelDistance(PixelAt(ours, x, y), expected));
                // This compares the formula's result with the drawn samples, not the reader's
                // output, and so proves that the conversion matters on this picture. The mask
                // drops the alpha byte that QRgb carries.
                changed += (expected & 0xFFFFFF) != (p & 0xFFFFFF);
            }
        EXPECT_GT(changed, 0) << "the wide gamut must move colours";
        // Two levels per channel are allowed, as the reference is computed in double precision and
        // rounded only once.
        EXPECT_LE(worst, 2);
    }
}

// Raw files are read by LibRaw whatever their maker, and named after it.
TEST(ModernFormatsTable, RawFilesNameTheirMaker)
{
    for (const char* raw : {"nef", "cr2", "cr3", "arw", "raf", "orf", "rw2", "pef", "dng"}) {
        // The table entry is used right after, so a missing one has to end the test here.
        const auto* f = FindPictureFormat(QLatin1String(raw));
        ASSERT_NE(f, nullptr) << raw;
        EXPECT_EQ(f->read, &ReadRaw) << raw;
        // The name must have the form "Image brute ... (NEF)", with the extension in capitals;
        // what stands between the two is not compared.
        const QString name = QString::fromUtf8(f->infoName);
        EXPECT_TRUE(name.startsWith(QStringLiteral("Image brute ")) && name.endsWith(QStringLiteral(" (%1)").arg(QLatin1String(raw).toString().toUpper())))
            << f->infoName;
    }
}

// Files that are not what their extension says get the reader's French text.
TEST(ModernReaders, ForeignBytesAreRefusedInFrench)
{
    // The eight-byte PNG signature followed by zeros: 72 bytes that match none of the formats
    // below.
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(64, '\0');
    const std::pair<const char*, const char*> cases[] = {
        {"heic", "Image HEIF incorrecte"}, {"avif", "Image AVIF incorrecte"}, {"webp", "Image WebP incorrecte"},
        {"jxl", "Image JPEG XL incorrecte"}, {"nef", "Image brute incorrecte"},
    };
    for (const auto& [ext, text] : cases) {
        try {
            // The extension alone names the expected format. Coming back from this call means the
            // bytes were accepted; the failure is recorded and the loop goes on to the next
            // extension.
            ReadGraphicData(QLatin1String(ext), png);
            ADD_FAILURE() << ext << " opened a PNG";
        } catch (const EInvalidGraphic& e) {
            // Only the beginning is compared, so a reader may add details after it. An exception
            // of another type is not caught here and fails the test.
            EXPECT_TRUE(e.Text().startsWith(QString::fromUtf8(text))) << e.Text().toStdString();
        }
    }
}

} // namespace
