#include "graphics/Exceptions.h"
#include "graphics/JPEGImage.h"
#include "graphics/Thumbnail.h"
#include "graphics/formats/FormatRegistry.h"
#include "support/TestSupport.h"
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>
#include <cstdlib>

namespace {

QString ThumbnailTool()
{
    const QByteArray env = qgetenv("CORVANDEL_THUMBNAIL");
    return env.isEmpty() ? QStringLiteral(CORVANDEL_BINARY_DIR "/corvandel-thumbnail") : QString::fromLocal8Bit(env);
}

struct ToolRun {
    int exitCode = -1;
    QString errors;
};

ToolRun Thumbnail(const QStringList& arguments)
{
    QProcess p;
    p.start(ThumbnailTool(), arguments);
    EXPECT_TRUE(p.waitForFinished(60000)) << arguments.join(' ').toStdString();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAllStandardError())};
}

QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(ThumbnailSizeTest, LongerSideBecomesTheSizeAndSmallPicturesKeepTheirs)
{
    struct Case {
        int w, h, size;
        QSize expected;
    } cases[] = {
        {6000, 4000, 256, {256, 171}}, {4000, 6000, 128, {85, 128}}, {768, 512, 128, {128, 85}},
        {100, 50, 128, {100, 50}},     {128, 128, 128, {128, 128}},  {5000, 1, 128, {128, 1}},
        {1, 5000, 256, {1, 256}},      {257, 256, 256, {256, 255}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ThumbnailSize(c.w, c.h, c.size), c.expected) << c.w << " x " << c.h << " at " << c.size;
}

class ThumbnailerTest : public ::testing::Test {
protected:
    QString Out(const QString& name = QStringLiteral("aperçu.png")) const { return dir.filePath(name); }

    // Runs the thumbnailer on a file the readers open and checks the PNG's size against the
    // picture's own.
    void ExpectPreview(const QString& input, int size, const QString& argument = QString())
    {
        SCOPED_TRACE(input.toStdString());
        const auto picture = ReadGraphicFile(input);
        const QSize expected = ThumbnailSize(picture->Width(), picture->Height(), size);
        const QString out = Out();
        QFile::remove(out);
        const ToolRun r = Thumbnail({"-s", QString::number(size), argument.isEmpty() ? input : argument, out});
        ASSERT_EQ(r.exitCode, 0) << r.errors.toStdString();
        QImage png;
        ASSERT_TRUE(png.load(out, "PNG"));
        EXPECT_EQ(std::max(png.width(), png.height()), std::max(expected.width(), expected.height()));
        // A reader that decodes a reduction rounds its own size: one pixel either way.
        EXPECT_LE(std::abs(png.width() - expected.width()) + std::abs(png.height() - expected.height()), 1)
            << png.width() << " x " << png.height() << " for " << expected.width() << " x " << expected.height();
    }

    QTemporaryDir dir;
};

TEST_F(ThumbnailerTest, MakesAPreviewOfTheSizeAskedForFromAPathOrAUri)
{
    const QString jpeg = dir.filePath(QString::fromUtf8("grande été.jpg"));
    const TBitmap big = MakeBitmap(1200, 800, [](int x, int y) { return std::uint32_t((x / 5) << 16 | (y / 4) << 8 | 120); });
    WriteFixtureFile(jpeg, EncodeJpeg(big, 90));
    for (int size : {128, 256, 512, 1024, 2000})
        ExpectPreview(jpeg, size);
    ExpectPreview(jpeg, 256, QUrl::fromLocalFile(jpeg).toString());
    // Colours survive the reductions: the middle of the preview is the middle of the picture.
    ASSERT_EQ(Thumbnail({"-s", "128", jpeg, Out()}).exitCode, 0);
    const QImage png(Out());
    const QRgb mid = png.pixel(png.width() / 2, png.height() / 2);
    EXPECT_NEAR(qRed(mid), 600 / 5, 6);
    EXPECT_NEAR(qGreen(mid), 400 / 4, 6);
    EXPECT_NEAR(qBlue(mid), 120, 6);
}

TEST_F(ThumbnailerTest, EveryOldFormatOfTheCorpusGetsItsPreview)
{
    SKIP_WITHOUT_CORPUS();
    for (const char* folder : {"pcd", "psp", "wmf", "emf", "pcx", "tga", "psd", "jpg"}) {
        const QDir samples(CorpusDir() + QLatin1Char('/') + QLatin1String(folder));
        int made = 0;
        for (const QString& name : samples.entryList({QStringLiteral("*.") + QLatin1String(folder)}, QDir::Files, QDir::Name)) {
            const QString path = samples.filePath(name);
            try {
                ReadGraphicFile(path);
            } catch (const ECorvandelError&) {
                continue; // refused by the program itself: the failure cases below cover it
            }
            ExpectPreview(path, made % 2 ? 256 : 128);
            if (++made == 4)
                break;
        }
        EXPECT_GT(made, 0) << folder;
    }
}

// The thumbnailer fails exactly where opening the file fails, and then leaves no file;
// where the program opens a damaged file (libjpeg's grey below a cut), so does its preview.
TEST_F(ThumbnailerTest, BrokenFilesFailCleanly)
{
    SKIP_WITHOUT_CORPUS();
    const QDir bad(CorpusDir() + QStringLiteral("/bad"));
    int refused = 0;
    for (const QString& folder : bad.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QDir samples(bad.filePath(folder));
        for (const QString& name : samples.entryList(QDir::Files, QDir::Name)) {
            const QString path = samples.filePath(name);
            SCOPED_TRACE(path.toStdString());
            bool opens = true;
            try {
                ReadGraphicFile(path);
            } catch (const ECorvandelError&) {
                opens = false;
            }
            const QString out = Out();
            QFile::remove(out);
            const ToolRun r = Thumbnail({"-s", "256", path, out});
            if (opens) {
                EXPECT_EQ(r.exitCode, 0) << r.errors.toStdString();
                EXPECT_FALSE(QImage(out).isNull());
                continue;
            }
            ++refused;
            EXPECT_GT(r.exitCode, 0);
            EXPECT_FALSE(QFile::exists(out));
            EXPECT_TRUE(r.errors.startsWith(QStringLiteral("corvandel-thumbnail : "))) << r.errors.toStdString();
            EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList()) << "a temporary file stayed behind";
        }
    }
    EXPECT_GT(refused, 100);
}

TEST_F(ThumbnailerTest, WrongRequestsFailAndKeepAnExistingPreview)
{
    const QString good = dir.filePath("bonne.bmp");
    ASSERT_TRUE(MakeBitmap(40, 30, [](int, int) { return 0x336699u; }).AsQImage().save(good, "BMP"));
    const QString broken = WriteFixtureFile(dir.filePath(QString::fromUtf8("abîmée.tga")), QByteArray(10, '\x02'));
    const QString previous = WriteFixtureFile(Out("ancien.png"), QByteArray("ancien aperçu"));
    struct Case {
        const char* what;
        QStringList arguments;
        int exitCode;
        const char* errorPart;
    } cases[] = {
        {"missing file", {"-s", "128", dir.filePath("absente.pcd"), previous}, 1, "absente.pcd"},
        {"unknown format", {"-s", "128", dir.filePath("x.xyz"), previous}, 1, "x.xyz"},
        {"broken file", {"-s", "128", broken, previous}, 1, "abîmée.tga"},
        {"size zero", {"-s", "0", good, previous}, 2, "taille"},
        {"size too large", {"-s", "5000", good, previous}, 2, "taille"},
        {"size not a number", {"-s", "grand", good, previous}, 2, "taille"},
        {"remote URI", {"-s", "128", "http://example.org/a.pcd", previous}, 2, "locaux"},
        {"no output", {"-s", "128", good}, 2, "usage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun r = Thumbnail(c.arguments);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.errors.toStdString();
        EXPECT_TRUE(r.errors.contains(QString::fromUtf8(c.errorPart))) << r.errors.toStdString();
        EXPECT_EQ(FileBytes(previous), QByteArray("ancien aperçu"));
    }
    // And a good request replaces it.
    ASSERT_EQ(Thumbnail({"-s", "128", good, previous}).exitCode, 0);
    EXPECT_EQ(QImage(previous).size(), QSize(40, 30));
}

} // namespace
