#include "graphics/formats/RowSource.h"
#include "graphics/Exceptions.h"
#include "graphics/formats/FormatRegistry.h"
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

TMappedFile::TMappedFile(std::unique_ptr<QFile> file) : file_(std::move(file))
{
    const qint64 size = file_->size();
    if (size == 0)
        return;
    if (uchar* p = file_->map(0, size)) {
        bytes_ = QByteArray::fromRawData(reinterpret_cast<const char*>(p), qsizetype(size));
        mapped_ = true;
        return;
    }
    // Where the file cannot be mapped it is read whole, as the readers otherwise take it.
    bytes_ = file_->readAll();
    if (file_->error() != QFileDevice::NoError)
        throw ECorvandelError(QStringLiteral("Impossible de lire le fichier %1").arg(file_->fileName()));
}

void TMappedFile::Release(std::size_t offset, std::size_t length) const
{
    static const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    const std::size_t size = std::size_t(bytes_.size());
    if (!mapped_ || offset >= size)
        return;
    const std::size_t end = std::min(size, offset + length) / page * page;
    const std::size_t begin = (offset + page - 1) / page * page;
    if (end > begin)
        madvise(const_cast<char*>(bytes_.constData()) + begin, end - begin, MADV_DONTNEED);
}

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
    } kOpeners[] = {{"jpg", OpenJpegRows}, {"png", OpenPngRows}, {"tif", OpenTiffRows}, {"bmp", OpenBmpRows}, {"psd", OpenPsdRows}};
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
