#include "app/CommandLine.h"
#include "app/Windows.h"
#include "controls/ExTrackBar.h"
#include "controls/ImageColorizer.h"
#include "support/Answerers.h"
#include "support/TestSupport.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>

namespace {

TEST(CommandLinePictureTest, PicksTheFirstFileAsAnAbsolutePath)
{
    const QString here = QDir::currentPath();
    struct Case {
        const char* what;
        QStringList arguments;
        QString expected;
    } cases[] = {
        {"none", {}, QString()},
        {"only options", {"--verbose", "-x"}, QString()},
        {"relative path", {"photo.pcd"}, here + "/photo.pcd"},
        {"absolute path", {"/tmp/a.wmf"}, "/tmp/a.wmf"},
        {"several: the first", {"/tmp/a.psp", "/tmp/b.psp"}, "/tmp/a.psp"},
        {"options skipped", {"--x", "/tmp/a.tga"}, "/tmp/a.tga"},
        {"after --, a dash name is a file", {"--", "-odd.pcx"}, here + "/-odd.pcx"},
        {"file URI", {"file:///tmp/dossier%20%C3%A9t%C3%A9/a.bmp"}, QString::fromUtf8("/tmp/dossier été/a.bmp")},
        {"remote URI skipped", {"http://example.org/a.png", "/tmp/b.png"}, "/tmp/b.png"},
        {"a colon in a plain name", {"photo:1.png"}, here + "/photo:1.png"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CommandLinePicture(c.arguments), c.expected) << c.what;
}

class CommandLineOpenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        windows = std::make_unique<TStartupWindows>(messages, files, 96);
        form = &windows->principal;
        errors.report = [this](const QString&, const QString& text) { reports << text; };
    }

    QString WritePicture(const QString& name)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(MakeBitmap(20, 12, [](int x, int y) { return std::uint32_t(x * 9 << 16 | y * 17 << 8 | 77); })
                        .AsQImage()
                        .save(path));
        return path;
    }

    // Sliders away from 0, as a user would leave them before opening another picture.
    void MoveSliders()
    {
        form->TrackBarLUMINOSITE->setPosition(30);
        form->TrackBarCONTRASTE->setPosition(-20);
        form->TrackBarSATURATION->setPosition(15);
    }

    void ExpectSlidersAtZero()
    {
        EXPECT_EQ(form->TrackBarLUMINOSITE->Position(), 0);
        EXPECT_EQ(form->TrackBarCONTRASTE->Position(), 0);
        EXPECT_EQ(form->TrackBarSATURATION->Position(), 0);
    }

    QTemporaryDir dir;
    TestMessageAnswers messages;
    TestFileAnswers files;
    TestErrorReports errors;
    QStringList reports;
    std::unique_ptr<TStartupWindows> windows;
    TPrincipalForm* form = nullptr;
};

TEST_F(CommandLineOpenTest, GoodFileAndUriOpenAsTheOpenCommandDoes)
{
    const QString path = WritePicture("départ.bmp");
    for (const QString& argument : {path, QUrl::fromLocalFile(path).toString()}) {
        form->Image1->PictureOriginal().Clear();
        MoveSliders();
        OpenCommandLinePicture(*form, CommandLinePicture({argument}), errors);
        EXPECT_TRUE(reports.isEmpty()) << reports.join("\n").toStdString();
        EXPECT_EQ(form->Image1->PictureOriginal().Width(), 20) << argument.toStdString();
        EXPECT_EQ(form->Image1->PictureOriginal().Height(), 12);
        ExpectSlidersAtZero();
        // The folder is remembered for the next open and save.
        EXPECT_EQ(form->CurrentFileName(), path);
        EXPECT_EQ(TPrincipalForm::SaveFolderFor(form->CurrentFileName()), dir.path());
    }
}

TEST_F(CommandLineOpenTest, BadFileGivesTheOpenCommandsError)
{
    const QString path = WriteFixtureFile(dir.filePath("abîmée.pcx"), QByteArray("\x0a\x05\x01\x08 not a picture"));
    OpenCommandLinePicture(*form, CommandLinePicture({path}), errors);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].contains(QString::fromUtf8("abîmée.pcx"))) << reports[0].toStdString();
    EXPECT_TRUE(form->Image1->PictureOriginal().Empty());
}

TEST_F(CommandLineOpenTest, MissingFileIsReportedAndChangesNothing)
{
    const QString good = WritePicture("bonne.bmp");
    OpenCommandLinePicture(*form, good, errors);
    ASSERT_TRUE(reports.isEmpty());
    const QString missing = dir.filePath("absente.png");
    OpenCommandLinePicture(*form, CommandLinePicture({missing}), errors);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0], QString::fromUtf8("Le fichier %1 est introuvable.").arg(missing));
    EXPECT_EQ(form->Image1->PictureOriginal().Width(), 20);
    EXPECT_EQ(form->CurrentFileName(), good);
}

} // namespace
