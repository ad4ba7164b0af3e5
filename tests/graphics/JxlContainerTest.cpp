// The JPEG XL reader walks the container's boxes itself (libjxl 0.7 reads no box with the
// 64-bit size form) and gives libjxl the bare codestream. One codestream from cjxl, wrapped
// here in every box form the container allows, must give djxl's pixels of the same
// codestream in plain 32-bit boxes; damaged boxes are refused in French, never a crash.
#include "graphics/formats/Readers.h"
#include "support/ReaderTestSupport.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstring>
#include <iostream>

using namespace fixtures;

namespace {

enum class Size { Bits32, Bits64, ToEnd };

QByteArray Box(const char* type, const QByteArray& payload, Size form = Size::Bits32)
{
    QByteArray b;
    switch (form) {
    case Size::Bits32: PutU32BE(b, std::uint32_t(8 + payload.size())); break;
    case Size::Bits64: PutU32BE(b, 1); break;
    case Size::ToEnd: PutU32BE(b, 0); break;
    }
    b.append(type, 4);
    if (form == Size::Bits64) {
        PutU32BE(b, 0);
        PutU32BE(b, std::uint32_t(16 + payload.size()));
    }
    return b + payload;
}

// A box with a 64-bit size of any value, whatever it holds.
QByteArray Box64(const char* type, std::uint64_t size, const QByteArray& payload)
{
    QByteArray b;
    PutU32BE(b, 1);
    b.append(type, 4);
    PutU32BE(b, std::uint32_t(size >> 32));
    PutU32BE(b, std::uint32_t(size));
    return b + payload;
}

// The signature box and the file type box.
QByteArray Head(Size form = Size::Bits32)
{
    return QByteArray("\0\0\0\x0CJXL \r\n\x87\n", 12) + Box("ftyp", QByteArray("jxl \0\0\0\0jxl ", 12), form);
}

QByteArray Part(std::uint32_t index, bool last, const QByteArray& bytes)
{
    QByteArray p;
    PutU32BE(p, index | (last ? 0x80000000u : 0u));
    return p + bytes;
}

// A picture with no symmetry and no flat area.
QImage Drawn()
{
    QImage img(37, 21, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, qRgb((x * 7) & 0xFF, (y * 12 + x) & 0xFF, (x * y * 3) & 0xFF));
    return img;
}

struct Tools {
    QTemporaryDir dir;
    bool Have() const { return QFileInfo(QStringLiteral("/usr/bin/cjxl")).isExecutable() && QFileInfo(QStringLiteral("/usr/bin/djxl")).isExecutable(); }

    bool Run(const QString& program, const QStringList& args) const
    {
        QProcess p;
        p.start(program, args);
        return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    // cjxl's lossless codestream of the picture.
    QByteArray Codestream(const QImage& img) const
    {
        const QString in = dir.filePath(QStringLiteral("in.png")), out = dir.filePath(QStringLiteral("out.jxl"));
        if (!img.save(in, "PNG") || !Run(QStringLiteral("/usr/bin/cjxl"), {in, out, QStringLiteral("-d"), QStringLiteral("0"), QStringLiteral("--quiet")}))
            return {};
        return ReadFileBytes(out);
    }

    // djxl's decoding of the file, or a null image when djxl refuses it.
    QImage Djxl(const QByteArray& file) const
    {
        const QString in = dir.filePath(QStringLiteral("d.jxl")), out = dir.filePath(QStringLiteral("d.png"));
        QFile::remove(out);
        WriteFixtureFile(in, file);
        if (!Run(QStringLiteral("/usr/bin/djxl"), {in, out}))
            return {};
        return QImage(out).convertToFormat(QImage::Format_RGB32);
    }
};

// The largest channel difference between our picture and an image of the same size.
int WorstAgainst(const TBitmap& ours, const QImage& ref)
{
    if (ours.Width() != ref.width() || ours.Height() != ref.height())
        return 256;
    int worst = 0;
    for (int y = 0; y < ref.height(); ++y)
        for (int x = 0; x < ref.width(); ++x)
            worst = std::max(worst, ChannelDistance(PixelAt(ours, x, y), ref.pixel(x, y) & 0xFFFFFF));
    return worst;
}

// cjxl's lossless codestream of the drawn picture, for every test.
class JxlContainer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!tools.Have())
            GTEST_SKIP() << "cjxl or djxl absent";
        cs = tools.Codestream(drawn);
        ASSERT_TRUE(cs.startsWith("\xFF\x0A")) << "cjxl wrote no bare codestream";
    }
    Tools tools;
    const QImage drawn = Drawn();
    QByteArray cs;
};

TEST_F(JxlContainer, EveryBoxFormGivesTheCodestreamsPixels)
{
    const qsizetype third = cs.size() / 3;
    const QByteArray plain = Head() + Box("jxlc", cs);
    // The reference: djxl on the plain 32-bit boxes, and the lossless picture itself.
    const QImage reference = tools.Djxl(plain);
    ASSERT_FALSE(reference.isNull()) << "djxl refuses the plain container";
    const QByteArray exif = Box("Exif", QByteArray("\0\0\0\0MM\0\x2A\0\0\0\x08\0\0", 14));
    const struct {
        const char* name;
        QByteArray file;
    } cases[] = {
        {"flux nu", cs},
        {"tailles 32 bits", plain},
        {"tailles 64 bits", Head(Size::Bits64) + Box("jxlc", cs, Size::Bits64)},
        {"dernière boîte de taille 0", Head() + Box("jxlc", cs, Size::ToEnd)},
        {"64 bits puis taille 0", Head(Size::Bits64) + exif + Box("jxlc", cs, Size::ToEnd)},
        {"jxlp en trois parties", Head() + Box("jxlp", Part(0, false, cs.left(third))) + Box("jxlp", Part(1, false, cs.mid(third, third))) +
                                      Box("jxlp", Part(2, true, cs.mid(2 * third)))},
        {"jxlp en parties de 64 bits, de 32 bits et de taille 0, une boîte entre elles",
         Head() + Box("jxlp", Part(0, false, cs.left(third)), Size::Bits64) + exif + Box("jxlp", Part(1, false, cs.mid(third, third))) +
             Box("jxlp", Part(2, true, cs.mid(2 * third)), Size::ToEnd)},
        {"jxlp en une partie vide puis une pleine", Head() + Box("jxlp", Part(0, false, {})) + Box("jxlp", Part(1, true, cs))},
        {"métadonnées avant le flux", Head() + exif + Box("brob", QByteArray("xml \x0B\x01\x80", 7)) + Box("jxlc", cs, Size::Bits64)},
        {"boîte coupée après le flux", plain + QByteArray("\0\0\0\x40" "Exi", 7)},
        {"boîte de 64 bits coupée après le flux", plain + QByteArray("\0\0\0\x01" "Exif\0\0", 10)},
        {"taille 64 bits au-delà du fichier, flux entier", Head() + Box64("jxlc", ~std::uint64_t(0), cs)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TBitmap ours;
        ASSERT_NO_THROW(ours = ReadBitmap(ReadJxl, c.file));
        EXPECT_EQ(WorstAgainst(ours, reference), 0);
        EXPECT_EQ(WorstAgainst(ours, drawn), 0);
    }
    // What needed the walk: djxl 0.7 itself refuses the 64-bit sizes (a later libjxl may not).
    std::cout << "[ djxl on 64-bit box sizes: " << (tools.Djxl(cases[2].file).isNull() ? "refused" : "read") << " ]\n";
}

TEST_F(JxlContainer, DamagedBoxesAreRefusedInFrench)
{
    const qsizetype half = cs.size() / 2;
    QByteArray tooSmall32;
    PutU32BE(tooSmall32, 5);
    tooSmall32 += "jxlc";
    const struct {
        const char* name;
        QByteArray file;
        const char* text;
    } cases[] = {
        {"taille 64 bits au-delà du fichier, flux coupé", Head() + Box64("jxlc", ~std::uint64_t(0), cs.left(half)), "fichier tronqué"},
        {"taille 64 bits de 2^63", Head() + Box64("jxlc", std::uint64_t(1) << 63, cs.left(half)), "fichier tronqué"},
        {"taille 32 bits plus petite que l'en-tête", Head() + tooSmall32 + cs, "boîte de taille impossible (5 octets)"},
        {"taille 64 bits plus petite que l'en-tête", Head() + Box64("jxlc", 15, cs), "boîte de taille impossible (15 octets)"},
        {"taille 64 bits nulle", Head() + Box64("jxlc", 0, cs), "boîte de taille impossible (0 octets)"},
        {"en-tête de boîte coupé", Head() + QByteArray("\0\0\x01", 3), "en-tête de boîte coupé"},
        {"en-tête de 64 bits coupé", Head() + QByteArray("\0\0\0\x01jxlc\0\0\0", 11), "en-tête de boîte coupé"},
        {"parties jxlp dans le désordre",
         Head() + Box("jxlp", Part(0, false, cs.left(10))) + Box("jxlp", Part(2, false, cs.mid(half))) + Box("jxlp", Part(1, true, cs.mid(10, half - 10))),
         "partie 2 du flux de code à la place de la partie 1"},
        {"partie jxlp répétée", Head() + Box("jxlp", Part(0, false, cs.left(half))) + Box("jxlp", Part(0, true, cs.mid(half))),
         "partie 0 du flux de code à la place de la partie 1"},
        {"première partie jxlp manquante", Head() + Box("jxlp", Part(1, true, cs)), "partie 1 du flux de code à la place de la partie 0"},
        {"dernière partie jxlp non marquée", Head() + Box("jxlp", Part(0, false, cs.left(half))) + Box("jxlp", Part(1, false, cs.mid(half))),
         "la dernière partie du flux de code (jxlp) manque"},
        {"jxlp sans numéro de partie", Head() + Box("jxlp", QByteArray("\0\0", 2)) + Box("jxlc", cs), "boîte jxlp sans numéro de partie"},
        {"jxlp coupé dans son numéro", Head() + Box64("jxlp", 100, QByteArray("\0\0", 2)), "fichier tronqué"},
        {"jxlp puis jxlc", Head() + Box("jxlp", Part(0, false, cs.left(half))) + Box("jxlc", cs), "flux de code en boîtes jxlc et jxlp à la fois"},
        {"aucun flux de code", Head() + Box("Exif", QByteArray(20, '\0')), "aucun flux de code dans le conteneur"},
        {"signature seule", Head().left(12), "aucun flux de code dans le conteneur"},
        {"boîte de taille 0 avant le flux", Head() + Box("Exif", QByteArray(8, '\0'), Size::ToEnd) + Box("jxlc", cs), "aucun flux de code dans le conteneur"},
        {"flux coupé dans sa boîte", Head() + Box("jxlc", cs).left(8 + half + 8), "fichier tronqué"},
        {"jxlc vide", Head() + Box("jxlc", {}), "flux de code vide"},
        {"jxlp vides", Head() + Box("jxlp", Part(0, false, {})) + Box("jxlp", Part(1, true, {})), "flux de code vide"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRefused(ReadJxl, c.file, [&](const QString& text) {
            EXPECT_TRUE(text.startsWith(QStringLiteral("Image JPEG XL incorrecte : "))) << text.toStdString();
            EXPECT_TRUE(text.contains(QString::fromUtf8(c.text))) << text.toStdString();
        });
    }
}

// Every shorter start of the containers is refused, in the boxes and in the codestream alike.
TEST_F(JxlContainer, EveryCutContainerIsRefused)
{
    const qsizetype half = cs.size() / 2;
    for (const QByteArray& file : {Head(Size::Bits64) + Box("jxlc", cs, Size::Bits64),
                                   Head() + Box("jxlp", Part(0, false, cs.left(half)), Size::Bits64) + Box("jxlp", Part(1, true, cs.mid(half)))}) {
        SCOPED_TRACE(file.size());
        ExpectEveryTruncationRefused(ReadJxl, file);
    }
}

// The sample with a 64-bit jxlc size: its codestream, moved into a box of 32-bit size by the
// test, is what djxl decodes; the reader must give those pixels from the sample itself.
TEST_F(JxlContainer, ExtendedSizeSampleMatchesDjxlOfItsCodestream)
{
    SKIP_WITHOUT_CORPUS();
    const QByteArray sample = ReadFileBytes(CorpusDir() + QStringLiteral("/jxl/jxltd-square-extended-size-container.jxl"));
    if (sample.isEmpty())
        GTEST_SKIP() << "sample absent";
    // Its boxes as the format describes them: signature, ftyp, then jxlc with size 1 and a
    // 64-bit size covering the rest of the file.
    ASSERT_TRUE(sample.startsWith(Head()));
    const qsizetype at = Head().size();
    ASSERT_EQ(sample.mid(at, 8), QByteArray("\0\0\0\x01jxlc", 8));
    std::uint64_t largesize = 0;
    for (int i = 0; i < 8; ++i)
        largesize = largesize << 8 | std::uint8_t(sample[at + 8 + i]);
    ASSERT_EQ(largesize, std::uint64_t(sample.size() - at));
    const QByteArray rewritten = Head() + Box("jxlc", sample.mid(at + 16));
    const QImage reference = tools.Djxl(rewritten);
    ASSERT_FALSE(reference.isNull());
    const TBitmap ours = ReadBitmap(ReadJxl, sample);
    EXPECT_EQ(WorstAgainst(ours, reference), 0);
    std::cout << "[ " << ours.Width() << " x " << ours.Height() << ", djxl on the sample itself: "
              << (tools.Djxl(sample).isNull() ? "refused" : "read") << " ]\n";
}

} // namespace
