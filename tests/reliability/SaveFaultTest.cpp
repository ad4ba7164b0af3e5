// Saving a JPEG where the file system says no: a full disk, a read-only folder, a folder
// that is gone, a name that cannot be made. Each ends in the French error, leaves a file
// that was there untouched and leaves nothing behind (no half-written file, no temporary).
#include "app/Application.h"
#include "app/Principal.h"
#include "controls/FileDialogs.h"
#include "controls/ImageAdapter.h"
#include "controls/ImageColorizer.h"
#include "graphics/AtomicFile.h"
#include "graphics/Exceptions.h"
#include "graphics/JPEGImage.h"
#include "ReliabilitySupport.h"
#include "app/Windows.h"
#include "support/Answerers.h"
#include "support/TestSupport.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <optional>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString CreateError(const QString& path) { return QStringLiteral("Impossible de créer le fichier %1").arg(path); }
QString WriteError(const QString& path) { return QStringLiteral("Impossible d'écrire le fichier %1").arg(path); }

// A picture whose JPEG is large at quality 100: noise does not compress.
TJPEGImage NoisyJpeg(int w = 320, int h = 240)
{
    TJPEGImage jpeg;
    std::uint32_t state = 12345;
    jpeg.Assign(MakeBitmap(w, h, [&](int, int) {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }));
    jpeg.SetCompressionQuality(100);
    return jpeg;
}

// What a previous save left: not a picture, just bytes that must survive.
const QByteArray kOldContent = QByteArray("ancien fichier, à garder intact ").repeated(64);

bool WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && (f.close(), true);
}

QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The text of the error a save raises, or nothing when it succeeded.
std::optional<QString> SaveError(TJPEGImage& jpeg, const QString& path)
{
    try {
        jpeg.SaveToFile(path);
    } catch (const EFCreateError& e) {
        return e.Text();
    }
    return std::nullopt;
}

// Whether a file can be made in the folder right now (root ignores permission bits, so
// this asks the kernel instead of looking at them).
bool CanCreateIn(const QString& folder)
{
    const QByteArray probe = QFile::encodeName(folder + QStringLiteral("/.probe"));
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(probe.constData());
    return true;
}

// A small tmpfs of its own, for a disk that fills up; needs the right to mount.
class SmallDisk {
public:
    explicit SmallDisk(const char* options)
    {
        if (!dir_.isValid())
            return;
        path_ = dir_.path();
        mounted_ = ::mount("corvandel-test", QFile::encodeName(path_).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options) == 0;
        if (!mounted_)
            why_ = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(QFile::encodeName(path_).constData(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }
    QString Why() const { return why_; }
    QString Path() const { return path_; }
    bool RemountReadOnly()
    {
        return ::mount("corvandel-test", QFile::encodeName(path_).constData(), "tmpfs",
                       MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
    }

private:
    QTemporaryDir dir_;
    QString path_;
    bool mounted_ = false;
    QString why_;
};

// The immutable attribute, which even root cannot write through.
bool SetImmutable(const QString& path, bool on)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// A folder holding one existing file, made read-only by whatever means this process has:
// permission bits for an ordinary user; for root, a read-only mount or the immutable flag.
class ReadOnlyFolder {
public:
    ReadOnlyFolder(const QString& existingName, const QByteArray& existing)
    {
        if (::geteuid() != 0) {
            folder_ = plain_.path();
            WriteBytes(Existing(existingName), existing);
            ::chmod(QFile::encodeName(folder_).constData(), 0555);
            how_ = QStringLiteral("folder mode 0555");
            restore_ = [this] { ::chmod(QFile::encodeName(folder_).constData(), 0755); };
        } else if (disk_.emplace("size=1m"), disk_->Mounted()) {
            folder_ = disk_->Path();
            WriteBytes(Existing(existingName), existing);
            if (disk_->RemountReadOnly())
                how_ = QStringLiteral("read-only tmpfs");
        }
        if (how_.isEmpty() && ::geteuid() == 0) {
            disk_.reset();
            folder_ = plain_.path();
            WriteBytes(Existing(existingName), existing);
            if (SetImmutable(folder_, true)) {
                how_ = QStringLiteral("immutable folder");
                restore_ = [this] { SetImmutable(folder_, false); };
            }
        }
        if (!how_.isEmpty() && CanCreateIn(folder_))
            how_.clear(); // the kernel lets this process write here after all
    }
    ~ReadOnlyFolder()
    {
        if (restore_)
            restore_();
    }
    bool Ok() const { return !how_.isEmpty(); }
    QString How() const { return how_; }
    QString Folder() const { return folder_; }
    QString Existing(const QString& name) const { return folder_ + QLatin1Char('/') + name; }

private:
    QTemporaryDir plain_;
    std::optional<SmallDisk> disk_;
    QString folder_;
    QString how_;
    std::function<void()> restore_;
};

// Lowers the largest file this process may write, as a quota or a full disk would stop it;
// the signal the kernel sends for it is ignored so that the write itself fails.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    bool Ok() const { return ok_; }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
    bool ok_ = false;
};

} // namespace

TEST(SaveFaults, FullDiskKeepsTheExistingFileAndLeavesNothingBehind)
{
    SmallDisk disk("size=64k");
    if (!disk.Mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.Why().toStdString() << ")";
    TJPEGImage jpeg = NoisyJpeg();
    ASSERT_GT(jpeg.Data().size(), 64 * 1024) << "the picture must not fit on the disk";

    struct Case {
        const char* name;
        bool existing;
    };
    for (const Case c : {Case{"replacing a file", true}, Case{"a new file", false}}) {
        SCOPED_TRACE(c.name);
        const QString path = disk.Path() + QStringLiteral("/photo.jpg");
        QFile::remove(path);
        if (c.existing) {
            ASSERT_TRUE(WriteBytes(path, kOldContent));
        }
        const std::optional<QString> error = SaveError(jpeg, path);
        ASSERT_TRUE(error.has_value()) << "a save onto a full disk reported success";
        EXPECT_TRUE(*error == WriteError(path) || *error == CreateError(path)) << error->toStdString();
        if (c.existing) {
            EXPECT_EQ(ReadBytes(path), kOldContent);
            EXPECT_EQ(Entries(disk.Path()), QStringList{QStringLiteral("photo.jpg")});
        } else {
            EXPECT_TRUE(Entries(disk.Path()).isEmpty()) << Entries(disk.Path()).join(u' ').toStdString();
        }
    }

    // The space the failed attempt took is free again: a small picture still fits.
    TJPEGImage small;
    small.Assign(MakeBitmap(16, 16, [](int x, int y) { return std::uint32_t(x * 16) << 8 | std::uint32_t(y * 16); }));
    const QString smallPath = disk.Path() + QStringLiteral("/petite.jpg");
    EXPECT_FALSE(SaveError(small, smallPath).has_value());
    EXPECT_EQ(ReadBytes(smallPath), small.Data());
}

TEST(SaveFaults, WriteCutShortByTheFileSizeLimit)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(WriteBytes(path, kOldContent));
    TJPEGImage jpeg = NoisyJpeg();
    const QByteArray encoded = jpeg.Data(); // encoded before the limit applies
    std::optional<QString> error;
    {
        FileSizeLimit limit(16 * 1024);
        ASSERT_TRUE(limit.Ok());
        error = SaveError(jpeg, path);
    }
    ASSERT_TRUE(error.has_value()) << "a save cut short reported success";
    EXPECT_TRUE(*error == WriteError(path) || *error == CreateError(path)) << error->toStdString();
    EXPECT_EQ(ReadBytes(path), kOldContent);
    EXPECT_EQ(Entries(dir.path()), QStringList{QStringLiteral("photo.jpg")});
    // Nothing is lost on the program's side either: the same data saves once there is room.
    EXPECT_FALSE(SaveError(jpeg, path).has_value());
    EXPECT_EQ(ReadBytes(path), encoded);
}

TEST(SaveFaults, ReadOnlyFolderRefusesWithTheCreateError)
{
    ReadOnlyFolder folder(QStringLiteral("photo.jpg"), kOldContent);
    if (!folder.Ok())
        GTEST_SKIP() << "running as root with neither a mount nor the immutable flag allowed: "
                        "no folder here is read-only for this process";
    SCOPED_TRACE(folder.How().toStdString());
    TJPEGImage jpeg = NoisyJpeg(64, 48);
    for (const QString& name : {QStringLiteral("photo.jpg"), QStringLiteral("nouvelle.jpg")}) {
        SCOPED_TRACE(name.toStdString());
        const QString path = folder.Existing(name);
        const std::optional<QString> error = SaveError(jpeg, path);
        ASSERT_TRUE(error.has_value()) << "saved into a read-only folder";
        EXPECT_EQ(*error, CreateError(path));
    }
    EXPECT_EQ(ReadBytes(folder.Existing(QStringLiteral("photo.jpg"))), kOldContent);
    EXPECT_EQ(Entries(folder.Folder()), QStringList{QStringLiteral("photo.jpg")});
}

TEST(SaveFaults, ProtectedFileInAWritableFolderIsNotReplaced)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(WriteBytes(path, kOldContent));
    QString how;
    std::function<void()> restore;
    if (::geteuid() != 0) {
        ::chmod(QFile::encodeName(path).constData(), 0444);
        how = QStringLiteral("file mode 0444");
    } else if (SetImmutable(path, true)) {
        how = QStringLiteral("immutable file");
        restore = [&] { SetImmutable(path, false); };
    } else {
        GTEST_SKIP() << "running as root without the immutable flag: no file is protected from this process";
    }
    SCOPED_TRACE(how.toStdString());
    TJPEGImage jpeg = NoisyJpeg(64, 48);
    const std::optional<QString> error = SaveError(jpeg, path);
    if (restore)
        restore();
    ASSERT_TRUE(error.has_value()) << "a protected file was replaced";
    EXPECT_EQ(*error, CreateError(path));
    EXPECT_EQ(ReadBytes(path), kOldContent);
    EXPECT_EQ(Entries(dir.path()), QStringList{QStringLiteral("photo.jpg")});
}

TEST(SaveFaults, NamesThatCannotBeCreated)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString aFile = dir.filePath(QStringLiteral("fichier.txt"));
    ASSERT_TRUE(WriteBytes(aFile, kOldContent));
    const QString aFolder = dir.filePath(QStringLiteral("dossier.jpg"));
    ASSERT_TRUE(QDir().mkdir(aFolder));
    ASSERT_TRUE(WriteBytes(aFolder + QStringLiteral("/dedans.jpg"), kOldContent));
    const QString gone = dir.filePath(QStringLiteral("parti"));
    ASSERT_TRUE(QDir().mkdir(gone));
    ASSERT_TRUE(QDir().rmdir(gone));

    const struct {
        const char* what;
        QString path;
    } cases[] = {
        {"empty name", QString()},
        {"name longer than the file system allows", dir.filePath(QString(300, u'n') + QStringLiteral(".jpg"))},
        {"inside a file", aFile + QStringLiteral("/photo.jpg")},
        {"onto a folder", aFolder},
        {"in a folder that was removed", gone + QStringLiteral("/photo.jpg")},
        {"in a folder that never was", dir.filePath(QStringLiteral("a/b/c/photo.jpg"))},
    };
    TJPEGImage jpeg = NoisyJpeg(64, 48);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<QString> error = SaveError(jpeg, c.path);
        ASSERT_TRUE(error.has_value()) << "saving reported success";
        EXPECT_EQ(*error, CreateError(c.path));
    }
    EXPECT_EQ(ReadBytes(aFile), kOldContent);
    EXPECT_EQ(ReadBytes(aFolder + QStringLiteral("/dedans.jpg")), kOldContent);
    EXPECT_EQ(Entries(dir.path()), (QStringList{QStringLiteral("dossier.jpg"), QStringLiteral("fichier.txt")}));
    EXPECT_EQ(Entries(aFolder), QStringList{QStringLiteral("dedans.jpg")});
}

// The main window's save command, where the folder of the opened picture vanishes between
// opening it and saving: the general error report shows the French text, the right slot
// already shows the new JPEG, and the window goes on.
TEST(SaveFaults, SaveCommandIntoAVanishedFolderReportsAndGoesOn)
{
    TestFileAnswers files;
    TestErrorReports errors;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("photos"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString opened = folder + QStringLiteral("/plage.bmp");
    ASSERT_TRUE(MakeBitmap(40, 30, [](int x, int y) { return std::uint32_t(x * 6) << 16 | std::uint32_t(y * 8); })
                    .AsQImage()
                    .save(opened, "BMP"));

    TStartupWindows windows(PersonAnswersMessages(), files);
    TPrincipalForm& form = windows.principal;
    QStringList reports;
    errors.report = [&](const QString& title, const QString& text) {
        EXPECT_EQ(title, ApplicationTitle());
        reports << text;
    };
    files.answer = [&](QFileDialog&) { return opened; };
    form.Image8Click();
    ASSERT_FALSE(form.Image1->PictureAdjusted().Empty());
    auto save = [&] {
        RunReported(
            [&] {
                form.Image23Click();
                return true;
            },
            errors);
    };

    // The folder goes away; the save dialog still proposes it and the user confirms.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    const QString target = folder + QStringLiteral("/plage.jpg");
    files.answer = [&](QFileDialog&) { return target; };
    save();
    EXPECT_EQ(reports, QStringList{CreateError(target) + QLatin1Char('.')});
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_FALSE(form.Image2->Picture().Empty()) << "the right slot shows the JPEG made for the save";
    EXPECT_FALSE(form.Image1->PictureAdjusted().Empty());

    // The window goes on: the same picture saves into a folder that exists.
    reports.clear();
    const QString elsewhere = dir.filePath(QStringLiteral("plage.jpg"));
    files.answer = [&](QFileDialog&) { return elsewhere; };
    save();
    EXPECT_TRUE(reports.isEmpty()) << reports.join(u'|').toStdString();
    EXPECT_TRUE(QFileInfo(elsewhere).size() > 0);

}

// The opened file is replaced by the save of its own name; when it was deleted in between,
// the save simply creates it again.
TEST(SaveFaults, SaveCommandAfterTheOpenedFileWasRemoved)
{
    TestFileAnswers files;
    TestErrorReports errors;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString opened = dir.filePath(QStringLiteral("vue.jpg"));
    TJPEGImage original = NoisyJpeg(48, 32);
    original.SaveToFile(opened);

    TStartupWindows windows(PersonAnswersMessages(), files);
    TPrincipalForm& form = windows.principal;
    QStringList reports;
    errors.report = [&](const QString&, const QString& text) { reports << text; };
    files.answer = [&](QFileDialog&) { return opened; };
    form.Image8Click();
    ASSERT_EQ(form.Image1->PictureAdjusted().Width(), 48);
    ASSERT_TRUE(QFile::remove(opened));

    QString proposed;
    files.answer = [&](QFileDialog& dialog) {
        proposed = dialog.selectedFiles().value(0);
        return opened;
    };
    RunReported(
        [&] {
            form.Image23Click();
            return true;
        },
        errors);
    EXPECT_TRUE(reports.isEmpty()) << reports.join(u'|').toStdString();
    EXPECT_EQ(QFileInfo(proposed).fileName(), QStringLiteral("vue.jpg"));
    ASSERT_TRUE(QFileInfo::exists(opened));
    TPicture reread;
    reread.LoadFromFile(opened);
    EXPECT_EQ(reread.Width(), 48);
    EXPECT_EQ(reread.Height(), 32);
    EXPECT_EQ(Entries(dir.path()), QStringList{QStringLiteral("vue.jpg")});

}
