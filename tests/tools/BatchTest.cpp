// The converter's batch mode over folder trees: the walk, output names, resuming, the
// report, and the same run spread by GNU parallel over ssh.
#include "graphics/Bitmap.h"
#include "support/TestSupport.h"
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <sched.h>
#include <set>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {
// A small picture of colours of its own, in the format its extension names.
void WritePicture(const QString& path, int seed, int w = 37, int h = 23)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    const TBitmap bmp = MakeBitmap(w, h, [seed](int x, int y) {
        return std::uint32_t(((x * 7 + seed * 40) & 0xFF) << 16 | ((y * 5 + seed * 3) & 0xFF) << 8
                             | ((x * y + seed * 13) & 0xFF));
    });
    ASSERT_TRUE(bmp.AsQImage().save(path)) << path.toStdString();
}

void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Every file below dir (hidden ones too), by its path relative to dir, with its bytes.
std::map<QString, QByteArray> Tree(const QString& dir)
{
    std::map<QString, QByteArray> files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files[QDir(dir).relativeFilePath(path)] = ReadFileBytes(path);
    }
    return files;
}

std::set<QString> Names(const std::map<QString, QByteArray>& tree)
{
    std::set<QString> names;
    for (const auto& [name, bytes] : tree)
        names.insert(name);
    return names;
}

// The report's lines, by source; fails the test on a line that is not a JSON object.
std::map<QString, QJsonObject> ReportLines(const QByteArray& text)
{
    std::map<QString, QJsonObject> lines;
    for (const QByteArray& line : text.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.constData();
        EXPECT_TRUE(doc.isObject()) << line.constData();
        const QString source = doc.object().value("source").toString();
        EXPECT_EQ(lines.count(source), 0u) << "two lines for " << source.toStdString();
        lines[source] = doc.object();
    }
    return lines;
}

std::map<QString, QString> Statuses(const std::map<QString, QJsonObject>& lines)
{
    std::map<QString, QString> out;
    for (const auto& [source, line] : lines)
        out[source] = line.value("status").toString();
    return out;
}

QString PathIn(const QString& dir, const QString& rel) { return QDir(dir).filePath(rel); }

// The JPEG the one-file form makes of a source, which every batch output must equal.
QByteArray SingleConversion(const QString& source, const QStringList& settings = {})
{
    QTemporaryDir dir;
    const QString out = dir.filePath("one.jpg");
    const ToolRun r = RunConvert(QStringList(settings) << source << out);
    EXPECT_EQ(r.code, 0) << r.err.constData();
    return ReadFileBytes(out);
}

// A tree with pictures in nested folders, names that collide, hidden entries, links in
// and out of the tree and a file that is no picture.
class BatchTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        src = dir.filePath("photos");
        WritePicture(PathIn(src, "a.bmp"), 1);
        WritePicture(PathIn(src, "a.png"), 2);
        WritePicture(PathIn(src, "A.jpg"), 3);
        WritePicture(PathIn(src, "b.png"), 4);
        WritePicture(PathIn(src, "sub/c.bmp"), 5);
        WritePicture(PathIn(src, "sub/deep/d.png"), 6);
        WritePicture(PathIn(src, ".cache/e.png"), 7);
        WritePicture(PathIn(src, "sub/.f.png"), 8);
        WriteBytes(PathIn(src, "sub/notes.txt"), "not a picture");
        WritePicture(dir.filePath("elsewhere/g.png"), 9);
        ASSERT_TRUE(QFile::link(dir.filePath("elsewhere"), PathIn(src, "sub/outside")));
        ASSERT_TRUE(QFile::link(dir.filePath("elsewhere/g.png"), PathIn(src, "sub/far.png")));
        ASSERT_TRUE(QFile::link(PathIn(src, "b.png"), PathIn(src, "sub/lnk.png")));
    }

    // Output name by source, for the walk without hidden entries.
    const std::map<QString, QString> expected = {
        {"a.bmp", "a.bmp.jpg"}, {"a.png", "a.png.jpg"},       {"A.jpg", "A.jpg.jpg"},
        {"b.png", "b.jpg"},     {"sub/c.bmp", "sub/c.jpg"},   {"sub/deep/d.png", "sub/deep/d.jpg"},
        {"sub/lnk.png", "sub/lnk.jpg"},
    };
    QTemporaryDir dir;
    QString src;
};
} // namespace

TEST_F(BatchTree, RecursionKeepsTheTreeAndCollidingNamesKeepTheirSourceExtension)
{
    const QString out = dir.filePath("out");
    const ToolRun r = RunConvert({"-r", "--brightness", "15", "-o", out, src});
    ASSERT_EQ(r.code, 0) << r.err.constData();
    const auto tree = Tree(out);
    std::set<QString> wanted;
    for (const auto& [source, output] : expected)
        wanted.insert(output);
    EXPECT_EQ(Names(tree), wanted);
    for (const auto& [source, output] : expected)
        EXPECT_EQ(tree.at(output), SingleConversion(PathIn(src, source), {"--brightness", "15"})) << output.toStdString();

    // --list names the same sources the walk took.
    const ToolRun list = RunConvert({"-r", "--list", src});
    ASSERT_EQ(list.code, 0);
    std::set<QString> listed, sources;
    for (const QByteArray& line : list.out.split('\n'))
        if (!line.isEmpty())
            listed.insert(QDir(src).relativeFilePath(QString::fromLocal8Bit(line)));
    for (const auto& [source, output] : expected)
        sources.insert(source);
    EXPECT_EQ(listed, sources);

    // Hidden folders and files are taken when asked.
    const QString all = dir.filePath("all");
    ASSERT_EQ(RunConvert({"-r", "--hidden", "-o", all, src}).code, 0);
    wanted.insert(".cache/e.jpg");
    wanted.insert("sub/.f.jpg");
    EXPECT_EQ(Names(Tree(all)), wanted);
}

// A file list cut in pieces and converted by separate runs with --base names every output
// as one run over the folder does, collisions included.
TEST_F(BatchTree, SplitFileListWithBaseGivesTheOutputsOfOneRun)
{
    const QString whole = dir.filePath("whole"), pieces = dir.filePath("pieces");
    ASSERT_EQ(RunConvert({"-r", "-o", whole, src}).code, 0);
    QStringList files;
    for (const auto& [source, output] : expected)
        files << PathIn(src, source);
    for (int i = 0; i < files.size(); ++i) // one file a run: no run sees another's files
        ASSERT_EQ(RunConvert({"--base", src, "-o", pieces, files[i]}).code, 0) << files[i].toStdString();
    EXPECT_EQ(Tree(pieces), Tree(whole));
}

TEST_F(BatchTree, OutputFolderInsideTheTreeIsNotWalked)
{
    const QString out = PathIn(src, "converted");
    ASSERT_EQ(RunConvert({"-r", "-o", out, src}).code, 0);
    const auto first = Tree(out);
    EXPECT_EQ(first.size(), expected.size());
    const ToolRun again = RunConvert({"-r", "-o", out, "--report", "-", src});
    ASSERT_EQ(again.code, 0) << again.err.constData();
    const auto lines = ReportLines(again.out);
    EXPECT_EQ(lines.size(), expected.size());
    for (const auto& [source, line] : lines) {
        EXPECT_FALSE(source.contains("converted")) << source.toStdString();
        EXPECT_EQ(line.value("status").toString(), "skipped");
    }
    EXPECT_EQ(Tree(out), first);
}

TEST(Batch, ReportSaysWhatWasDoneAndABadFileFailsAlone)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("in"), out = dir.filePath("out"), report = dir.filePath("report.jsonl");
    const struct {
        const char* name;
        int w, h;
    } pictures[] = {{"one.bmp", 31, 17}, {"two/two.png", 64, 9}, {"two/three.jpg", 5, 40}};
    for (std::size_t i = 0; i < std::size(pictures); ++i)
        WritePicture(PathIn(src, pictures[i].name), int(i), pictures[i].w, pictures[i].h);
    WriteBytes(PathIn(src, "two/bad.png"), "\x89PNG\r\n\x1a\n not really");

    const ToolRun first = RunConvert({"-r", "-o", out, "--report", report, src});
    EXPECT_EQ(first.code, 1);
    EXPECT_TRUE(QString::fromLocal8Bit(first.err).contains("bad.png")) << first.err.constData();
    auto lines = ReportLines(ReadFileBytes(report));
    ASSERT_EQ(lines.size(), std::size(pictures) + 1);
    for (const auto& p : pictures) {
        const QJsonObject line = lines.at(PathIn(src, p.name));
        EXPECT_EQ(line.value("status").toString(), "ok");
        const QString output = line.value("output").toString();
        EXPECT_EQ(QFileInfo(output).absoluteFilePath(),
                  QFileInfo(PathIn(out, QString(p.name).section('.', 0, 0) + ".jpg")).absoluteFilePath());
        EXPECT_EQ(line.value("width").toInt(), p.w);
        EXPECT_EQ(line.value("height").toInt(), p.h);
        EXPECT_EQ(line.value("bytes").toInteger(), QFileInfo(output).size());
        EXPECT_TRUE(line.value("error").isNull());
        EXPECT_GE(line.value("ms").toInteger(), 0);
        EXPECT_EQ(ReadFileBytes(output), SingleConversion(PathIn(src, p.name)));
    }
    const QJsonObject bad = lines.at(PathIn(src, "two/bad.png"));
    EXPECT_EQ(bad.value("status").toString(), "failed");
    EXPECT_TRUE(bad.value("error").toString().contains("bad.png")) << bad.value("error").toString().toStdString();
    EXPECT_TRUE(bad.value("bytes").isNull());
    EXPECT_FALSE(QFileInfo::exists(PathIn(out, "two/bad.jpg")));

    // Again: what is done is skipped, the bad file fails again; a source made newer is redone.
    const ToolRun second = RunConvert({"-r", "-o", out, "--report", report, src});
    EXPECT_EQ(second.code, 1);
    lines = ReportLines(ReadFileBytes(report));
    for (const auto& p : pictures) {
        EXPECT_EQ(lines.at(PathIn(src, p.name)).value("status").toString(), "skipped") << p.name;
        EXPECT_EQ(lines.at(PathIn(src, p.name)).value("width").toInt(), p.w);
    }
    EXPECT_EQ(lines.at(PathIn(src, "two/bad.png")).value("status").toString(), "failed");

    const QString touched = PathIn(src, "two/two.png");
    const timeval later[2] = {{time(nullptr) + 100, 0}, {time(nullptr) + 100, 0}};
    ASSERT_EQ(utimes(touched.toLocal8Bit().constData(), later), 0);
    const ToolRun third = RunConvert({"-r", "-o", out, "--report", "-", src});
    EXPECT_EQ(Statuses(ReportLines(third.out)),
              (std::map<QString, QString>{{PathIn(src, "one.bmp"), "skipped"},
                                          {touched, "ok"},
                                          {PathIn(src, "two/three.jpg"), "skipped"},
                                          {PathIn(src, "two/bad.png"), "failed"}}));
    // --overwrite makes every output again.
    const ToolRun fourth = RunConvert({"--overwrite", "-r", "-o", out, "--report", "-", src});
    for (const auto& p : pictures)
        EXPECT_EQ(Statuses(ReportLines(fourth.out)).at(PathIn(src, p.name)), "ok");
}

// The converter killed in the middle of a run leaves only whole pictures, and running the
// same command again converts exactly what is missing.
TEST(Batch, KilledRunLeavesNoPartialOutputAndResumes)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("in"), out = dir.filePath("out"), ref = dir.filePath("ref");
    constexpr int kPictures = 40;
    for (int i = 0; i < kPictures; ++i)
        WritePicture(PathIn(src, QStringLiteral("f%1/p%2.png").arg(i % 4).arg(i)), i, 700, 500);
    ASSERT_EQ(RunConvert({"-r", "-o", ref, src}).code, 0);
    const auto reference = Tree(ref);
    ASSERT_EQ(reference.size(), std::size_t(kPictures));

    QProcess p;
    // Its own process group, to kill it with its children as a terminal or a job runner
    // does; one core, so the run lasts long enough to be cut.
    cpu_set_t allowed, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &one);
            break;
        }
    p.setChildProcessModifier([one] {
        setsid();
        sched_setaffinity(0, sizeof(one), &one);
    });
    p.start(ConvertTool(), {"-r", "-o", out, "--report", dir.filePath("cut.jsonl"), src});
    ASSERT_TRUE(p.waitForStarted());
    for (int i = 0; i < 20000 && Tree(out).size() < 3 && p.state() == QProcess::Running; ++i)
        QThread::usleep(500);
    ASSERT_EQ(kill(-pid_t(p.processId()), SIGKILL), 0);
    p.waitForFinished();
    QThread::msleep(100); // children of the group end with it

    const auto cut = Tree(out);
    ASSERT_GE(cut.size(), 3u);
    ASSERT_LT(cut.size(), std::size_t(kPictures)) << "the run ended before it could be cut";
    for (const auto& [name, bytes] : cut) {
        ASSERT_TRUE(reference.count(name)) << "unexpected file " << name.toStdString();
        EXPECT_EQ(bytes, reference.at(name)) << name.toStdString();
    }
    // Lines written before the kill are whole.
    ReportLines(ReadFileBytes(dir.filePath("cut.jsonl")));

    const ToolRun resumed = RunConvert({"-r", "-o", out, "--report", "-", src});
    ASSERT_EQ(resumed.code, 0) << resumed.err.constData();
    std::size_t ok = 0, skipped = 0;
    for (const auto& [source, line] : ReportLines(resumed.out)) {
        const QString status = line.value("status").toString();
        const QString name = QDir(out).relativeFilePath(line.value("output").toString());
        EXPECT_EQ(status, cut.count(name) ? "skipped" : "ok") << name.toStdString();
        ok += status == "ok";
        skipped += status == "skipped";
    }
    EXPECT_EQ(skipped, cut.size());
    EXPECT_EQ(ok, kPictures - cut.size());
    EXPECT_EQ(Tree(out), reference);
}

TEST(Batch, InputsThatCannotBeConvertedAreRefusedAndTheOthersDone)
{
    QTemporaryDir dir;
    WritePicture(dir.filePath("x/same.bmp"), 1);
    WritePicture(dir.filePath("y/same.bmp"), 2);
    const QString out = dir.filePath("out");
    const struct {
        QStringList args;
        int code;
        const char* mustContain;
    } cases[] = {
        // Two same-named files of different folders in a flat run: the first is kept.
        {{"-o", out, dir.filePath("x/same.bmp"), dir.filePath("y/same.bmp")}, 1, "est déjà celle de"},
        {{"-o", out, dir.filePath("x")}, 1, "est un dossier"},
        {{"-o", out, "--base", dir.filePath("x"), dir.filePath("y/same.bmp")}, 1, "dossier de base"},
        {{"-r", dir.filePath("x")}, 2, "-o DOSSIER"},
        {{"-o", out, "--report"}, 2, "fichier manquant"},
        {{"-o", out}, 2, "aucun fichier"},
    };
    for (const auto& c : cases) {
        const ToolRun r = RunConvert(c.args);
        EXPECT_EQ(r.code, c.code) << c.args.join(' ').toStdString();
        EXPECT_TRUE(QString::fromLocal8Bit(r.err).contains(QString::fromUtf8(c.mustContain)))
            << c.args.join(' ').toStdString() << ": " << r.err.constData();
    }
    EXPECT_EQ(ReadFileBytes(PathIn(out, "same.jpg")), SingleConversion(dir.filePath("x/same.bmp")));
}

namespace {
QString Which(const char* name)
{
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? QStandardPaths::findExecutable(name, {"/usr/sbin", "/sbin"}) : found;
}

int FreeLoopbackPort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0
        && getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

struct Ran {
    int code;
    QByteArray out, err;
};
Ran RunProgram(const QString& program, const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
        int ms = 120000)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(ms))
        p.kill();
    p.waitForFinished();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(), p.readAllStandardError()};
}

// An sshd of the test's own on a loopback port, with its own host key, letting in only a
// throwaway client key. Leaves the system's ssh configuration alone.
class LoopbackSsh {
public:
    // Empty when it runs, else why it could not start.
    QString Start(const QString& dir)
    {
        const QString sshd = Which("sshd"), keygen = Which("ssh-keygen");
        ssh_ = Which("ssh");
        if (sshd.isEmpty() || keygen.isEmpty() || ssh_.isEmpty())
            return "openssh-server and openssh-client are not installed";
        for (const char* key : {"host_key", "client_key"})
            if (RunProgram(keygen, {"-q", "-t", "ed25519", "-N", "", "-f", QDir(dir).filePath(key)}).code != 0)
                return "ssh-keygen failed";
        const int port = FreeLoopbackPort();
        if (!port)
            return "no free loopback port";
        auto file = [&](const char* f) { return QDir(dir).filePath(f); };
        WriteBytes(file("authorized_keys"), ReadFileBytes(file("client_key.pub")));
        WriteBytes(file("known_hosts"), "corvandel-loopback " + ReadFileBytes(file("host_key.pub")));
        WriteBytes(file("sshd_config"), QStringLiteral("Port %1\nListenAddress 127.0.0.1\nHostKey %2\nPidFile %3\n"
                                                       "AuthorizedKeysFile %4\nStrictModes no\nUsePAM no\n"
                                                       "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                                                       "PermitRootLogin prohibit-password\n")
                                            .arg(port)
                                            .arg(file("host_key"), file("sshd.pid"), file("authorized_keys"))
                                            .toLocal8Bit());
        config_ = file("ssh_config");
        WriteBytes(config_, QStringLiteral("Host corvandel-loopback corvandel-loopback-2\n  HostName 127.0.0.1\n  Port %1\n"
                                           "  IdentityFile %2\n  IdentitiesOnly yes\n  UserKnownHostsFile %3\n"
                                           "  GlobalKnownHostsFile /dev/null\n  HostKeyAlias corvandel-loopback\n"
                                           "  StrictHostKeyChecking yes\n  BatchMode yes\n  LogLevel ERROR\n")
                                .arg(port)
                                .arg(file("client_key"), file("known_hosts"))
                                .toLocal8Bit());
        QFile::setPermissions(file("client_key"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QStringList sshdArgs = {"-D", "-e", "-f", file("sshd_config")};
        sshd_.setProcessChannelMode(QProcess::MergedChannels);
        if (geteuid() == 0 && !QFileInfo::exists("/run/sshd")) {
            // Run as root, sshd wants its empty privilege-separation folder, which only the
            // system's service makes: give it one in a mount namespace of its own.
            const QString unshare = Which("unshare");
            if (unshare.isEmpty())
                return "sshd needs /run/sshd and unshare is missing";
            sshd_.start(unshare, QStringList{"--mount", "sh", "-c",
                                  "mount -t tmpfs -o mode=755 corvandel-ssh /run && mkdir -m 755 /run/sshd && exec \"$0\" \"$@\"",
                                  sshd} + sshdArgs);
        } else {
            sshd_.start(sshd, sshdArgs);
        }
        if (!sshd_.waitForStarted())
            return "sshd could not be started";
        for (int i = 0; i < 100; ++i) {
            if (RunProgram(ssh_, {"-F", config_, "corvandel-loopback", "true"}, QProcessEnvironment::systemEnvironment(), 10000).code == 0)
                return {};
            if (sshd_.state() != QProcess::Running)
                return "sshd stopped: " + QString::fromLocal8Bit(sshd_.readAll()).trimmed();
            QThread::msleep(50);
        }
        return "sshd does not answer on 127.0.0.1: " + QString::fromLocal8Bit(sshd_.readAll()).trimmed();
    }
    ~LoopbackSsh()
    {
        if (sshd_.state() != QProcess::NotRunning) {
            sshd_.terminate();
            if (!sshd_.waitForFinished(5000))
                sshd_.kill();
            sshd_.waitForFinished();
        }
    }
    QString SshCommand() const { return ssh_ + " -F " + config_; }
    // How many logins sshd has let in so far (its log goes to its standard error).
    int Logins()
    {
        while (sshd_.waitForReadyRead(300))
            log_ += sshd_.readAll();
        return int(log_.count("Accepted publickey"));
    }

private:
    QProcess sshd_;
    QString ssh_, config_;
    QByteArray log_;
};

// Report lines by output path relative to the output folder, without the times.
std::map<QString, QJsonObject> Comparable(const std::map<QString, QJsonObject>& lines, const QString& out)
{
    std::map<QString, QJsonObject> result;
    for (auto [source, line] : lines) {
        line.remove("ms");
        line["output"] = QDir(out).relativeFilePath(line.value("output").toString());
        result[source] = line;
    }
    return result;
}
} // namespace

// The README's GNU parallel form, through ssh to this machine and locally at once: the
// outputs and the merged report are those of one run on one machine.
TEST(BatchAcrossMachines, GnuParallelOverSshEqualsOneMachine)
{
    const QString parallel = Which("parallel");
    if (parallel.isEmpty())
        GTEST_SKIP() << "GNU parallel is not installed";
    QTemporaryDir dir;
    LoopbackSsh ssh;
    const QString why = ssh.Start(dir.path());
    if (!why.isEmpty())
        GTEST_SKIP() << "no ssh to 127.0.0.1: " << why.toStdString();

    const QString src = dir.filePath("archive");
    int seed = 0;
    for (const char* name : {"a.bmp", "a.png", "b.jpg", "r1/c.png", "r1/c.bmp", "r1/r2/d.bmp", "r3/e.png",
                             "r3/f.png", "r3/g.bmp", "r3/h.png", "r4/i.jpg"}) {
        ++seed;
        WritePicture(PathIn(src, name), seed, 20 + 7 * seed, 50 - 3 * seed);
    }
    WriteBytes(PathIn(src, "r3/broken.bmp"), "BM nothing");
    const QStringList settings = {"--contrast", "25", "--quality", "70"};

    const QString one = dir.filePath("one");
    const ToolRun single = RunConvert(QStringList(settings) << "-r" << "-o" << one << "--report" << "-" << src);
    EXPECT_EQ(single.code, 1);

    const ToolRun list = RunConvert({"-r", "--list", src});
    ASSERT_EQ(list.code, 0);
    WriteBytes(dir.filePath("list"), list.out);
    // Two "hosts", both this machine through ssh, each converting its share of the list.
    WriteBytes(dir.filePath("hosts"), "2/corvandel-loopback\n1/corvandel-loopback-2\n");
    const QString shared = dir.filePath("shared");
    const int loginsBefore = ssh.Logins();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", dir.path()); // GNU parallel keeps its own files there
    QStringList runner = {"--will-cite", "--ssh", ssh.SshCommand(), "--sshloginfile", dir.filePath("hosts"), "-n", "2"};
    // A sanitizer build's settings go along to the remote jobs, as they reach local ones.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
        if (env.contains(name))
            runner << "--env" << name;
    const Ran spread = RunProgram(parallel, runner + QStringList{ConvertTool()}
                                         + settings
                                         + QStringList{"--base", src, "-o", shared, "--report", "-", "::::",
                                                       dir.filePath("list")},
                           env);
    EXPECT_EQ(spread.code, 1) << "one job holds the broken file: " << spread.err.constData();
    EXPECT_TRUE(QString::fromLocal8Bit(spread.err).contains("broken.bmp")) << spread.err.constData();
    EXPECT_GT(ssh.Logins(), loginsBefore) << "no job went through ssh";

    const auto expected = Tree(one);
    EXPECT_EQ(expected.size(), 11u);
    EXPECT_EQ(Tree(shared), expected);
    const auto merged = ReportLines(spread.out);
    EXPECT_EQ(merged.size(), 12u);
    EXPECT_EQ(Comparable(merged, shared), Comparable(ReportLines(single.out), one));
}
