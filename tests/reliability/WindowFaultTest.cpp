// The main window when the world changes under it: the opened file changes or goes away
// before the information command, and the clipboard holds a picture that is too large or
// cannot be read. Every case ends cleanly, with a clear report where one is due, and the
// window goes on working.
#include "ReliabilitySupport.h"
#include "app/Application.h"
#include "app/Informations.h"
#include "app/Principal.h"
#include "controls/FileDialogs.h"
#include "controls/ImageAdapter.h"
#include "controls/ImageColorizer.h"
#include "graphics/Bitmap.h"
#include "graphics/Exceptions.h"
#include "graphics/Limits.h"
#include "app/Windows.h"
#include "support/Answerers.h"
#include "support/TestSupport.h"
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

namespace {

const QString kDateError = QStringLiteral("Argument incorrect pour l'encodage de date.");

// The main window with its information dialog, the error report and the file dialog
// answered by the test.
class Window : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        errors.report = [this](const QString& title, const QString& text) {
            EXPECT_EQ(title, ApplicationTitle());
            reports_ << text;
        };
        windows_ = std::make_unique<TStartupWindows>(PersonAnswersMessages(), files);
        form_ = &windows_->principal;
        information_ = &windows_->information;
    }
    void TearDown() override
    {
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->clear();
    }

    QString WritePicture(const QString& name, int w, int h)
    {
        const QString path = dir_.filePath(name);
        EXPECT_TRUE(MakeBitmap(w, h, [](int x, int y) { return std::uint32_t(x * 5) << 16 | std::uint32_t(y * 7) << 8; })
                        .AsQImage()
                        .save(path, "BMP"));
        return path;
    }

    void Open(const QString& path)
    {
        files.answer = [path](QFileDialog&) { return path; };
        Run([&] { form_->Image8Click(); });
        files.answer = nullptr;
    }

    // A command as the application runs it: inside the general error report.
    template <class F>
    void Run(F&& command)
    {
        RunReported(
            [&] {
                command();
                return true;
            },
            errors);
    }

    // Runs the information command; true when the dialog came up (it is closed at once).
    bool Inform()
    {
        bool shown = false;
        QTimer::singleShot(0, information_, [&] {
            if (information_->isVisible()) {
                shown = true;
                information_->reject();
            }
        });
        Run([&] { form_->Image29Click(); });
        QCoreApplication::processEvents();
        return shown;
    }

    QTemporaryDir dir_;
    QStringList reports_;
    TestFileAnswers files;
    TestErrorReports errors;
    std::unique_ptr<TStartupWindows> windows_;
    TPrincipalForm* form_ = nullptr;
    TInformationForm* information_ = nullptr;
};

} // namespace

TEST_F(Window, InformationFollowsAFileChangedAfterOpening)
{
    const QString path = WritePicture(QStringLiteral("vue.bmp"), 64, 48);
    Open(path);
    ASSERT_EQ(form_->Image1->PictureAdjusted().Width(), 64);
    ASSERT_TRUE(Inform());
    const QString sizeAtOpening = information_->LabelTAILLE->text();

    // Another program rewrites the file, larger and dated otherwise, while it is open here.
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(QByteArray(5000, 'x'));
        file.flush();
        ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2022, 7, 14), QTime(9, 0)), QFileDevice::FileModificationTime));
    }
    ASSERT_TRUE(Inform());
    EXPECT_TRUE(reports_.isEmpty()) << reports_.join(u'|').toStdString();
    EXPECT_NE(information_->LabelTAILLE->text(), sizeAtOpening);
    EXPECT_EQ(information_->LabelTAILLE->text(), QString::number(QFileInfo(path).size()) + QStringLiteral(" octets"));
    EXPECT_EQ(information_->LabelDATE->text(), QLocale::system().toString(QDate(2022, 7, 14), QLocale::ShortFormat));
    // The picture's own facts are those of the picture in the slot, not of the file.
    EXPECT_EQ(information_->LabelLARGEUR->text(), QStringLiteral("64 pixels"));
    EXPECT_EQ(information_->LabelHAUTEUR->text(), QStringLiteral("48 pixels"));
}

TEST_F(Window, InformationAfterTheFileWentAway)
{
    const QString path = WritePicture(QStringLiteral("vue.bmp"), 64, 48);
    Open(path);
    ASSERT_TRUE(Inform());
    const QString dateOfTheFile = information_->LabelDATE->text();
    ASSERT_FALSE(dateOfTheFile.isEmpty());

    // Removed, replaced by a folder of the same name, replaced by a pipe that nobody
    // writes to (reading it would wait for ever).
    const struct {
        const char* what;
        std::function<bool()> make;
    } cases[] = {
        {"removed", [&] { return QFile::remove(path); }},
        {"replaced by a folder", [&] { return QDir().mkdir(path); }},
        {"replaced by a pipe", [&] { return QDir().rmdir(path) && ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.make());
        reports_.clear();
        const bool shown = Inform();
        EXPECT_EQ(information_->LabelNOM->text(), QStringLiteral("vue.bmp"));
        EXPECT_EQ(information_->LabelREPERTOIRE->text(), QDir(dir_.path()).absolutePath());
        EXPECT_EQ(information_->LabelTAILLE->text(), QStringLiteral("0 octets"));
        if (shown) {
            // Shown: the date of a file that is no more must not be offered as its date.
            EXPECT_TRUE(reports_.isEmpty()) << reports_.join(u'|').toStdString();
            EXPECT_NE(information_->LabelDATE->text(), dateOfTheFile);
        } else {
            EXPECT_EQ(reports_, QStringList{kDateError});
        }
    }
    ::unlink(QFile::encodeName(path).constData());

    // The window goes on: the picture is still there and converts.
    Run([&] { form_->Image20Click(); });
    EXPECT_EQ(form_->Image2->Picture().Width(), 64);
}

namespace {
// Clipboard contents that the paste commands must refuse with a clear report.
struct BadClipboard {
    const char* name;
    std::function<void(QClipboard&)> fill;
    const char* expectedWords; // what the report must say
};

void PrintTo(const BadClipboard& c, std::ostream* os) { *os << c.name; }

const BadClipboard kBadClipboards[] = {
    // One bit a pixel keeps the test's own picture small; the program would need 3 bytes a
    // pixel for its working copy.
    {"AboveThePixelLimit",
     [](QClipboard& c) {
         QImage image(20001, 20001, QImage::Format_Mono);
         image.fill(1);
         c.setImage(image);
     },
     "trop grande"},
    {"SideAboveTheLimit", [](QClipboard& c) { QImage image(200001, 1, QImage::Format_Mono); image.fill(0); c.setImage(image); },
     "trop grande"},
    {"DamagedPictureData",
     [](QClipboard& c) {
         auto* data = new QMimeData;
         data->setData(QStringLiteral("application/x-qt-image"), QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
         c.setMimeData(data);
     },
     "n'est pas valide"},
    {"EmptyPicture", [](QClipboard& c) { c.setImage(QImage()); }, "n'est pas valide"},
};

class PasteRefused : public Window, public ::testing::WithParamInterface<BadClipboard> {};
} // namespace

TEST_P(PasteRefused, ClearReportSlotEmptiedNothingAllocated)
{
    const BadClipboard& c = GetParam();
    QClipboard* clipboard = QGuiApplication::clipboard();
    ASSERT_NE(clipboard, nullptr);
    struct Slot {
        const char* name;
        void (TPrincipalForm::*paste)();
        std::function<const TPicture&()> picture;
    };
    const Slot targets[] = {
        {"left", &TPrincipalForm::Image5Click, [&]() -> const TPicture& { return form_->Image1->PictureAdjusted(); }},
        {"right", &TPrincipalForm::Image10Click, [&]() -> const TPicture& { return form_->Image2->Picture(); }},
    };
    Open(WritePicture(QStringLiteral("avant.bmp"), 40, 30));
    for (const Slot& slot : targets) {
        SCOPED_TRACE(slot.name);
        Run([&] { form_->Image26Click(); }); // something in the right slot too
        ASSERT_FALSE(slot.picture().Empty());
        c.fill(*clipboard);
        reports_.clear();
        memory::ResetPeakRss();
        const long before = memory::CurrentRssKb();
        // The window through a local pointer: GCC 12 under -fsanitize=undefined reads `this`
        // from an unset register for a member-pointer call on a member's object.
        TPrincipalForm* target = form_;
        Run([&] { (target->*slot.paste)(); });
        const long growthKb = memory::PeakRssKb() - before;
        ASSERT_EQ(reports_.size(), 1) << "a refused paste says why";
        EXPECT_TRUE(reports_[0].contains(QString::fromUtf8(c.expectedWords))) << reports_[0].toStdString();
        EXPECT_TRUE(slot.picture().Empty()) << "the slot is emptied before the clipboard is read";
        EXPECT_LT(growthKb, 300L * 1024) << "refused only after making the working bitmap";
        clipboard->clear();
        if (slot.paste == &TPrincipalForm::Image5Click)
            Open(QDir(dir_.path()).filePath(QStringLiteral("avant.bmp")));
    }

    // The window goes on: a sound picture on the clipboard pastes.
    reports_.clear();
    clipboard->setImage(MakeBitmap(12, 9, [](int x, int) { return std::uint32_t(x * 20); }).AsQImage().copy());
    Run([&] { form_->Image5Click(); });
    EXPECT_TRUE(reports_.isEmpty()) << reports_.join(u'|').toStdString();
    EXPECT_EQ(form_->Image1->PictureAdjusted().Width(), 12);
}

INSTANTIATE_TEST_SUITE_P(Clipboard, PasteRefused, ::testing::ValuesIn(kBadClipboards),
                         [](const auto& info) { return std::string(info.param.name); });

// Text or nothing on the clipboard is no picture: the slot is emptied without a report.
TEST_F(Window, PasteWithoutAPictureEmptiesQuietly)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    ASSERT_NE(clipboard, nullptr);
    Open(WritePicture(QStringLiteral("avant.bmp"), 40, 30));
    clipboard->setText(QStringLiteral("du texte"));
    Run([&] { form_->Image5Click(); });
    EXPECT_TRUE(form_->Image1->PictureAdjusted().Empty());
    auto* foreign = new QMimeData;
    foreign->setData(QStringLiteral("application/x-autre-programme"), QByteArray(100, 'z'));
    clipboard->setMimeData(foreign);
    Run([&] { form_->Image10Click(); });
    EXPECT_TRUE(form_->Image2->Picture().Empty());
    EXPECT_TRUE(reports_.isEmpty()) << reports_.join(u'|').toStdString();
}
