#include "app/CommandLine.h"
#include "app/Principal.h"
#include "graphics/Exceptions.h"
#include <QFileInfo>
#include <QUrl>

QString CommandLinePicture(const QStringList& arguments)
{
    bool optionsEnded = false;
    for (const QString& argument : arguments) {
        if (!optionsEnded && argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (argument.isEmpty() || (!optionsEnded && argument.startsWith(QLatin1Char('-'))))
            continue;
        QString path = argument;
        // A URI has a scheme of more than one letter (a single letter would be a drive);
        // only local files can be opened.
        const QUrl url(argument, QUrl::StrictMode);
        if (url.isValid() && url.scheme().size() > 1
            && (argument.contains(QLatin1String("://")) || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0)) {
            if (!url.isLocalFile())
                continue;
            path = url.toLocalFile();
        }
        return QFileInfo(path).absoluteFilePath();
    }
    return QString();
}

void OpenCommandLinePicture(TPrincipalForm& form, const QString& fileName, TErrorReporter& reporter)
{
    RunReported(
        [&] {
            // The dialog never hands over a file that is not there; a command line can.
            if (!QFileInfo(fileName).isFile())
                throw ECorvandelError(QStringLiteral("Le fichier %1 est introuvable").arg(fileName));
            form.OpenPictureFile(fileName);
            return true;
        },
        reporter);
}
