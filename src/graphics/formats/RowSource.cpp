#include "graphics/formats/RowSource.h"
#include "graphics/Exceptions.h"
#include "graphics/formats/FormatRegistry.h"
#include <QFile>
#include <QFileInfo>
#include <cstring>

void TBitmapRowSource::ReadRows(TBitmap& band, int count)
{
    const std::size_t bytes = std::size_t(bitmap_.Width()) * 3;
    for (int i = 0; i < count; ++i, ++next_)
        std::memcpy(band.ScanLine(i), bitmap_.ScanLine(next_), bytes);
}

std::unique_ptr<TRowSource> OpenRowSource(const QString& fileName)
{
    static const struct {
        const char* extension;
        std::unique_ptr<TRowSource> (*open)(std::unique_ptr<QFile>);
    } kOpeners[] = {{"jpg", OpenJpegRows}, {"png", OpenPngRows}, {"tif", OpenTiffRows}};
    const QString ext = QFileInfo(fileName).suffix().toLower();
    for (const auto& o : kOpeners)
        if (ext == QLatin1String(o.extension)) {
            std::unique_ptr<QFile> file = OpenPictureFile(fileName);
            try {
                return o.open(std::move(file));
            } catch (const EInvalidGraphic& e) {
                throw NamedInvalidGraphic(fileName, e);
            }
        }
    return nullptr;
}
