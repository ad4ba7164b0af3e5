// The pieces every reader shares: the byte cursor, the checked size and the format table.
#include "graphics/Exceptions.h"
#include "graphics/formats/FormatRegistry.h"
#include "graphics/formats/FormatTable.h"
#include "graphics/formats/ReaderSupport.h"
#include <QByteArray>
#include <gtest/gtest.h>
#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <string>

namespace {

[[noreturn]] void OwnTruncation() { throw EInvalidGraphic(QStringLiteral("Fichier XYZ tronqué")); }
[[noreturn]] void SectionTruncation() { throw EInvalidGraphic(QStringLiteral("Section XYZ incorrecte")); }

QString ErrorOf(const std::function<void()>& read)
{
    try {
        read();
    } catch (const EInvalidGraphic& e) {
        return e.Text();
    }
    return QString();
}

const unsigned char kBytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xFF};

} // namespace

TEST(ByteCursor, ReadsBothByteOrders)
{
    const LeBytes le(kBytes, sizeof kBytes);
    const BeBytes be(kBytes, sizeof kBytes);
    EXPECT_EQ(le.Get16(0), 0x0201u);
    EXPECT_EQ(be.Get16(0), 0x0102u);
    EXPECT_EQ(le.Get32(1), 0x05040302u);
    EXPECT_EQ(be.Get32(1), 0x02030405u);
    EXPECT_EQ(le.Get64(0), 0x0807060504030201ull);
    EXPECT_EQ(be.Get64(0), 0x0102030405060708ull);
    EXPECT_EQ(le.GetI16(7), std::int16_t(0xFF08));
    EXPECT_EQ(be.s16(7), std::int16_t(0x08FF));
}

TEST(ByteCursor, CheckedReadsPastTheEndThrowTheReadersOwnText)
{
    const LeBytes bytes(kBytes, sizeof kBytes, OwnTruncation);
    EXPECT_EQ(ErrorOf([&] { bytes.Get16(8); }), QStringLiteral("Fichier XYZ tronqué"));
    EXPECT_EQ(ErrorOf([&] { bytes.Get32(std::numeric_limits<std::size_t>::max() - 1); }), QStringLiteral("Fichier XYZ tronqué"));
    EXPECT_EQ(ErrorOf([&] { bytes.Window(10); }), QStringLiteral("Fichier XYZ tronqué"));
    EXPECT_EQ(ErrorOf([&] { bytes.Window(4).Get8(4); }), QStringLiteral("Fichier XYZ tronqué"));
    EXPECT_TRUE(ErrorOf([&] { bytes.Window(9).Get8(8); }).isEmpty());
    // Without a failure of its own the cursor still refuses, with a general text.
    const LeBytes plain(kBytes, sizeof kBytes);
    EXPECT_EQ(ErrorOf([&] { plain.Get8(9); }), QStringLiteral("Fichier tronqué"));
}

TEST(ByteCursor, TolerantReadsGiveZeroPastTheEnd)
{
    const LeBytes bytes(kBytes, sizeof kBytes, OwnTruncation);
    EXPECT_EQ(bytes.u8(8), 0xFFu);
    EXPECT_EQ(bytes.u8(9), 0u);
    EXPECT_EQ(bytes.u16(8), 0u);
    EXPECT_EQ(bytes.u32(6), 0u);
    EXPECT_EQ(bytes.ptr(8, 2), nullptr);
    EXPECT_TRUE(bytes.sub(5, 5).empty());
    EXPECT_EQ(bytes.sub(5, 4).u32(0), 0xFF080706u);
    EXPECT_TRUE(bytes.from(10).empty());
}

TEST(ByteCursor, SequentialReadsAndSectionsWithTheirOwnFailure)
{
    BeBytes file(kBytes, sizeof kBytes, OwnTruncation);
    EXPECT_EQ(file.Next8(), 0x01u);
    EXPECT_EQ(file.Next16(), 0x0203u);
    BeBytes section = file.Split(3, SectionTruncation);
    EXPECT_EQ(file.Pos(), 6u);
    EXPECT_EQ(file.Left(), 3u);
    EXPECT_EQ(section.Next16(), 0x0405u);
    EXPECT_EQ(ErrorOf([&] { section.Next16(); }), QStringLiteral("Section XYZ incorrecte"));
    EXPECT_EQ(ErrorOf([&] { file.Split(4, SectionTruncation); }), QStringLiteral("Fichier XYZ tronqué"));
    EXPECT_EQ(file.Next16(), 0x0708u);
    EXPECT_EQ(ErrorOf([&] { file.Skip(2); }), QStringLiteral("Fichier XYZ tronqué"));
}

TEST(CheckedSize, MultipliesOrSaturates)
{
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(CheckedSize(20000, 20000, 3), 1200000000ull);
    EXPECT_EQ(CheckedSize(7, 0, 3), 0ull);
    EXPECT_EQ(CheckedSize(1ull << 32, 1ull << 32), kMax);
    EXPECT_EQ(CheckedSize(1ull << 31, 1ull << 31, 4), kMax);
    EXPECT_EQ(CheckedSize(1ull << 31, 1ull << 31, 3), 3ull << 62);
}

// The stored filter comes first, unchanged; today's formats extend the all-pictures entry
// and follow as entries of their own.
TEST(FormatTable, TheOpenFilterIsTheStoredOneThenTodaysFormats)
{
    const QString stored = QStringLiteral("*.bmp;*.emf;*.gif;*.jpg;*.pcd;*.pcx;*.png;*.psd;*.psp;*.tga;*.tif;*.wmf"
                                          "| Images Bitmaps (*.BMP)|*.bmp"
                                          "| Images Enhanced Metafiles (*.EMF)|*.emf"
                                          "| Images Compuserve Graphical (*.GIF)|*.gif"
                                          "| Images File Interchange Format (*.JPG)|*.jpg"
                                          "| Images Kodak Photo CD (*.PCD)|*.pcd"
                                          "| Images Paintbrush (*.PCX)|*.pcx"
                                          "| Images Portable Network Graphic (*.PNG)|*.png"
                                          "| Images Adobe Photoshop (*.PSD)|*.psd"
                                          "| Images Paintshop (*.PSP)|*.psp"
                                          "| Images Truevision (*.TGA)|*.tga"
                                          "| Images Tagged Image Files (*.TIF)|*.tif"
                                          "| Windows Metafiles (*.WMF)|*.wmf");
    const QString today = QStringLiteral(";*.heic;*.heif;*.hif;*.avif;*.avifs;*.webp;*.jxl;*.dng;*.cr2;*.cr3;*.crw;*.nef;*.nrw;*.arw;"
                                         "*.srf;*.sr2;*.raf;*.orf;*.rw2;*.pef;*.srw;*.x3f;*.mrw;*.iiq;*.3fr;*.erf;*.kdc;*.dcr;*.mos;*.gpr");
    const QString filter = PictureOpenFilter();
    const QString allPictures = QStringLiteral(" Toutes les images (*.*)|*.bmp;*.emf;*.gif;*.jpg;*.pcd;*.pcx;*.png;*.psd;*.psp;*.tga;*.tif;*.wmf");
    ASSERT_TRUE(filter.startsWith(allPictures + today + QLatin1Char('|'))) << filter.toStdString();
    const QString entries = filter.mid(allPictures.size() + today.size());
    ASSERT_TRUE(entries.startsWith(stored.mid(stored.indexOf(QLatin1Char('|'))))) << entries.toStdString();
    EXPECT_EQ(entries.mid(stored.size() - stored.indexOf(QLatin1Char('|'))),
              QStringLiteral("| Images HEIF (*.HEIC;*.HEIF;*.HIF)|*.heic;*.heif;*.hif"
                             "| Images AVIF (*.AVIF;*.AVIFS)|*.avif;*.avifs"
                             "| Images WebP (*.WEBP)|*.webp"
                             "| Images JPEG XL (*.JXL)|*.jxl"
                             "| Images brutes d'appareil photo (*.DNG;*.CR2;*.CR3;*.CRW;*.NEF;*.NRW;*.ARW;*.SRF;*.SR2;*.RAF;"
                             "*.ORF;*.RW2;*.PEF;*.SRW;*.X3F;*.MRW;*.IIQ;*.3FR;*.ERF;*.KDC;*.DCR;*.MOS;*.GPR)"
                             "|") + today.mid(today.indexOf(QStringLiteral("*.dng"))));
}

TEST(FormatTable, EveryFormatIsRegisteredOnceAndNamedInTheHelp)
{
    std::set<std::string> seen;
    const QString help = PictureFormatsHelp();
    for (const PictureFormat& f : PictureFormats()) {
        EXPECT_TRUE(seen.insert(f.extension).second) << f.extension;
        const PictureFormat* found = FindPictureFormat(QStringLiteral(".%1").arg(QLatin1String(f.extension)).toUpper());
        ASSERT_NE(found, nullptr) << f.extension;
        EXPECT_EQ(found->read, f.read) << f.extension;
        EXPECT_TRUE(help.contains(QStringLiteral("  %1  %2\n").arg(QLatin1String(f.extension), QString::fromUtf8(f.infoName))))
            << f.extension;
    }
    EXPECT_EQ(seen.size(), 12u + 30u);
    EXPECT_TRUE(PictureExtensionsList().startsWith(QStringLiteral("bmp, emf, gif, jpg, pcd, pcx, png, psd, psp, tga, tif, wmf, heic, ")));
    EXPECT_EQ(help.count(QLatin1Char('\n')), qsizetype(seen.size()));
}
