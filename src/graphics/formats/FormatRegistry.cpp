#include "graphics/formats/FormatRegistry.h"
#include "graphics/Exceptions.h"
#include <QFile>
#include <QFileInfo>

namespace {
// Files are read whole; nothing the program reads is legitimately beyond this.
constexpr qint64 kMaxFileBytes = qint64(2) * 1024 * 1024 * 1024;
} // namespace

const PictureFormat* FindPictureFormat(const QString& extension)
{
    QString ext = extension.toLower();
    if (ext.startsWith(QLatin1Char('.')))
        ext.remove(0, 1);
    for (const auto& f : PictureFormats())
        if (ext == QLatin1String(f.extension))
            return &f;
    return nullptr;
}

std::unique_ptr<TGraphic> ReadGraphicData(const QString& extension, const QByteArray& data)
{
    const PictureFormat* format = FindPictureFormat(extension);
    if (!format)
        throw EInvalidGraphic(QStringLiteral("Format d'image inconnu (extension « %1 »)").arg(extension));
    auto graphic = format->read(data);
    if (!graphic || graphic->Empty())
        throw EInvalidGraphic(QStringLiteral("Image incorrecte ou vide"));
    return graphic;
}

std::unique_ptr<QFile> OpenPictureFile(const QString& fileName)
{
    const QFileInfo info(fileName);
    if (!FindPictureFormat(info.suffix()))
        throw EInvalidGraphic(QStringLiteral("Le fichier %1 n'est pas dans un format d'image connu").arg(info.fileName()));
    auto file = std::make_unique<QFile>(fileName);
    if (!file->open(QIODevice::ReadOnly))
        throw ECorvandelError(QStringLiteral("Impossible d'ouvrir le fichier %1").arg(fileName));
    if (file->size() > kMaxFileBytes)
        throw EInvalidGraphic(QStringLiteral("Le fichier %1 est trop volumineux").arg(info.fileName()));
    return file;
}

QByteArray ReadPictureFileBytes(const QString& fileName)
{
    const std::unique_ptr<QFile> file = OpenPictureFile(fileName);
    QByteArray data = file->readAll();
    if (file->error() != QFileDevice::NoError)
        throw ECorvandelError(QStringLiteral("Impossible de lire le fichier %1").arg(fileName));
    return data;
}

EInvalidGraphic NamedInvalidGraphic(const QString& fileName, const EInvalidGraphic& error)
{
    return EInvalidGraphic(QStringLiteral("%1 : %2").arg(QFileInfo(fileName).fileName(), error.Text()));
}

std::unique_ptr<TGraphic> ReadGraphicFile(const QString& fileName)
{
    const QByteArray data = ReadPictureFileBytes(fileName);
    try {
        return ReadGraphicData(QFileInfo(fileName).suffix(), data);
    } catch (const EInvalidGraphic& e) {
        throw NamedInvalidGraphic(fileName, e);
    }
}
