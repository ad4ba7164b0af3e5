#include "graphics/formats/RowSource.h"
#include "graphics/Exceptions.h"
#include "graphics/formats/FormatRegistry.h"
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {
// Mappings watched for a shortened file. A read past the file's new end raises SIGBUS; the
// handler puts a page of zeros where the lost page was, so the read goes on, and marks the
// mapping. Slots are plain atomics: the handler takes no lock.
struct Guard {
    std::atomic<std::uintptr_t> begin{0}, end{0};
    std::atomic<bool> hit{false};
    std::atomic<bool> taken{false};
};
constexpr int kGuards = 64;
Guard g_guards[kGuards];
std::uintptr_t g_page = 4096;
struct sigaction g_previous;

void OnBusError(int signal, siginfo_t* info, void* context)
{
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (Guard& g : g_guards) {
        if (address < g.begin.load(std::memory_order_acquire) || address >= g.end.load(std::memory_order_acquire))
            continue;
        void* page = reinterpret_cast<void*>(address & ~(g_page - 1));
        if (mmap(page, g_page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
            g.hit.store(true, std::memory_order_release);
            return;
        }
    }
    // Not a watched mapping: what would have happened without us.
    if (g_previous.sa_flags & SA_SIGINFO) {
        g_previous.sa_sigaction(signal, info, context);
    } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(signal);
    } else {
        // The faulting read runs again and takes the default action.
        struct sigaction fallback = {};
        fallback.sa_handler = SIG_DFL;
        sigaction(SIGBUS, &fallback, nullptr);
    }
}

// A slot watching [begin, begin + size), or -1 when every slot is taken.
int Watch(const void* begin, std::size_t size)
{
    static const bool installed = [] {
        g_page = std::uintptr_t(sysconf(_SC_PAGESIZE));
        struct sigaction action = {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        return sigaction(SIGBUS, &action, &g_previous) == 0;
    }();
    if (!installed)
        return -1;
    for (int i = 0; i < kGuards; ++i) {
        bool free = false;
        if (g_guards[i].taken.compare_exchange_strong(free, true)) {
            const auto b = reinterpret_cast<std::uintptr_t>(begin);
            g_guards[i].hit.store(false);
            g_guards[i].begin.store(b, std::memory_order_release);
            g_guards[i].end.store((b + size + g_page - 1) & ~(g_page - 1), std::memory_order_release);
            return i;
        }
    }
    return -1;
}
} // namespace

TMappedFile::TMappedFile(std::unique_ptr<QFile> file) : file_(std::move(file))
{
    const qint64 size = file_->size();
    if (size == 0)
        return;
    if (uchar* p = file_->map(0, size)) {
        guard_ = Watch(p, std::size_t(size));
        if (guard_ >= 0) {
            bytes_ = QByteArray::fromRawData(reinterpret_cast<const char*>(p), qsizetype(size));
            mapped_ = true;
            return;
        }
        file_->unmap(p);
    }
    // Where the file cannot be mapped (or watched) it is read whole, as the readers otherwise
    // take it.
    bytes_ = file_->readAll();
    if (file_->error() != QFileDevice::NoError)
        throw ECorvandelError(QStringLiteral("Impossible de lire le fichier %1").arg(file_->fileName()));
}

TMappedFile::~TMappedFile()
{
    if (guard_ < 0)
        return;
    // Unmapped first, then no longer watched: a late fault still finds its slot.
    bytes_ = QByteArray();
    file_.reset();
    Guard& g = g_guards[guard_];
    g.end.store(0, std::memory_order_release);
    g.begin.store(0, std::memory_order_release);
    g.taken.store(false, std::memory_order_release);
}

bool TMappedFile::Intact() const
{
    return guard_ < 0 || !g_guards[guard_].hit.load(std::memory_order_acquire);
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
    } kOpeners[] = {{"jpg", OpenJpegRows}, {"png", OpenPngRows}, {"tif", OpenTiffRows}, {"bmp", OpenBmpRows}, {"psd", OpenPsdRows},
                     {"pcx", OpenPcxRows}, {"tga", OpenTgaRows}};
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
