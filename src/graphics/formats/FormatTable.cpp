#include "graphics/formats/FormatTable.h"
#include "graphics/formats/Readers.h"
#include <QStringList>
#include <cstring>
#include <iterator>

namespace {
constexpr const char* kHeif = "Images HEIF";
constexpr const char* kAvif = "Images AVIF";
constexpr const char* kRaw = "Images brutes d'appareil photo";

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
    // Today's formats follow the older ones. Rows in a run with the same filter name
    // share one entry of the open dialog.
    {"heic", kHeif, "Image HEIF", ReadHeif, "image/heif"},
    {"heif", kHeif, "Image HEIF", ReadHeif, "image/heif"},
    {"hif", kHeif, "Image HEIF", ReadHeif, "image/heif"},
    {"avif", kAvif, "Image AVIF", ReadAvif, "image/avif"},
    {"avifs", kAvif, "Image AVIF", ReadAvif, "image/avif"},
    {"webp", "Images WebP", "Image WebP", ReadWebp, "image/webp"},
    {"jxl", "Images JPEG XL", "Image JPEG XL", ReadJxl, "image/jxl"},
    {"dng", kRaw, "Image brute Adobe (DNG)", ReadRaw, "image/x-adobe-dng"},
    {"cr2", kRaw, "Image brute Canon (CR2)", ReadRaw, "image/x-canon-cr2"},
    {"cr3", kRaw, "Image brute Canon (CR3)", ReadRaw, "image/x-canon-cr3"},
    {"crw", kRaw, "Image brute Canon (CRW)", ReadRaw, "image/x-canon-crw"},
    {"nef", kRaw, "Image brute Nikon (NEF)", ReadRaw, "image/x-nikon-nef"},
    {"nrw", kRaw, "Image brute Nikon (NRW)", ReadRaw, "image/x-nikon-nrw"},
    {"arw", kRaw, "Image brute Sony (ARW)", ReadRaw, "image/x-sony-arw"},
    {"srf", kRaw, "Image brute Sony (SRF)", ReadRaw, "image/x-sony-srf"},
    {"sr2", kRaw, "Image brute Sony (SR2)", ReadRaw, "image/x-sony-sr2"},
    {"raf", kRaw, "Image brute Fujifilm (RAF)", ReadRaw, "image/x-fuji-raf"},
    {"orf", kRaw, "Image brute Olympus (ORF)", ReadRaw, "image/x-olympus-orf"},
    {"rw2", kRaw, "Image brute Panasonic (RW2)", ReadRaw, "image/x-panasonic-rw2"},
    {"pef", kRaw, "Image brute Pentax (PEF)", ReadRaw, "image/x-pentax-pef"},
    {"srw", kRaw, "Image brute Samsung (SRW)", ReadRaw, "image/x-samsung-srw"},
    {"x3f", kRaw, "Image brute Sigma (X3F)", ReadRaw, "image/x-sigma-x3f"},
    {"mrw", kRaw, "Image brute Minolta (MRW)", ReadRaw, "image/x-minolta-mrw"},
    {"iiq", kRaw, "Image brute Phase One (IIQ)", ReadRaw, "image/x-phaseone-iiq"},
    {"3fr", kRaw, "Image brute Hasselblad (3FR)", ReadRaw, "image/x-hasselblad-3fr"},
    {"erf", kRaw, "Image brute Epson (ERF)", ReadRaw, "image/x-epson-erf"},
    {"kdc", kRaw, "Image brute Kodak (KDC)", ReadRaw, "image/x-kodak-kdc"},
    {"dcr", kRaw, "Image brute Kodak (DCR)", ReadRaw, "image/x-kodak-dcr"},
    {"mos", kRaw, "Image brute Leaf (MOS)", ReadRaw, "image/x-leaf-mos"},
    {"gpr", kRaw, "Image brute GoPro (GPR)", ReadRaw, "image/x-gopro-gpr"},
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
    // One entry per run of rows sharing a filter name: " name (*.A;*.B)|*.a;*.b".
    for (std::size_t i = 0; i < std::size(kFormats);) {
        std::size_t end = i + 1;
        while (end < std::size(kFormats) && std::strcmp(kFormats[end].filterName, kFormats[i].filterName) == 0)
            ++end;
        QStringList upper, lower;
        for (std::size_t k = i; k < end; ++k) {
            const QString ext = QLatin1String(kFormats[k].extension);
            upper << QStringLiteral("*.") + ext.toUpper();
            lower << QStringLiteral("*.") + ext;
        }
        filter += QStringLiteral("| %1 (%2)|%3").arg(QString::fromUtf8(kFormats[i].filterName), upper.join(QLatin1Char(';')),
                                                    lower.join(QLatin1Char(';')));
        i = end;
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
