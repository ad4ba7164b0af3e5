#include "graphics/formats/FormatTable.h"
#include "graphics/formats/Readers.h"
#include <QStringList>

namespace {
const PictureFormat kFormats[] = {
    {"bmp", "Images Bitmaps", "Bitmaps", ReadBmp, "image/bmp"},
    {"emf", "Images Enhanced Metafiles", "Enhanced Metafiles", ReadEmf, "image/emf", true},
    {"gif", "Images Compuserve Graphical", "Compuserve Graphical", ReadGif, "image/gif"},
    {"jpg", "Images File Interchange Format", "File Interchange Format", ReadJpeg, "image/jpeg", false, ReadJpegAtLeast},
    {"pcd", "Images Kodak Photo CD", "Kodak Photo CD", ReadPcd, "image/x-photo-cd", true, ReadPcdAtLeast},
    {"pcx", "Images Paintbrush", "Paintbrush", ReadPcx, "image/vnd.zbrush.pcx", true},
    {"png", "Images Portable Network Graphic", "Portable Network Graphics", ReadPng, "image/png"},
    {"psd", "Images Adobe Photoshop", "Adobe Photoshop", ReadPsd, "image/vnd.adobe.photoshop", true},
    {"psp", "Images Paintshop", "Paintshop", ReadPsp, "image/x-psp", true},
    {"tga", "Images Truevision", "Truevision Targa", ReadTga, "image/x-tga", true},
    {"tif", "Images Tagged Image Files", "Tagged Image Files", ReadTiff, "image/tiff"},
    {"wmf", "Windows Metafiles", "Windows Metafiles", ReadWmf, "image/wmf", true},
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
