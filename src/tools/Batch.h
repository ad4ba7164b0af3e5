#pragma once
#include <QString>
#include <QStringList>

// What batch mode is told besides the picture settings.
struct BatchOptions {
    QString outDir;      // -o: every output goes below it
    QString base;        // --base: outputs keep their source's path below it
    QString report;      // --report: JSON lines, "-" for standard output
    bool recursive = false; // -r: folders given are walked
    bool hidden = false;    // --hidden: hidden folders and files are walked too
    bool overwrite = false; // --overwrite: existing outputs are made again
    bool list = false;      // --list: print the inputs the walk takes, convert nothing
};

// The batch options, by the number an option table entry carries.
enum class BatchFlag { OutDir, Recursive, Hidden, Overwrite, Report, Base, List };
void SetBatchOption(BatchOptions& options, BatchFlag flag, const QString& value);

// Converts every input (files, and with recursive the pictures under folders) to a JPEG
// below outDir, one child converter (self with childArgs) per picture and as many at a
// time as there are cores. An output newer than its source is skipped unless overwrite.
// Returns the exit status: ExitStatus::Failed when any input failed. Needs a
// QCoreApplication.
int RunBatch(const QString& self, const QStringList& childArgs, const QStringList& inputs, const BatchOptions& options);
