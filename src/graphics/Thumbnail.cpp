#include "graphics/Thumbnail.h"
#include "graphics/Bitmap.h"
#include "graphics/Exceptions.h"
#include "graphics/formats/FormatRegistry.h"
#include "graphics/formats/Readers.h"
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {
// Only the part of a Photo CD file that holds its uncompressed images is read.
QByteArray PcdPrefix(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw ECorvandelError(QStringLiteral("Impossible d'ouvrir le fichier %1").arg(fileName));
    QByteArray data = file.read(kPcdUncompressedBytes);
    if (file.error() != QFileDevice::NoError)
        throw ECorvandelError(QStringLiteral("Impossible de lire le fichier %1").arg(fileName));
    return data;
}

std::unique_ptr<TGraphic> PreviewGraphic(const QString& fileName, int size)
{
    const QString ext = QFileInfo(fileName).suffix().toLower();
    const PictureFormat* format = FindPictureFormat(ext);
    if (!format || !format->readPreview)
        return ReadGraphicFile(fileName); // its error names the file and an unknown format
    try {
        const QByteArray data = ext == QLatin1String("pcd") ? PcdPrefix(fileName) : ReadPictureFileBytes(fileName);
        return format->readPreview(data, size);
    } catch (const EInvalidGraphic& e) {
        throw NamedInvalidGraphic(fileName, e);
    }
}
} // namespace

QSize ThumbnailSize(int w, int h, int size)
{
    const int longer = std::max(w, h);
    if (longer <= size)
        return QSize(w, h);
    const double scale = double(size) / longer;
    return QSize(std::clamp(int(std::lround(w * scale)), 1, size), std::clamp(int(std::lround(h * scale)), 1, size));
}

QImage ThumbnailOfFile(const QString& fileName, int size)
{
    if (size < 1 || size > kMaxThumbnailSide)
        throw ECorvandelError(QStringLiteral("Taille d'aperçu incorrecte : %1 (de 1 à %2)").arg(size).arg(kMaxThumbnailSide));
    const std::unique_ptr<TGraphic> graphic = PreviewGraphic(fileName, size);
    if (!graphic || graphic->Empty())
        throw EInvalidGraphic(QStringLiteral("%1 : image incorrecte ou vide").arg(QFileInfo(fileName).fileName()));
    const QSize target = ThumbnailSize(graphic->Width(), graphic->Height(), size);
    if (graphic->IsMetafile()) {
        // Drawn at the preview's size: no full-size raster is ever made.
        QImage out(target, QImage::Format_RGB32);
        out.fill(Qt::white);
        QPainter painter(&out);
        painter.setRenderHint(QPainter::Antialiasing);
        graphic->StretchDraw(painter, QRect(QPoint(0, 0), target));
        return out;
    }
    const auto* bitmap = dynamic_cast<const TBitmap*>(graphic.get());
    TBitmap drawn;
    if (!bitmap) {
        drawn = TBitmap(graphic->Width(), graphic->Height());
        graphic->DrawOnto(drawn, 0, 0);
        bitmap = &drawn;
    }
    const QImage full = bitmap->AsQImage();
    if (full.size() == target)
        return full.convertToFormat(QImage::Format_RGB32);
    return full.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
}
