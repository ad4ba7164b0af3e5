#include "effects/TonePipeline.h"
#include "graphics/Bitmap.h"
#include "graphics/JPEGImage.h"
#include "support/TestSupport.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <unistd.h>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// A 24-bit BMP and a PPM of the same pixels, written by hand.
void WriteBmpAndPpm(const TBitmap& bmp, const QString& bmpPath, const QString& ppmPath)
{
    ASSERT_TRUE(bmp.AsQImage().save(bmpPath, "bmp"));
    QByteArray ppm = QStringLiteral("P6\n%1 %2\n255\n").arg(bmp.Width()).arg(bmp.Height()).toLatin1();
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = 0; x < bmp.Width(); ++x) {
            const std::uint32_t c = PixelAt(bmp, x, y);
            ppm.append(char(c >> 16)).append(char(c >> 8)).append(char(c));
        }
    QFile f(ppmPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(ppm);
}

TBitmap Photo()
{
    return MakeBitmap(97, 61, [](int x, int y) {
        return std::uint32_t(((x * 7 + y) & 0xFF) << 16 | ((x * y) & 0xFF) << 8 | ((255 - 3 * y) & 0xFF));
    });
}
} // namespace

class ConvertQuality : public ::testing::TestWithParam<int> {};

// The converter's JPEG is byte for byte libjpeg-turbo's own cjpeg with the same settings.
TEST_P(ConvertQuality, JpegEqualsCjpegFloatBaseline)
{
    const QString cjpeg = QStandardPaths::findExecutable("cjpeg");
    if (cjpeg.isEmpty())
        GTEST_SKIP() << "cjpeg (libjpeg-turbo-progs) is not installed";
    QTemporaryDir dir;
    const QString bmp = dir.filePath("x.bmp"), ppm = dir.filePath("x.ppm"), jpg = dir.filePath("y.jpg"), ref = dir.filePath("ref.jpg");
    WriteBmpAndPpm(Photo(), bmp, ppm);
    const int q = GetParam();
    const ToolRun r = RunConvert({bmp, jpg, "--quality", QString::number(q)});
    ASSERT_EQ(r.code, 0) << r.err.constData();
    QProcess p;
    // cjpeg takes quality 0 as an error; libjpeg itself treats 0 as 1, which is what we use.
    p.start(cjpeg, {"-dct", "float", "-quality", QString::number(std::max(q, 1)), "-baseline", "-outfile", ref, ppm});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    const QByteArray ours = ReadFileBytes(jpg), theirs = ReadFileBytes(ref);
    ASSERT_FALSE(ours.isEmpty());
    EXPECT_EQ(ours, theirs) << "quality " << q;
}

INSTANTIATE_TEST_SUITE_P(Convert, ConvertQuality, ::testing::Values(0, 1, 50, 80, 100));

TEST(Convert, PpmHoldsTheAdjustedPixelsAndSettingsApplyInOrder)
{
    QTemporaryDir dir;
    const QString bmp = dir.filePath("x.bmp"), ppm = dir.filePath("unused.ppm"), out = dir.filePath("o.ppm");
    WriteBmpAndPpm(Photo(), bmp, ppm);
    // Posterize then solarize: the second clears the first, so only solarize remains.
    ASSERT_EQ(RunConvert({"--posterize", "64", "--solarize", "100", "--brightness", "300", bmp, out}).code, 0);
    QImage img(out);
    ASSERT_FALSE(img.isNull());
    ToneSettings s;
    s.solarize = 100;
    s.brightness = 255;
    const TBitmap src = Photo();
    for (int y = 0; y < src.Height(); y += 7)
        for (int x = 0; x < src.Width(); x += 5) {
            const std::uint32_t c = PixelAt(src, x, y);
            const Bgr e = TonePixel(s, Bgr{std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16)});
            EXPECT_EQ(img.pixel(x, y) & 0xFFFFFF, (std::uint32_t(e.r) << 16) | (e.g << 8) | e.b);
        }
}

TEST(Convert, ErrorsAreOneFrenchLineAndKeepAnExistingOutput)
{
    QTemporaryDir dir;
    const QString bmp = dir.filePath("x.bmp"), ppm = dir.filePath("x.ppm"), out = dir.filePath("keep.jpg");
    WriteBmpAndPpm(Photo(), bmp, ppm);
    {
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old content");
    }
    QFile bad(dir.filePath("bad.png"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("\x89PNG\r\n\x1a\n garbage");
    bad.close();

    const struct {
        QStringList args;
        const char* mustContain;
    } cases[] = {
        {{"--bogus", bmp, out}, "option inconnue"},
        {{bmp, out, "--quality"}, "valeur manquante"},
        {{"--contrast", "abc", bmp, out}, "valeur entière"},
        {{dir.filePath("bad.png"), out}, "bad.png"},
        {{dir.filePath("missing.bmp"), out}, "Impossible d'ouvrir"},
        {{dir.filePath("x.xyz"), out}, "format"},
        {{bmp}, "fichier d'entrée"},
        {{bmp, dir.filePath("nodir/sub/o.jpg")}, "Impossible de créer"},
    };
    for (const auto& c : cases) {
        const ToolRun r = RunConvert(c.args);
        EXPECT_NE(r.code, 0) << c.args.join(' ').toStdString();
        const QString err = QString::fromLocal8Bit(r.err).trimmed();
        EXPECT_EQ(err.count('\n'), 0) << err.toStdString();
        EXPECT_TRUE(err.contains(QString::fromUtf8(c.mustContain))) << err.toStdString();
        EXPECT_EQ(ReadFileBytes(out), QByteArray("old content"));
    }
    EXPECT_EQ(RunConvert({"--help"}).code, 0);
}

TEST(Convert, BatchConvertsEveryGoodFileAndReportsTheBadOnes)
{
    QTemporaryDir dir;
    const QString a = dir.filePath("a.bmp"), b = dir.filePath("b.bmp"), ppm = dir.filePath("x.ppm");
    WriteBmpAndPpm(Photo(), a, ppm);
    WriteBmpAndPpm(Photo(), b, ppm);
    QFile bad(dir.filePath("broken.bmp"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("BM nothing useful");
    bad.close();
    const QString out = dir.filePath("out");
    const ToolRun r = RunConvert({"--brightness", "10", "-o", out, a, dir.filePath("broken.bmp"), b});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(QString::fromLocal8Bit(r.err).contains("broken.bmp")) << r.err.constData();
    // Each good file is the same JPEG the single-file form writes.
    const QString single = dir.filePath("single.jpg");
    ASSERT_EQ(RunConvert({"--brightness", "10", a, single}).code, 0);
    EXPECT_EQ(ReadFileBytes(QDir(out).filePath("a.jpg")), ReadFileBytes(single));
    EXPECT_FALSE(ReadFileBytes(QDir(out).filePath("b.jpg")).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(QDir(out).filePath("broken.jpg")));
}

// A tone-only JPEG to JPEG conversion runs decode, adjustment and encoding side by side;
// its bytes must be those of the whole-picture path.
TEST(Convert, OverlappedJpegConversionGivesTheWholePictureBytes)
{
    QTemporaryDir dir;
    const TBitmap photo = MakeBitmap(413, 301, [](int x, int y) {
        return std::uint32_t(((x * 5 + y * 3) & 0xFF) << 16 | ((x ^ y) & 0xFF) << 8 | ((x * y / 7) & 0xFF));
    });
    const QByteArray jpeg = EncodeJpeg(photo, 92);
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return dir.filePath(name);
    };
    const QString whole = write("photo.jpg", jpeg), cut = write("coupe.jpg", jpeg.left(jpeg.size() / 2));
    const QStringList settings[] = {
        {},
        {"--brightness", "20", "--contrast", "30", "--saturation", "40"},
        {"--posterize", "5", "--solarize", "90", "--invert", "--quality", "33"},
        {"--grayscale", "--splitlight", "2", "--darkness", "40", "--quality", "100"},
        {"--contrast", "-300", "--saturation", "600", "--lightness", "-70", "--quality", "0"},
    };
    for (const QString& input : {whole, cut}) {
        // A cut file is written from what could be read, with a warning and its own status.
        const int status = input == cut ? 3 : 0;
        for (const QStringList& s : settings) {
            const QString overlapped = dir.filePath("a.jpg"), reference = dir.filePath("b.jpg");
            const ToolRun run = RunConvert(QStringList(s) << input << overlapped);
            ASSERT_EQ(run.code, status) << run.err.constData();
            EXPECT_EQ(QString::fromLocal8Bit(run.err).contains(QStringLiteral("avertissement : L'image coupe.jpg est incomplète")),
                      input == cut)
                << run.err.constData();
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("CORVANDEL_NO_STREAMING", "1");
            p.setProcessEnvironment(env);
            p.start(ConvertTool(), QStringList(s) << input << reference);
            ASSERT_TRUE(p.waitForFinished(60000));
            ASSERT_EQ(p.exitCode(), status);
            EXPECT_EQ(ReadFileBytes(overlapped), ReadFileBytes(reference)) << s.join(' ').toStdString() << " on "
                                                               << QFileInfo(input).fileName().toStdString();
        }
    }
    // A file that is no JPEG at all still reports the reader's error with its name.
    const ToolRun bad = RunConvert({write("faux.jpg", "not a jpeg"), dir.filePath("x.jpg")});
    EXPECT_NE(bad.code, 0);
    EXPECT_TRUE(QString::fromLocal8Bit(bad.err).contains("faux.jpg")) << bad.err.constData();
}

// The converter never re-encodes its own input by accident: an output that is the input
// file itself (by any name) is refused, also in batch mode, unless --overwrite says so.
TEST(Convert, AnOutputThatIsTheInputItselfIsRefusedWithoutOverwrite)
{
    QTemporaryDir dir;
    const QString photo = dir.filePath("p.jpg");
    {
        QFile f(photo);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(EncodeJpeg(MakeBitmap(40, 30, [](int x, int y) { return std::uint32_t(x * 6 << 16 | y * 8); }), 95));
    }
    const QByteArray original = ReadFileBytes(photo);
    const QString link = dir.filePath("lien.jpg");
    ASSERT_EQ(::link(QFile::encodeName(photo).constData(), QFile::encodeName(link).constData()), 0);
    struct Case {
        const char* what;
        QStringList args;
    };
    const Case refused[] = {
        {"same path", {"--quality", "10", photo, photo}},
        {"batch into the input's folder", {"--quality", "10", "-o", dir.path(), photo}},
        {"another name of the same file", {"--quality", "10", photo, link}},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        const ToolRun r = RunConvert(c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(QString::fromLocal8Bit(r.err).contains(QStringLiteral("est le fichier d'entrée lui-même"))) << r.err.constData();
        EXPECT_EQ(ReadFileBytes(photo), original);
    }
    // Asked for, it is done, in both forms.
    ASSERT_EQ(RunConvert({"--overwrite", "--quality", "10", "-o", dir.path(), photo}).code, 0);
    const QByteArray batch = ReadFileBytes(photo);
    EXPECT_NE(batch, original);
    ASSERT_EQ(RunConvert({"--quality", "60", "--overwrite", photo, photo}).code, 0);
    EXPECT_NE(ReadFileBytes(photo), batch);
    // The help states the flag and the exit statuses.
    const QString help = QString::fromUtf8(RunConvert({"--help"}).out);
    EXPECT_TRUE(help.contains(QStringLiteral("--overwrite")));
    EXPECT_TRUE(help.contains(QStringLiteral("3  image écrite d'après un fichier incomplet")));
}

// Finding: a photograph cut to its first 500 bytes gave a grey JPEG with status 0. It is
// refused now; a file cut further on is written from its rows with status 3, in batch too.
TEST(Convert, CutInputsAreRefusedOrWrittenWithAWarning)
{
    QTemporaryDir dir;
    const QByteArray jpeg = EncodeJpeg(MakeBitmap(3000, 2000, [](int x, int y) {
        const std::uint32_t v = std::uint32_t(x) * 2654435761u ^ std::uint32_t(y) * 40503u;
        return (v ^ (v >> 13)) & 0xFFFFFF;
    }), 90);
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return dir.filePath(name);
    };
    const QString head = write("debut.jpg", jpeg.left(500)), half = write("moitie.jpg", jpeg.left(jpeg.size() / 2));
    const ToolRun refused = RunConvert({head, dir.filePath("a.jpg")});
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(QString::fromLocal8Bit(refused.err).contains(QStringLiteral("debut.jpg"))) << refused.err.constData();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("a.jpg")));

    const QString out = dir.filePath("lots");
    const ToolRun batch = RunConvert({"-o", out, half});
    EXPECT_EQ(batch.code, 3) << batch.err.constData();
    EXPECT_TRUE(QString::fromLocal8Bit(batch.err).contains(QStringLiteral("L'image moitie.jpg est incomplète"))) << batch.err.constData();
    EXPECT_FALSE(ReadFileBytes(QDir(out).filePath("moitie.jpg")).isEmpty());
    // A good file beside a failed one: the failure wins.
    EXPECT_EQ(RunConvert({"-o", out, half, head}).code, 1);
}
