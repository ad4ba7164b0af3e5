#include "tools/Batch.h"
#include "effects/Parallel.h"
#include "graphics/Exceptions.h"
#include "graphics/formats/FormatRegistry.h"
#include "graphics/formats/JpegDecoder.h"
#include "tools/ExitStatus.h"
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <cstdio>
#include <functional>
#include <unistd.h>
#include <vector>

void SetBatchOption(BatchOptions& o, BatchFlag flag, const QString& value)
{
    switch (flag) {
    case BatchFlag::OutDir: o.outDir = value; break;
    case BatchFlag::Recursive: o.recursive = true; break;
    case BatchFlag::Hidden: o.hidden = true; break;
    case BatchFlag::Overwrite: o.overwrite = true; break;
    case BatchFlag::Report: o.report = value; break;
    case BatchFlag::Base: o.base = value; break;
    case BatchFlag::List: o.list = true; break;
    }
}

namespace {

void PrintError(const QString& message)
{
    std::fprintf(stderr, "corvandel-convert : %s\n", message.toLocal8Bit().constData());
}

struct Job {
    QString source, output;
    QString error; // why it fails before any conversion, when it does
};

// Turns the inputs into jobs: walks the folders and names every output. Everything it
// decides depends only on the source's own path and folder, never on the other inputs,
// so a file list split over several runs names its outputs as one run over the tree does.
class Planner {
public:
    explicit Planner(const BatchOptions& o) : o_(o), outCanonical_(QFileInfo(o.outDir).canonicalFilePath())
    {
        if (!o.base.isEmpty())
            base_ = QFileInfo(o.base).absoluteFilePath();
    }

    std::vector<Job> Plan(const QStringList& inputs)
    {
        for (const QString& in : inputs) {
            const QFileInfo f(in);
            if (!f.isDir()) {
                Add(in, base_);
            } else if (!o_.recursive) {
                jobs_.push_back({in, {}, QStringLiteral("%1 est un dossier (-r pour le parcourir)").arg(in)});
            } else if (!base_.isEmpty() && !Under(f.absoluteFilePath(), base_)) {
                jobs_.push_back({in, {}, OutsideBase(in)});
            } else {
                // Without --base a folder's content goes straight below the output folder.
                Walk(in, f.canonicalFilePath(), base_.isEmpty() ? f.absoluteFilePath() : base_);
            }
        }
        return std::move(jobs_);
    }

private:
    static bool Under(const QString& path, const QString& folder)
    {
        const QString rel = QDir(folder).relativeFilePath(path);
        return rel != QLatin1String("..") && !rel.startsWith(QLatin1String("../")) && !QDir::isAbsolutePath(rel);
    }
    QString OutsideBase(const QString& in) const
    {
        return QStringLiteral("%1 n'est pas dans le dossier de base %2").arg(in, o_.base);
    }
    bool Visible(const QFileInfo& f) const { return o_.hidden || !f.fileName().startsWith(QLatin1Char('.')); }
    bool Takes(const QFileInfo& f) const { return Visible(f) && FindPictureFormat(f.suffix()); }

    void Walk(const QString& dir, const QString& rootCanonical, const QString& base)
    {
        const QFileInfoList entries =
            QDir(dir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
        for (const QFileInfo& e : entries) {
            if (!Visible(e))
                continue;
            if (e.isSymLink()) {
                // A link is followed only to a file inside the tree; never to a folder, so
                // the walk cannot loop or leave the tree.
                if (e.isFile() && !e.isDir() && e.canonicalFilePath().startsWith(rootCanonical + QLatin1Char('/'))
                    && Takes(e))
                    Add(e.filePath(), base);
            } else if (e.isDir()) {
                if (outCanonical_.isEmpty() || e.canonicalFilePath() != outCanonical_)
                    Walk(e.filePath(), rootCanonical, base);
            } else if (e.isFile() && Takes(e)) {
                Add(e.filePath(), base);
            }
        }
    }

    // Two pictures of one folder whose names differ only by extension keep the source's
    // extension in the output name (a.bmp.jpg, a.tif.jpg); the others just change it.
    bool Collides(const QFileInfo& source)
    {
        const QString folder = source.absolutePath();
        auto it = colliding_.find(folder);
        if (it == colliding_.end()) {
            QHash<QString, int> count;
            for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
                if (Takes(f))
                    ++count[f.completeBaseName().toLower()];
            QSet<QString> stems;
            for (auto c = count.cbegin(); c != count.cend(); ++c)
                if (c.value() > 1)
                    stems.insert(c.key());
            it = colliding_.insert(folder, stems);
        }
        return it->contains(source.completeBaseName().toLower());
    }

    // base: the folder whose tree the output keeps, or empty for the source's own folder.
    void Add(const QString& source, const QString& base)
    {
        const QFileInfo s(source);
        if (seen_.contains(s.absoluteFilePath()))
            return;
        seen_.insert(s.absoluteFilePath());
        Job job{QDir::cleanPath(source), {}, {}};
        const QString folder = s.absolutePath();
        if (!base.isEmpty() && !Under(folder, base)) {
            job.error = OutsideBase(source);
            jobs_.push_back(job);
            return;
        }
        const QString rel = base.isEmpty() ? QString() : QDir(base).relativeFilePath(folder);
        const QString name = (Collides(s) ? s.fileName() : s.completeBaseName()) + QStringLiteral(".jpg");
        job.output = QDir::cleanPath(QDir(o_.outDir).filePath(rel.isEmpty() || rel == QLatin1String(".") ? name
                                                                                                     : rel + '/' + name));
        // Flat runs can still bring two same-named files from different folders: the
        // second is refused rather than written over the first.
        if (const auto it = outputs_.constFind(job.output); it != outputs_.cend())
            job.error = QStringLiteral("la sortie %1 est déjà celle de %2").arg(job.output, it.value());
        else
            outputs_.insert(job.output, job.source);
        jobs_.push_back(job);
    }

    const BatchOptions& o_;
    QString base_;
    const QString outCanonical_;
    std::vector<Job> jobs_;
    QSet<QString> seen_;
    QHash<QString, QString> outputs_;
    QHash<QString, QSet<QString>> colliding_;
};

struct Result {
    enum Status { Ok, Skipped, Failed } status;
    QString error;
    qint64 ms = 0;
};

// One JSON object a line, flushed as each input finishes, so a run cut short still says
// what it did.
class Report {
public:
    bool Open(const QString& name)
    {
        if (name.isEmpty())
            return true;
        file_ = std::make_unique<QFile>();
        if (name == QLatin1String("-"))
            return file_->open(stdout, QIODevice::WriteOnly);
        file_->setFileName(name);
        return file_->open(QIODevice::WriteOnly | QIODevice::Truncate);
    }

    void Write(const Job& job, const Result& r)
    {
        if (!file_)
            return;
        static const char* const statuses[] = {"ok", "skipped", "failed"};
        QJsonObject line{{"source", job.source},
                         {"output", job.output.isEmpty() ? QJsonValue() : QJsonValue(job.output)},
                         {"status", QLatin1String(statuses[r.status])},
                         {"error", r.status == Result::Failed ? QJsonValue(r.error) : QJsonValue()},
                         {"width", QJsonValue()},
                         {"height", QJsonValue()},
                         {"bytes", QJsonValue()},
                         {"ms", r.ms}};
        if (r.status != Result::Failed)
            AddOutputFacts(job.output, line);
        file_->write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
        file_->flush();
    }

private:
    // Size and dimensions as read back from the JPEG written (or found) there.
    static void AddOutputFacts(const QString& output, QJsonObject& line)
    {
        QFile f(output);
        if (!f.open(QIODevice::ReadOnly))
            return;
        const QByteArray data = f.readAll();
        line[QStringLiteral("bytes")] = qint64(data.size());
        try {
            const TJpegDecoder header(data);
            line[QStringLiteral("width")] = header.Width();
            line[QStringLiteral("height")] = header.Height();
        } catch (const EInvalidGraphic&) {
            // Not a JPEG we can read: the dimensions stay unknown.
        }
    }

    std::unique_ptr<QFile> file_;
};

bool UpToDate(const Job& job)
{
    const QFileInfo out(job.output), src(job.source);
    return out.isFile() && src.exists() && out.lastModified() > src.lastModified();
}

// The child's one-line message without the program's name in front.
QString ChildError(QProcess& p, const Job& job)
{
    QString why = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
    why = why.section(QLatin1Char('\n'), -1);
    const QString prefix = QStringLiteral("corvandel-convert : ");
    if (why.startsWith(prefix))
        why.remove(0, prefix.size());
    if (p.exitStatus() != QProcess::NormalExit || why.isEmpty())
        why = QStringLiteral("échec de la conversion de %1").arg(job.source);
    return why;
}
} // namespace

int RunBatch(const QString& self, const QStringList& childArgs, const QStringList& inputs, const BatchOptions& o)
{
    if (!o.list && !QFileInfo(o.outDir).isDir() && !QDir().mkpath(o.outDir)) {
        PrintError(QStringLiteral("impossible de créer le dossier %1").arg(o.outDir));
        return ExitStatus::Failed;
    }
    std::vector<Job> jobs = Planner(o).Plan(inputs);
    if (o.list) {
        int failed = 0;
        for (const Job& j : jobs) {
            if (!j.error.isEmpty()) {
                PrintError(j.error);
                ++failed;
            } else {
                std::printf("%s\n", j.source.toLocal8Bit().constData());
            }
        }
        return failed ? ExitStatus::Failed : ExitStatus::Ok;
    }
    Report report;
    if (!report.Open(o.report)) {
        PrintError(QStringLiteral("Impossible de créer le fichier %1").arg(o.report));
        return ExitStatus::Failed;
    }

    const bool tty = isatty(fileno(stderr));
    const int total = int(jobs.size());
    // Each child already spreads its larger pixel passes over the cores; one child a core
    // keeps them all busy on many small pictures.
    const int parallel = std::max(1, UsableCores());
    int next = 0, running = 0, done = 0, failed = 0, partial = 0;
    QStringList base = childArgs;
    if (o.overwrite)
        base << QStringLiteral("--overwrite");
    base << QStringLiteral("--");

    auto finish = [&](const Job& job, const Result& r) {
        ++done;
        if (r.status == Result::Failed) {
            ++failed;
            if (tty)
                std::fputs("\r\033[K", stderr);
            PrintError(r.error);
        }
        report.Write(job, r);
        if (tty)
            std::fprintf(stderr, "\r\033[K[%d/%d] %s", done, total, job.source.toLocal8Bit().constData());
    };
    std::function<void()> startMore = [&] {
        while (running < parallel && next < total) {
            const Job& job = jobs[std::size_t(next++)];
            const Job* current = &job;
            if (!job.error.isEmpty()) {
                finish(job, {Result::Failed, job.error});
                continue;
            }
            if (!o.overwrite && UpToDate(job)) {
                finish(job, {Result::Skipped, {}});
                continue;
            }
            const QString folder = QFileInfo(job.output).absolutePath();
            if (!QDir().mkpath(folder)) {
                finish(job, {Result::Failed, QStringLiteral("impossible de créer le dossier %1").arg(folder)});
                continue;
            }
            auto* p = new QProcess;
            QElapsedTimer clock;
            clock.start();
            ++running;
            auto ended = [&, p, current, clock](const Result& r) {
                --running;
                Result timed = r;
                timed.ms = clock.elapsed();
                finish(*current, timed);
                p->deleteLater();
                startMore();
                if (done == total)
                    QCoreApplication::quit();
            };
            QObject::connect(p, &QProcess::finished, [=, &partial](int code, QProcess::ExitStatus status) {
                if (status == QProcess::NormalExit && code == ExitStatus::Partial) {
                    // Written from a cut input: the child's warning is passed on.
                    ++partial;
                    if (tty)
                        std::fputs("\r\033[K", stderr);
                    std::fprintf(stderr, "%s\n", QString::fromLocal8Bit(p->readAllStandardError()).trimmed().toLocal8Bit().constData());
                }
                if (status == QProcess::NormalExit && (code == 0 || code == ExitStatus::Partial))
                    ended({Result::Ok, {}});
                else
                    ended({Result::Failed, ChildError(*p, *current)});
            });
            QObject::connect(p, &QProcess::errorOccurred, [=](QProcess::ProcessError e) {
                if (e == QProcess::FailedToStart)
                    ended({Result::Failed, QStringLiteral("impossible de lancer %1 pour %2").arg(self, current->source)});
            });
            p->setProcessChannelMode(QProcess::SeparateChannels);
            p->setStandardOutputFile(QProcess::nullDevice());
            p->start(self, QStringList(base) << job.source << job.output);
        }
    };
    startMore();
    if (done < total)
        QCoreApplication::exec();
    if (tty && total)
        std::fputs("\n", stderr);
    if (failed)
        PrintError(QStringLiteral("%1 fichier(s) sur %2 n'ont pas pu être convertis").arg(failed).arg(total));
    return failed ? ExitStatus::Failed : partial ? ExitStatus::Partial : ExitStatus::Ok;
}
