#include "graphics/formats/FormatTable.h"
#include "graphics/formats/Readers.h"
#include <QStringList>

namespace {
const PictureFormat kFormats[] = {
    {"bmp", "Images Bitmaps", "Bitmaps", ReadBmp},
    {"emf", "Images Enhanced Metafiles", "Enhanced Metafiles", ReadEmf},
    {"gif", "Images Compuserve Graphical", "Compuserve Graphical", ReadGif},
    {"jpg", "Images File Interchange Format", "File Interchange Format", ReadJpeg},
    {"pcd", "Images Kodak Photo CD", "Kodak Photo CD", ReadPcd},
    {"pcx", "Images Paintbrush", "Paintbrush", ReadPcx},
    {"png", "Images Portable Network Graphic", "Portable Network Graphics", ReadPng},
    {"psd", "Images Adobe Photoshop", "Adobe Photoshop", ReadPsd},
    {"psp", "Images Paintshop", "Paintshop", ReadPsp},
    {"tga", "Images Truevision", "Truevision Targa", ReadTga},
    {"tif", "Images Tagged Image Files", "Tagged Image Files", ReadTiff},
    {"wmf", "Windows Metafiles", "Windows Metafiles", ReadWmf},
};
} // namespace

std::span<const PictureFormat> PictureFormats()
{
    return kFormats;
}

QString PictureOpenFilter()
{
    QStringList patterns;
    for (const PictureFormat& f : kFormats)
        patterns << QStringLiteral("*.%1").arg(QLatin1String(f.extension));
    QString filter = QStringLiteral(" Toutes les images (*.*)|") + patterns.join(QLatin1Char(';'));
    for (const PictureFormat& f : kFormats) {
        const QString ext = QLatin1String(f.extension);
        filter += QStringLiteral("| %1 (*.%2)|*.%3").arg(QString::fromUtf8(f.filterName), ext.toUpper(), ext);
    }
    return filter;
}

QString PictureFormatsHelp()
{
    QString text;
    for (const PictureFormat& f : kFormats)
        text += QStringLiteral("  %1  %2\n").arg(QLatin1String(f.extension), QString::fromUtf8(f.infoName));
    return text;
}

QString PictureExtensionsList()
{
    QStringList extensions;
    for (const PictureFormat& f : kFormats)
        extensions << QLatin1String(f.extension);
    return extensions.join(QStringLiteral(", "));
}
