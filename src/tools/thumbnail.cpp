// corvandel-thumbnail -s SIZE INPUT OUTPUT.png: the file managers' preview of a picture
// Corvandel reads. INPUT may be a file:// URI. On any failure it exits non-zero and leaves
// no output file.
#include "graphics/AtomicFile.h"
#include "graphics/Exceptions.h"
#include "graphics/Thumbnail.h"
#include "tools/QuietMessages.h"
#include <QBuffer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>
#include <cstdio>
#include <new>
#include <optional>

namespace {
[[noreturn]] void Fail(const QString& text, int code = 1)
{
    std::fprintf(stderr, "corvandel-thumbnail : %s\n", text.toLocal8Bit().constData());
    std::exit(code);
}

QString LocalPath(const QString& argument)
{
    if (!argument.contains(QLatin1String("://")) && !argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return argument;
    const QUrl url(argument);
    if (!url.isLocalFile())
        Fail(QStringLiteral("seuls les fichiers locaux sont lus : %1").arg(argument), 2);
    return url.toLocalFile();
}

const char kUsage[] = "usage : corvandel-thumbnail -s TAILLE ENTRÉE SORTIE.png\n"
                      "Écrit en PNG un aperçu de l'image ENTRÉE (chemin ou URI file://) dont le plus\n"
                      "grand côté mesure TAILLE pixels (une image plus petite garde sa taille).\n";
} // namespace

int main(int argc, char** argv)
{
    KeepOnlySeriousToolkitMessages();
    QStringList files;
    int size = 128;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == QLatin1String("-s") || a == QLatin1String("--size")) {
            bool ok = false;
            size = i + 1 < argc ? QString::fromLocal8Bit(argv[++i]).toInt(&ok) : 0;
            if (!ok || size < 1 || size > kMaxThumbnailSide)
                Fail(QStringLiteral("taille incorrecte (de 1 à %1)").arg(kMaxThumbnailSide), 2);
            continue;
        }
        files << a;
    }
    if (files.size() != 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const QString input = LocalPath(files[0]);
    // Metafiles lay their text out with the system's fonts, which only a GUI application has;
    // the offscreen platform needs no display. The other formats start faster without one.
    std::optional<QGuiApplication> gui;
    const QString ext = QFileInfo(input).suffix().toLower();
    if (ext == QLatin1String("emf") || ext == QLatin1String("wmf")) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        gui.emplace(argc, argv);
    }
    try {
        QImage preview = ThumbnailOfFile(input, size);
        preview.setText(QStringLiteral("Software"), QStringLiteral("Corvandel"));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!preview.save(&buffer, "PNG"))
            Fail(QStringLiteral("impossible d'écrire l'aperçu de %1").arg(input));
        WriteFileAtomically(LocalPath(files[1]), png);
    } catch (const ECorvandelError& e) {
        Fail(e.Text());
    } catch (const std::bad_alloc&) {
        Fail(QStringLiteral("mémoire insuffisante pour %1").arg(input));
    }
    return 0;
}
