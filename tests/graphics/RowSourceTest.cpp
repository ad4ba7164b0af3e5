// Rows handed out from a mapped file: the same as the whole reader's, and a file shortened
// while they are read is refused with the reader's text instead of bringing the process down.
#include "graphics/Bitmap.h"
#include "graphics/Exceptions.h"
#include "graphics/formats/RowSource.h"
#include "support/ReaderTestSupport.h"
#include "support/TestSupport.h"
#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>

namespace {

using namespace fixtures;

// 301 needs both bytes of a 16-bit size field (0x2D, 0x01) and makes 903-byte rows, which BMP has
// to pad; 400 rows are six bands of 64 and a last one of 16.
constexpr int kW = 301, kH = 400; // several 64-row bands, the pixels well over a page

// k is 0 for blue, 1 for green and 2 for red. The x step differs per channel, so swapped channels
// show: x 10, y 2 gives 44, 104 and 164.
std::uint8_t Sample(int x, int y, int k) { return std::uint8_t((x * (3 + k) + y * 7 + k * 50) & 0xFF); }

// Uncompressed 24-bit pixels, each format's own way, written here.
QByteArray Tga(bool topDown)
{
    QByteArray b(18, '\0');
    b[2] = 2;
    b[12] = char(kW & 0xFF);
    b[13] = char(kW >> 8);
    b[14] = char(kH & 0xFF);
    b[15] = char(kH >> 8);
    b[16] = 24;
    // Bit 0x20 puts the first file row at the top; without it the rows run bottom-up, so file row
    // 0 holds picture row 399.
    b[17] = char(topDown ? 0x20 : 0);
    for (int i = 0; i < kH; ++i)
        for (int x = 0; x < kW; ++x)
            for (int k = 0; k < 3; ++k)
                b.append(char(Sample(x, topDown ? i : kH - 1 - i, k)));
    return b;
}

QByteArray Bmp()
{
    // BMP rows end on a multiple of four bytes: (903 + 3) / 4 * 4 = 904.
    const int stride = (kW * 3 + 3) / 4 * 4;
    QByteArray b("BM");
    PutU32LE(b, std::uint32_t(54 + stride * kH));
    PutU32LE(b, 0);
    PutU32LE(b, 54);
    PutU32LE(b, 40);
    PutU32LE(b, kW);
    PutU32LE(b, kH);
    PutU16LE(b, 1);
    PutU16LE(b, 24);
    for (int i = 0; i < 6; ++i)
        PutU32LE(b, 0);
    for (int i = 0; i < kH; ++i) {
        QByteArray row(stride, '\0');
        for (int x = 0; x < kW; ++x)
            for (int k = 0; k < 3; ++k)
                row[3 * x + k] = char(Sample(x, kH - 1 - i, k));
        b.append(row);
    }
    return b;
}

QByteArray Pcx()
{
    // PCX wants an even number of bytes per plane row; adding 1 gives 302 because kW is odd.
    const int bpl = kW + 1;
    QByteArray b(128, '\0');
    // b[2], the encoding byte, stays 0: the planes below are plain bytes without run-length codes.
    b[0] = 0x0A;
    b[1] = 5;
    b[3] = 8;
    b[8] = char((kW - 1) & 0xFF);
    b[9] = char((kW - 1) >> 8);
    b[10] = char((kH - 1) & 0xFF);
    b[11] = char((kH - 1) >> 8);
    b[65] = 3;
    b[66] = char(bpl & 0xFF);
    b[67] = char(bpl >> 8);
    for (int y = 0; y < kH; ++y)
        for (int k = 2; k >= 0; --k) {
            QByteArray plane(bpl, '\0');
            for (int x = 0; x < kW; ++x)
                plane[x] = char(Sample(x, y, k));
            b.append(plane);
        }
    return b;
}

// Channel after channel; PackBits-coded in literal packets, whose zeros after a cut make
// rows that end short.
QByteArray Psd(bool packBits)
{
    QByteArray b("8BPS");
    PutU16BE(b, 1);
    b.append(QByteArray(6, '\0'));
    PutU16BE(b, 3);
    PutU32BE(b, kH);
    PutU32BE(b, kW);
    PutU16BE(b, 8);
    PutU16BE(b, 3);
    // Three empty sections (colour mode, resources, layers) put the image data right behind them.
    for (int i = 0; i < 3; ++i)
        PutU32BE(b, 0);
    PutU16BE(b, packBits ? 1 : 0);
    QByteArray counts, rows;
    for (int k = 2; k >= 0; --k)
        for (int y = 0; y < kH; ++y) {
            QByteArray row;
            for (int x = 0; x < kW; ++x) {
                // A literal packet holds at most 128 bytes behind a header of count less one, so a
                // row is packets of 128, 128 and 45 with headers 127, 127 and 44: 304 bytes.
                if (packBits && x % 128 == 0)
                    row.append(char(std::min(128, kW - x) - 1));
                row.append(char(Sample(x, y, k)));
            }
            // The row lengths of the three channels stand together ahead of the packed rows, so
            // they are gathered apart, in the same channel and row order.
            PutU16BE(counts, std::uint32_t(row.size()));
            rows.append(row);
        }
    return b + (packBits ? counts : QByteArray()) + rows;
}

struct Case {
    const char* name;
    QByteArray bytes;
    const char* cutText;
};

std::vector<Case> Cases()
{
    return {
        {"bottomup.tga", Tga(false), "Fichier TGA tronqué"},
        {"topdown.tga", Tga(true), "Fichier TGA tronqué"},
        {"plain.bmp", Bmp(), "données d'image tronquées"},
        {"planes.pcx", Pcx(), "Fichier PCX tronqué"},
        {"raw.psd", Psd(false), "Fichier PSD tronqué"},
        {"packbits.psd", Psd(true), "Fichier PSD tronqué"},
    };
}

// ReadRows takes no row number: a call hands out the next n rows, so bands have to be asked for in
// order. The last one is cut to what is left, 16 rows of 400, and just those are copied.
TBitmap ReadAllRows(TRowSource& rows, int bandRows)
{
    TBitmap out(rows.Width(), rows.Height());
    TBitmap band(rows.Width(), bandRows);
    for (int y = 0; y < rows.Height(); y += bandRows) {
        const int n = std::min(bandRows, rows.Height() - y);
        rows.ReadRows(band, n);
        for (int i = 0; i < n; ++i)
            std::memcpy(out.ScanLine(y + i), band.ScanLine(i), std::size_t(out.Width()) * 3);
    }
    return out;
}

} // namespace

TEST(MappedFile, AFileShortenedUnderItsMappingReadsZerosAndSaysSo)
{
    QTemporaryDir dir;
    // Filled with a nonzero byte, so that a zero read later can only come from a lost page.
    QByteArray bytes(1 << 20, '\x5A');
    const QString path = WriteFixtureFile(dir.filePath("big.bin"), bytes);
    auto file = std::make_unique<QFile>(path);
    ASSERT_TRUE(file->open(QIODevice::ReadOnly));
    const TMappedFile mapped(std::move(file));
    const std::uint8_t* p = mapped.Data();
    ASSERT_EQ(p[100], 0x5A);
    EXPECT_TRUE(mapped.Intact());
    ASSERT_TRUE(QFile::resize(path, 8192));
    const volatile std::uint8_t* v = p;
    EXPECT_EQ(v[4096], 0x5A); // still in the file
    EXPECT_TRUE(mapped.Intact());
    EXPECT_EQ(v[std::size_t(600) << 10], 0); // gone with the cut: a SIGBUS without the guard
    EXPECT_EQ(v[(std::size_t(1) << 20) - 1], 0);
    // The cut alone left Intact true above; it turned false once reads went past the new end.
    EXPECT_FALSE(mapped.Intact());
}

TEST(RowSource, MappedLayoutsStreamTheWholeReadersRows)
{
    QTemporaryDir dir;
    for (const Case& c : Cases()) {
        const QString path = WriteFixtureFile(dir.filePath(c.name), c.bytes);
        const auto rows = OpenRowSource(path);
        ASSERT_TRUE(rows) << c.name << " is read whole";
        const TBitmap whole = MakeBitmap(kW, kH, [](int x, int y) {
            // The expected pixels come straight from Sample, with k 2 as red, so no second reader
            // is involved.
            return std::uint32_t(Sample(x, y, 2)) << 16 | std::uint32_t(Sample(x, y, 1)) << 8 | Sample(x, y, 0);
        });
        EXPECT_EQ(WorstByteDifference(ReadAllRows(*rows, 64), whole), 0) << c.name;
    }
}

TEST(RowSource, AFileShortenedWhileItsRowsAreReadIsRefusedWithTheReadersText)
{
    QTemporaryDir dir;
    for (const Case& c : Cases()) {
        const QString path = WriteFixtureFile(dir.filePath(c.name), c.bytes);
        const auto rows = OpenRowSource(path);
        ASSERT_TRUE(rows) << c.name;
        TBitmap band(rows->Width(), 64);
        rows->ReadRows(band, 64);
        // Cut halfway: the bottom-up file loses the rows read first, the others those read last.
        ASSERT_TRUE(QFile::resize(path, c.bytes.size() / 2));
        try {
            // Goes on at row 64 with five full bands and one of 16. Whichever band meets the
            // missing bytes may throw; ADD_FAILURE is reached only if none does.
            for (int y = 64; y < rows->Height(); y += 64)
                rows->ReadRows(band, std::min(64, rows->Height() - y));
            ADD_FAILURE() << c.name << ": the cut went unnoticed";
        } catch (const EInvalidGraphic& e) {
            EXPECT_TRUE(e.Text().contains(QString::fromUtf8(c.cutText))) << c.name << ": " << e.Text().toStdString();
        }
    }
}
