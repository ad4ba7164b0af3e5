#include "graphics/formats/FormatTable.h"
#include "support/TestSupport.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// The desktop files in packaging/ against the format table: every format the readers take
// is announced to the desktop, and every type the system's MIME database lacks is defined.
namespace {

QString Packaging(const char* name)
{
    return QStringLiteral(CORVANDEL_SOURCE_DIR "/packaging/") + QLatin1String(name);
}

QString Text(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return QString::fromUtf8(f.readAll());
}

// The value of a key in a desktop-entry style file.
QString KeyValue(const QString& text, const QString& key)
{
    const QRegularExpression line(QStringLiteral("^%1=(.*)$").arg(QRegularExpression::escape(key)),
                                  QRegularExpression::MultilineOption);
    return line.match(text).captured(1);
}

QSet<QString> ListValue(const QString& text, const QString& key)
{
    QSet<QString> out;
    for (const QString& v : KeyValue(text, key).split(QLatin1Char(';'), Qt::SkipEmptyParts))
        out.insert(v);
    return out;
}

// The first group of every match of a pattern.
QSet<QString> Captures(const QString& text, const QString& pattern)
{
    QSet<QString> out;
    const QRegularExpression re(pattern);
    for (auto it = re.globalMatch(text); it.hasNext();)
        out.insert(it.next().captured(1));
    return out;
}

QSet<QString> TableTypes(bool thumbnailedOnly)
{
    QSet<QString> out;
    for (const PictureFormat& f : PictureFormats()) {
        EXPECT_NE(f.mimeType, nullptr) << f.extension << " has no MIME type in the format table";
        if (f.mimeType && (!thumbnailedOnly || f.thumbnailed))
            out.insert(QLatin1String(f.mimeType));
    }
    return out;
}

QStringList Sorted(const QSet<QString>& set)
{
    QStringList list(set.begin(), set.end());
    list.sort();
    return list;
}

TEST(DesktopFiles, DesktopEntryOpensEveryFormatTheReadersTake)
{
    const QString entry = Text(Packaging("corvandel.desktop"));
    EXPECT_EQ(KeyValue(entry, QStringLiteral("Exec")), QStringLiteral("corvandel %f"));
    EXPECT_EQ(Sorted(ListValue(entry, QStringLiteral("MimeType"))), Sorted(TableTypes(false)));
}

TEST(DesktopFiles, MetainfoListsTheSameTypes)
{
    const QString metainfo = Text(Packaging("example.corvandel.Corvandel.metainfo.xml"));
    const QSet<QString> listed = Captures(metainfo, QStringLiteral("<mediatype>([^<]+)</mediatype>"));
    EXPECT_EQ(Sorted(listed), Sorted(TableTypes(false)));
    EXPECT_TRUE(metainfo.contains(QStringLiteral("<binary>corvandel-thumbnail</binary>")));
}

TEST(DesktopFiles, ThumbnailerCoversTheFormatsTheDesktopLeavesOut)
{
    const QString thumbnailer = Text(Packaging("corvandel.thumbnailer"));
    EXPECT_EQ(KeyValue(thumbnailer, QStringLiteral("Exec")), QStringLiteral("corvandel-thumbnail -s %s %u %o"));
    const QSet<QString> claimed = ListValue(thumbnailer, QStringLiteral("MimeType"));
    for (const QString& type : TableTypes(true))
        EXPECT_TRUE(claimed.contains(type)) << type.toStdString();
    // The old formats the file managers show no preview for.
    for (const char* ext : {"pcd", "psp", "wmf", "emf", "pcx", "tga", "psd"}) {
        bool found = false;
        for (const PictureFormat& f : PictureFormats())
            found |= QLatin1String(f.extension) == QLatin1String(ext) && f.thumbnailed;
        EXPECT_TRUE(found) << ext;
    }
}

// Every type is the system's or the package's, never both; the package's types are found by
// their extension once the database is built from it.
TEST(DesktopFiles, MimePackageDefinesExactlyTheMissingTypes)
{
    const QString package = Text(Packaging("corvandel-mime.xml"));
    const QSet<QString> defined = Captures(package, QStringLiteral("<mime-type type=\"([^\"]+)\""));
    EXPECT_FALSE(defined.isEmpty());
    const QString system = QStringLiteral("/usr/share/mime");
    if (!QFileInfo::exists(system + QStringLiteral("/packages/freedesktop.org.xml")))
        GTEST_SKIP() << "no shared MIME database on this machine";
    for (const QString& t : TableTypes(false)) {
        const bool known = QFileInfo::exists(system + QLatin1Char('/') + t + QStringLiteral(".xml"));
        EXPECT_NE(known, defined.contains(t)) << t.toStdString() << (known ? " is the system's and defined again" : " is nowhere");
    }
    const QString update = QStandardPaths::findExecutable(QStringLiteral("update-mime-database"));
    if (update.isEmpty())
        GTEST_SKIP() << "update-mime-database not found";
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("packages")));
    ASSERT_TRUE(QFile::copy(Packaging("corvandel-mime.xml"), dir.filePath(QStringLiteral("packages/corvandel.xml"))));
    QProcess p;
    p.start(update, {dir.path()});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QString globs = Text(dir.filePath(QStringLiteral("globs2")));
    for (const PictureFormat& f : PictureFormats())
        if (f.mimeType && defined.contains(QLatin1String(f.mimeType)))
            EXPECT_TRUE(globs.contains(QStringLiteral("%1:*.%2").arg(QLatin1String(f.mimeType), QLatin1String(f.extension))))
                << f.extension;
}

TEST(DesktopFiles, DesktopValidatorsAccept)
{
    struct Check {
        const char* tool;
        QStringList arguments;
    } checks[] = {
        {"desktop-file-validate", {Packaging("corvandel.desktop")}},
        {"appstreamcli", {QStringLiteral("validate"), QStringLiteral("--no-net"), Packaging("example.corvandel.Corvandel.metainfo.xml")}},
    };
    int ran = 0;
    for (const Check& c : checks) {
        const QString tool = QStandardPaths::findExecutable(QLatin1String(c.tool));
        if (tool.isEmpty())
            continue;
        ++ran;
        QProcess p;
        p.start(tool, c.arguments);
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << c.tool << ": " << p.readAll().toStdString() << p.readAllStandardError().toStdString();
    }
    if (ran == 0)
        GTEST_SKIP() << "desktop-file-validate and appstreamcli not found";
}

} // namespace
