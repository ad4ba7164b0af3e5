#include "app/Informations.h"
#include "controls/TitleBar.h"
#include "controls/ImageAdapter.h"
#include "graphics/Bitmap.h"
#include "graphics/Picture.h"
#include "support/TestSupport.h"
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

TPicture& PictureOf(int w, int h)
{
    static TPicture picture;
    picture.Assign(std::make_unique<TBitmap>(MakeBitmap(w, h, [](int x, int y) {
                       return std::uint32_t((x * 7) & 0xFF) << 16 | std::uint32_t((y * 3) & 0xFF);
                   })).get());
    return picture;
}

// A file of `size` bytes with a chosen last-write time.
QString MakeFile(const QTemporaryDir& dir, const QString& name, qint64 size,
                 const QDateTime& written = QDateTime(QDate(2021, 3, 4), QTime(10, 20, 31)))
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(QByteArray(int(size), 'x'));
    file.flush(); // a later flush would date the file now
    EXPECT_TRUE(file.setFileTime(written, QFileDevice::FileModificationTime));
    file.close();
    return path;
}

QString ShortDate(const QDate& date)
{
    return QLocale::system().toString(date, QLocale::ShortFormat);
}

QPoint ScreenCentredPos(const QWidget& w)
{
    const QRect area = QGuiApplication::primaryScreen()->geometry();
    return QPoint(area.left() + (area.width() - w.width()) / 2, area.top() + (area.height() - w.height()) / 2);
}

} // namespace

TEST(InformationForm, LayoutAsDesigned)
{
    TInformationForm form;
    EXPECT_EQ(form.size(), QSize(313, 452));
    EXPECT_EQ(form.windowTitle(), QStringLiteral(" Informations"));
    EXPECT_FALSE(HasCaption(&form)) << "no title bar";
    EXPECT_EQ(form.palette().color(QPalette::Window), QColor(77, 77, 57));
    EXPECT_TRUE(form.autoFillBackground());
    EXPECT_EQ(form.font().family(), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(form.font().pixelSize(), 11);

    ASSERT_NE(form.Image1, nullptr);
    EXPECT_EQ(form.Image1->geometry(), QRect(8, 8, 297, 297));
    EXPECT_TRUE(form.Image1->Center());
    EXPECT_TRUE(form.Image1->Proportional());

    ASSERT_NE(form.Panel1, nullptr);
    EXPECT_EQ(form.Panel1->geometry(), QRect(0, 313, 313, 129));
    EXPECT_EQ(form.Panel1->palette().color(QPalette::Window), QApplication::palette().color(QPalette::Button));
    EXPECT_EQ(form.Panel1->frameShape(), QFrame::NoFrame);

    struct Row {
        QLabel* caption;
        const char* captionText;
        QLabel* value;
        int valueLeft;
        const char* initial;
        int top;
    };
    const Row rows[] = {
        {form.Label15, "Nom", form.LabelNOM, 71, "Nom", 8},
        {form.Label3, "Répertoire", form.LabelREPERTOIRE, 63, "Répertoire", 24},
        {form.Label16, "Format", form.LabelFORMAT, 73, "Format", 40},
        {form.Label17, "Date de modification", form.LabelDATE, 191, "Date", 56},
        {form.Label18, "Largeur", form.LabelLARGEUR, 175, "Largeur", 72},
        {form.Label20, "Hauteur", form.LabelHAUTEUR, 175, "Hauteur", 88},
        {form.Label21, "Taille", form.LabelTAILLE, 151, "Taille", 104},
    };
    for (const Row& row : rows) {
        ASSERT_NE(row.caption, nullptr);
        ASSERT_NE(row.value, nullptr);
        SCOPED_TRACE(row.captionText);
        EXPECT_EQ(row.caption->parentWidget(), form.Panel1);
        EXPECT_EQ(row.caption->text(), QString::fromUtf8(row.captionText));
        EXPECT_EQ(row.caption->x(), 8);
        EXPECT_EQ(row.caption->y(), row.top);
        EXPECT_EQ(row.caption->height(), 17);
        EXPECT_EQ(row.value->parentWidget(), form.Panel1);
        EXPECT_EQ(row.value->text(), QString::fromUtf8(row.initial));
        EXPECT_EQ(row.value->geometry(), QRect(row.valueLeft, row.top, 304 - row.valueLeft, 17));
        EXPECT_TRUE(row.value->alignment().testFlag(Qt::AlignRight));
    }
}

TEST(InformationFileName, Parts)
{
    struct Case {
        const char* name;
        const char* file;
        const char* dir;
        const char* ext;
    };
    const Case cases[] = {
        {"/home/anne/Images/vue.jpg", "vue.jpg", "/home/anne/Images", ".jpg"},
        {"/vue.jpg", "vue.jpg", "/", ".jpg"}, // the root keeps its separator
        {"vue.jpg", "vue.jpg", "", ".jpg"},
        {"", "", "", ""},
        {"/photos.d/vue", "vue", "/photos.d", ""}, // a dot in a folder is no extension
        {"/a/archive.tar.gz", "archive.tar.gz", "/a", ".gz"},
        {"/a/.hidden", ".hidden", "/a", ".hidden"},
        {"/a/file.", "file.", "/a", "."},
        {"//vue.PCD", "vue.PCD", "//", ".PCD"}, // a separator after a separator stays
        {"/a/b/", "", "/a/b", ""},
    };
    for (const Case& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(ExtractFileName(name), QString::fromUtf8(c.file)) << c.name;
        EXPECT_EQ(ExtractFileDir(name), QString::fromUtf8(c.dir)) << c.name;
        EXPECT_EQ(ExtractFileExt(name), QString::fromUtf8(c.ext)) << c.name;
    }
}

TEST(InformationFormats, BothFormsOfEveryRowAndNothingElse)
{
    const std::pair<const char*, const char*> rows[] = {
        {"bmp", "Bitmaps"},
        {"emf", "Enhanced Metafiles"},
        {"gif", "Compuserve Graphical"},
        {"jpg", "File Interchange Format"},
        {"pcd", "Kodak Photo CD"},
        {"pcx", "Paintbrush"},
        {"png", "Portable Network Graphics"},
        {"psd", "Adobe Photoshop"},
        {"psp", "Paintshop"},
        {"tga", "Truevision Targa"},
        {"tif", "Tagged Image Files"},
        {"wmf", "Windows Metafiles"},
        // Today's formats, under the same rule.
        {"heic", "Image HEIF"}, {"heif", "Image HEIF"}, {"hif", "Image HEIF"},
        {"avif", "Image AVIF"}, {"webp", "Image WebP"}, {"jxl", "Image JPEG XL"},
        {"nef", "Image brute Nikon (NEF)"}, {"cr2", "Image brute Canon (CR2)"}, {"cr3", "Image brute Canon (CR3)"},
        {"arw", "Image brute Sony (ARW)"}, {"raf", "Image brute Fujifilm (RAF)"}, {"orf", "Image brute Olympus (ORF)"},
        {"rw2", "Image brute Panasonic (RW2)"}, {"pef", "Image brute Pentax (PEF)"}, {"dng", "Image brute Adobe (DNG)"},
    };
    for (const auto& [ext, text] : rows) {
        const QString lower = QStringLiteral(".") + QString::fromLatin1(ext);
        EXPECT_EQ(FormatNameOf(lower), QString::fromUtf8(text)) << ext;
        EXPECT_EQ(FormatNameOf(lower.toUpper()), QString::fromUtf8(text)) << ext;
        QString mixed = lower;
        mixed[1] = mixed[1].toUpper();
        EXPECT_FALSE(FormatNameOf(mixed).has_value()) << mixed.toStdString();
        EXPECT_FALSE(FormatNameOf(QString::fromLatin1(ext)).has_value()) << "the dot belongs to the extension";
    }
    for (const char* other : {"", ".", ".jpeg", ".tiff", ".JPEG", ".txt", ". jpg"})
        EXPECT_FALSE(FormatNameOf(QString::fromLatin1(other)).has_value()) << other;
}

class InformationCommand : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QTemporaryDir dir_;
    TInformationForm form_;
};

TEST_F(InformationCommand, RowsForAPictureFile)
{
    const QString path = MakeFile(dir_, QStringLiteral("vue.jpg"), 123456);
    const TPicture& picture = PictureOf(640, 480);
    ASSERT_TRUE(FillInformation(form_, picture, path));
    EXPECT_EQ(form_.LabelNOM->text(), QStringLiteral("vue.jpg"));
    EXPECT_EQ(form_.LabelREPERTOIRE->text(), QDir(dir_.path()).absolutePath());
    EXPECT_EQ(form_.LabelFORMAT->text(), QStringLiteral("File Interchange Format"));
    EXPECT_EQ(form_.LabelDATE->text(), ShortDate(QDate(2021, 3, 4)));
    EXPECT_EQ(form_.LabelLARGEUR->text(), QStringLiteral("640 pixels"));
    EXPECT_EQ(form_.LabelHAUTEUR->text(), QStringLiteral("480 pixels"));
    EXPECT_EQ(form_.LabelTAILLE->text(), QStringLiteral("123456 octets")) << "no digit grouping";
    // The dialog shows its own copy of the picture.
    ASSERT_TRUE(form_.Image1->Picture().HasGraphic());
    EXPECT_NE(form_.Image1->Picture().Graphic(), picture.Graphic());
    ASSERT_NE(form_.Image1->Picture().AsBitmap(), nullptr);
    EXPECT_TRUE(form_.Image1->Picture().AsBitmap()->SamePixels(*picture.AsBitmap()));
}

TEST_F(InformationCommand, FileInTheRootFolderShowsTheSeparator)
{
    ASSERT_TRUE(FillInformation(form_, PictureOf(10, 10), QStringLiteral("/vue.jpg")));
    EXPECT_EQ(form_.LabelREPERTOIRE->text(), QStringLiteral("/"));
    EXPECT_EQ(form_.LabelNOM->text(), QStringLiteral("vue.jpg"));
}

TEST_F(InformationCommand, FormatRowKeepsItsLastMatch)
{
    const TPicture& picture = PictureOf(10, 10);
    // A first file without a matching extension leaves the initial text.
    ASSERT_TRUE(FillInformation(form_, picture, MakeFile(dir_, QStringLiteral("first.Jpg"), 10)));
    EXPECT_EQ(form_.LabelFORMAT->text(), QStringLiteral("Format"));

    const struct {
        const char* name;
        const char* format;
    } steps[] = {
        {"a.PCD", "Kodak Photo CD"},
        {"b.pcd", "Kodak Photo CD"},
        {"c.png", "Portable Network Graphics"},
        {"d.Jpg", "Portable Network Graphics"}, // mixed case: no match, the row stays
        {"e", "Portable Network Graphics"},
        {"f.TIF", "Tagged Image Files"},
    };
    for (const auto& step : steps) {
        const QString path = MakeFile(dir_, QString::fromLatin1(step.name), 10);
        ASSERT_TRUE(FillInformation(form_, picture, path));
        EXPECT_EQ(form_.LabelFORMAT->text(), QString::fromLatin1(step.format)) << step.name;
        EXPECT_EQ(form_.LabelNOM->text(), QString::fromLatin1(step.name));
    }
}

TEST_F(InformationCommand, WithoutAFileTheDialogStillShowsWithoutDate)
{
    // Fill once from a real file, so that every row holds something first.
    ASSERT_TRUE(FillInformation(form_, PictureOf(40, 30), MakeFile(dir_, QStringLiteral("vue.png"), 77)));
    ASSERT_FALSE(form_.LabelDATE->text().isEmpty());

    // A pasted picture: no file name at all.
    bool shown = false;
    QTimer::singleShot(0, &form_, [&] {
        shown = form_.isVisible();
        form_.close();
    });
    QTimer::singleShot(10000, &form_, [&] { form_.reject(); }); // never hang the suite
    EXPECT_TRUE(ShowInformation(form_, PictureOf(64, 48), QString()));
    EXPECT_TRUE(shown) << "the dialog is shown although there is no date to read";
    EXPECT_EQ(form_.LabelNOM->text(), QString());
    EXPECT_EQ(form_.LabelREPERTOIRE->text(), QString());
    EXPECT_EQ(form_.LabelTAILLE->text(), QStringLiteral("0 octets"));
    EXPECT_EQ(form_.LabelDATE->text(), QString());
    EXPECT_EQ(form_.LabelFORMAT->text(), QStringLiteral("Portable Network Graphics")) << "not rewritten";
    EXPECT_EQ(form_.LabelLARGEUR->text(), QStringLiteral("64 pixels"));
    EXPECT_EQ(form_.LabelHAUTEUR->text(), QStringLiteral("48 pixels"));
}

TEST_F(InformationCommand, MovedFileShowsNoDateAndNoSize)
{
    const QString path = MakeFile(dir_, QStringLiteral("gone.bmp"), 500);
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(FillInformation(form_, PictureOf(10, 10), path));
    EXPECT_EQ(form_.LabelNOM->text(), QStringLiteral("gone.bmp"));
    EXPECT_EQ(form_.LabelFORMAT->text(), QStringLiteral("Bitmaps"));
    EXPECT_EQ(form_.LabelTAILLE->text(), QStringLiteral("0 octets"));
    EXPECT_EQ(form_.LabelDATE->text(), QString());
}

TEST_F(InformationCommand, EmptyPictureShowsNothingAndTouchesNothing)
{
    TPicture empty;
    bool shown = false;
    QTimer::singleShot(0, &form_, [&] {
        shown = form_.isVisible();
        form_.close();
    });
    EXPECT_FALSE(ShowInformation(form_, empty, MakeFile(dir_, QStringLiteral("vue.jpg"), 5)));
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown);
    EXPECT_EQ(form_.LabelNOM->text(), QStringLiteral("Nom"));
    EXPECT_EQ(form_.LabelTAILLE->text(), QStringLiteral("Taille"));
    EXPECT_FALSE(form_.Image1->Picture().HasGraphic());
}

TEST_F(InformationCommand, FilesOfTwoGigabytesOrMoreShowTheirTrueSize)
{
    for (const qint64 size : {qint64(1) << 31, (qint64(1) << 32) + 3}) {
        const QString path = dir_.filePath(QStringLiteral("big-%1.tif").arg(size));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        if (!file.resize(size))
            GTEST_SKIP() << "the file system refuses a sparse file of " << size << " bytes";
        file.close();
        EXPECT_EQ(FileSizeOf(path), size);
        ASSERT_TRUE(FillInformation(form_, PictureOf(10, 10), path));
        EXPECT_EQ(form_.LabelTAILLE->text(), QString::number(size) + QStringLiteral(" octets"));
        QFile::remove(path);
    }
}

TEST(InformationFileFacts, SizeOfEntries)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_EQ(FileSizeOf(MakeFile(dir, QStringLiteral("a.bmp"), 0)), 0);
    EXPECT_EQ(FileSizeOf(MakeFile(dir, QStringLiteral("b.bmp"), 4097)), 4097);
    EXPECT_EQ(FileSizeOf(dir.filePath(QStringLiteral("missing.bmp"))), 0);
    EXPECT_EQ(FileSizeOf(QString()), 0);
    EXPECT_EQ(FileSizeOf(dir.path()), 0) << "folders count 0";
}

TEST(InformationFileFacts, DatesInThePackedRange)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        QDateTime written;
        bool kept;
        QDateTime read; // two-second resolution
    };
    const Case cases[] = {
        {QDateTime(QDate(2021, 3, 4), QTime(10, 20, 31)), true, QDateTime(QDate(2021, 3, 4), QTime(10, 20, 30))},
        {QDateTime(QDate(1980, 1, 1), QTime(0, 0, 1)), true, QDateTime(QDate(1980, 1, 1), QTime(0, 0, 0))},
        {QDateTime(QDate(2107, 12, 31), QTime(23, 59, 59)), true, QDateTime(QDate(2107, 12, 31), QTime(23, 59, 58))},
        {QDateTime(QDate(1979, 12, 31), QTime(23, 59, 59)), false, {}},
        {QDateTime(QDate(2108, 1, 1), QTime(0, 0, 0)), false, {}},
    };
    int i = 0;
    for (const Case& c : cases) {
        const QString path = MakeFile(dir, QStringLiteral("f%1.gif").arg(i++), 3, c.written);
        if (QFileInfo(path).lastModified() != c.written) {
            ADD_FAILURE() << "could not date the file " << c.written.toString(Qt::ISODate).toStdString();
            continue;
        }
        const std::optional<QDateTime> read = FileDateOf(path);
        ASSERT_EQ(read.has_value(), c.kept) << c.written.toString(Qt::ISODate).toStdString();
        if (c.kept) {
            EXPECT_EQ(*read, c.read);
        }
    }
}

TEST(InformationFileFacts, NoDateForWhatCannotBeOpened)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_FALSE(FileDateOf(QString()).has_value());
    EXPECT_FALSE(FileDateOf(dir.filePath(QStringLiteral("missing.jpg"))).has_value());
    EXPECT_FALSE(FileDateOf(dir.path()).has_value()) << "a folder is no file";
    // A pipe without a writer: opening it for reading would wait forever.
    const QString fifo = dir.filePath(QStringLiteral("pipe.jpg"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(FileDateOf(fifo).has_value());
    EXPECT_EQ(FileSizeOf(fifo), 0);
}

// ---------------------------------------------------------------------------------------------
// Showing and closing

TEST(InformationDialog, RightClickCloses)
{
    TInformationForm form;
    QWidget* const targets[] = {&form, form.Image1, form.Panel1, form.LabelDATE, form.Label21};
    for (QWidget* target : targets) {
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        ASSERT_TRUE(form.isVisible());
        const QPoint at = target->mapTo(&form, target->rect().center());
        // Through the window, as the platform delivers a right click.
        QTest::mouseClick(form.windowHandle(), Qt::RightButton, Qt::NoModifier, at);
        QCoreApplication::processEvents();
        EXPECT_FALSE(form.isVisible()) << target->objectName().toStdString();
    }
    // The context-menu key as well.
    form.show();
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(10, 10));
    QApplication::sendEvent(form.LabelNOM, &key);
    EXPECT_FALSE(form.isVisible());
}

TEST(InformationDialog, LeftClickAndEscapeDoNotClose)
{
    TInformationForm form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QTest::mouseClick(form.windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(150, 150));
    QTest::keyClick(&form, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_TRUE(form.isVisible());
    form.close();
    EXPECT_FALSE(form.isVisible()) << "a close request from the system closes it";
}

TEST(InformationDialog, ModalShowingIsCentredAndEndsOnRightClick)
{
    TInformationForm form;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = MakeFile(dir, QStringLiteral("vue.jpg"), 10);
    for (int showing = 0; showing < 2; ++showing) {
        bool modal = false;
        QPoint where;
        QTimer::singleShot(0, &form, [&] {
            modal = form.isVisible() && QApplication::activeModalWidget() == &form;
            where = form.pos();
            QTest::mouseClick(form.windowHandle(), Qt::RightButton, Qt::NoModifier, QPoint(20, 400));
        });
        QTimer::singleShot(10000, &form, [&] { form.reject(); }); // never hang the suite
        EXPECT_TRUE(ShowInformation(form, PictureOf(64, 48), path));
        EXPECT_TRUE(modal);
        EXPECT_EQ(where, ScreenCentredPos(form)) << "showing " << showing;
        EXPECT_FALSE(form.isVisible());
        form.move(3, 4); // moved away: the next showing centres it again
    }
}
