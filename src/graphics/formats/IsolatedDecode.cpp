#include "graphics/formats/IsolatedDecode.h"
#include "graphics/Exceptions.h"
#include "graphics/Limits.h"
#include "graphics/formats/PixelRows.h"
#include <algorithm>
#include <atomic>
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
#include <sanitizer/common_interface_defs.h>
#endif
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
#define CORVANDEL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANDEL_ASAN 1
#endif
#endif

namespace {

struct Header {
    std::int32_t status; // 0 picture, 1 error text, 2 out of memory, 3 size known (more follows)
    std::int32_t width;
    std::int32_t height;
    std::int32_t textBytes;
    std::uint64_t pixels; // where the rows lie in the child's memory
    std::uint64_t stride; // rows of red, green, blue this many bytes apart; 0: the bitmap's rows
};

// Asked by the parent of a child whose memory it may not read.
constexpr char kSendThroughFile = 1;
constexpr std::int32_t kSizeKnown = 3;

bool WriteAll(int fd, const void* data, std::size_t size)
{
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

bool ReadAllAt(int fd, void* out, std::size_t size)
{
    auto* p = static_cast<char*>(out);
    off_t at = 0;
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        at += n;
        size -= std::size_t(n);
    }
    return true;
}

struct Descriptor {
    int fd;
    explicit Descriptor(int f) : fd(f) {}
    ~Descriptor() { ::close(fd); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

// Reading the header and the boxes of a file needs little.
constexpr std::int64_t kHeaderBytes = std::int64_t(512) << 20;

bool inChild = false;
int toParent = -1;     // in a child, its end of the socket
bool sizeSent = false; // in a child, whether the parent knows the bitmap's size
struct {
    const std::uint8_t* data = nullptr;
    std::size_t stride = 0;
    int width = 0, height = 0;
} rgbRows; // in a child, the rows handed over instead of a bitmap

// The private writable memory mapped now (heap, stacks), from /proc/self/statm.
std::int64_t MappedBytes()
{
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return 0;
    long long size = 0, resident = 0, shared = 0, text = 0, lib = 0, pages = 0;
    if (std::fscanf(f, "%lld %lld %lld %lld %lld %lld", &size, &resident, &shared, &text, &lib, &pages) != 6)
        pages = 0;
    std::fclose(f);
    return std::int64_t(pages) * std::int64_t(sysconf(_SC_PAGESIZE));
}

[[noreturn]] void RunChild(int fd, int pixelsFd, pid_t parent, const std::function<std::unique_ptr<TBitmap>()>& decode)
{
    // A child whose parent is gone (crashed, killed) would otherwise decode on, or hang in
    // a library, for ever: the parent's time limit went with it.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
        _exit(4);
    inChild = true;
    toParent = fd;
    // The heap's free memory came along with the fork still shared with the parent: the
    // decoder's blocks taken from it would have each page copied at its first write, which
    // costs more than a fresh page. Handed back, it comes again as fresh pages.
    malloc_trim(0);
    // Handlers that came along with the fork (a sanitizer's, the fuzzer's) would turn a
    // library's crash into their own report; here it is the child's end, which the parent
    // reports by its signal.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    __sanitizer_set_death_callback(nullptr);
#endif
    for (const int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL})
        std::signal(sig, SIG_DFL);
    // The libraries' own diagnostics are not the program's messages.
    const int devNull = ::open("/dev/null", O_WRONLY);
    if (devNull >= 0) {
        ::dup2(devNull, STDERR_FILENO);
        ::close(devNull);
    }
    LimitIsolatedMemory(kHeaderBytes);
    Header h{};
    QByteArray text;
    std::unique_ptr<TBitmap> bitmap;
    try {
        bitmap = decode();
        if (!bitmap && rgbRows.data) {
            h.width = rgbRows.width;
            h.height = rgbRows.height;
            h.stride = rgbRows.stride;
        } else if (!bitmap || bitmap->Empty()) {
            h.status = 1;
            text = QStringLiteral("image vide").toUtf8();
        } else {
            h.width = bitmap->Width();
            h.height = bitmap->Height();
        }
    } catch (const ECorvandelError& e) {
        h.status = 1;
        text = e.Text().toUtf8();
    } catch (const std::bad_alloc&) {
        h.status = 2;
    } catch (...) {
        h.status = 1;
        text = QStringLiteral("erreur inattendue du décodeur").toUtf8();
    }
    // The parent copies the rows as they lie in memory, padding included, straight out of
    // this process, which waits meanwhile and is then ended. Where the system does not let
    // it, it asks for them in the shared memory file instead; writing them there
    // beforehand would cost the memory file's pages, which come 4 KB at a time.
    h.textBytes = std::int32_t(text.size());
    const std::uint8_t* pixels = h.status != 0 ? nullptr : bitmap ? bitmap->Bits() : rgbRows.data;
    const std::size_t pixelBytes = h.status != 0 ? 0 : (bitmap ? std::size_t(bitmap->BytesPerLine()) : rgbRows.stride) * std::size_t(h.height);
    if (h.status == 0)
        h.pixels = std::uint64_t(reinterpret_cast<std::uintptr_t>(pixels));
    bool ok = WriteAll(fd, &h, sizeof h) && WriteAll(fd, text.constData(), std::size_t(text.size()));
    if (ok && h.status == 0) {
        char request = 0;
        ssize_t n;
        while ((n = ::read(fd, &request, 1)) < 0 && errno == EINTR) {
        }
        if (n == 1 && request == kSendThroughFile) {
            ok = WriteAll(pixelsFd, pixels, pixelBytes);
            const char done = ok ? 1 : 0;
            ok = WriteAll(fd, &done, 1) && ok;
        }
    }
    ::close(pixelsFd);
    ::close(fd);
    _exit(ok ? 0 : 3);
}


// The threads that reap ended children. They are joined before the next fork: a thread
// ending while the program forks can hold an allocator lock the child then waits on
// forever (seen under AddressSanitizer, whose allocator has no fork handlers here).
struct Reapers {
    std::mutex lock;
    std::vector<std::thread> threads;
};

Reapers& AllReapers()
{
    // Never destroyed: a joinable thread left at exit would end the program.
    static Reapers* reapers = new Reapers;
    return *reapers;
}

void JoinReapers()
{
    std::vector<std::thread> ending;
    {
        const std::lock_guard guard(AllReapers().lock);
        ending.swap(AllReapers().threads);
    }
    for (std::thread& t : ending)
        t.join();
}

class Child {
public:
    Child(pid_t pid, int fd, int seconds)
        : pid_(pid), fd_(fd), seconds_(seconds), deadline_(std::chrono::steady_clock::now() + std::chrono::seconds(seconds))
    {
    }
    ~Child()
    {
        ::close(fd_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The rows, size bytes at the child's address from, copied into out; false when the
    // system does not let this process read the child's memory. The system copies a few
    // GB/s on one thread: a large picture is copied in bands on several.
    bool CopyPixels(std::uint64_t from, std::uint8_t* out, std::size_t size) const
    {
        constexpr std::size_t kBand = std::size_t(8) << 20;
        const std::size_t bands = std::min<std::size_t>(4, (size + kBand - 1) / kBand);
        if (bands <= 1)
            return CopyBand(from, out, size);
        const std::size_t each = (size + bands - 1) / bands;
        std::vector<std::thread> workers;
        std::atomic<bool> ok = true;
        auto band = [&](std::size_t at) {
            if (!CopyBand(from + at, out + at, std::min(each, size - at)))
                ok = false;
        };
        for (std::size_t at = each; at < size; at += each) {
            try {
                workers.emplace_back(band, at);
            } catch (const std::system_error&) {
                band(at); // no thread to spare: on this one
            }
        }
        band(0);
        for (std::thread& t : workers)
            t.join();
        return ok;
    }

    // The child's rows of red, green, blue (stride bytes apart) into the bitmap, a few
    // rows at a time through a buffer that stays in the core's cache, reordered on the
    // way: one pass over the picture instead of a copy and a reordering. False when the
    // system does not let this process read the child's memory.
    bool CopyRgbRows(std::uint64_t from, std::size_t stride, TBitmap& bitmap) const
    {
        const int height = bitmap.Height();
        const std::size_t bytes = stride * std::size_t(height);
        constexpr std::size_t kBand = std::size_t(8) << 20;
        const int bands = int(std::min<std::size_t>(4, (bytes + kBand - 1) / kBand));
        const int each = (height + bands - 1) / bands;
        std::vector<std::thread> workers;
        std::atomic<bool> ok = true;
        auto band = [&](int first) {
            if (!CopyRgbBand(from, stride, bitmap, first, std::min(height, first + each)))
                ok = false;
        };
        for (int first = each; first < height; first += each) {
            try {
                workers.emplace_back(band, first);
            } catch (const std::system_error&) {
                band(first);
            }
        }
        band(0);
        for (std::thread& t : workers)
            t.join();
        return ok;
    }

private:
    bool CopyRgbBand(std::uint64_t from, std::size_t stride, TBitmap& bitmap, int first, int last) const
    {
        const RgbRunStore store(3, 8, false);
        constexpr std::size_t kChunk = std::size_t(256) << 10;
        const int rowsPerChunk = int(std::max<std::size_t>(1, kChunk / stride));
        std::vector<std::uint8_t> chunk(std::size_t(rowsPerChunk) * stride);
        for (int y = first; y < last; y += rowsPerChunk) {
            const int rows = std::min(rowsPerChunk, last - y);
            if (!CopyBand(from + std::uint64_t(y) * stride, chunk.data(), std::size_t(rows) * stride))
                return false;
            for (int r = 0; r < rows; ++r)
                store.Store(chunk.data() + std::size_t(r) * stride, bitmap.ScanLine(y + r), bitmap.Width());
        }
        return true;
    }

    bool CopyBand(std::uint64_t from, std::uint8_t* out, std::size_t size) const
    {
        while (size > 0) {
            iovec local{out, size};
            iovec remote{reinterpret_cast<void*>(std::uintptr_t(from)), size};
            const ssize_t n = ::process_vm_readv(pid_, &local, 1, &remote, 1, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            out += n;
            from += std::uint64_t(n);
            size -= std::size_t(n);
        }
        return true;
    }

public:
    // Asks the child for what it waits to be asked; false when it is gone.
    bool Ask(char request)
    {
        for (;;) {
            const ssize_t n = ::send(fd_, &request, 1, MSG_NOSIGNAL);
            if (n == 1)
                return true;
            if (n < 0 && errno == EINTR)
                continue;
            return false;
        }
    }

    // Once its picture is in, the child has nothing left to do and is ended; the system
    // takes a while to unmap its memory, so it is reaped on a thread of its own instead of
    // being waited for here.
    void Stop()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        const pid_t pid = std::exchange(pid_, -1);
        try {
            Reapers& reapers = AllReapers();
            std::thread reaper([pid] {
                int status = 0;
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            });
            const std::lock_guard guard(reapers.lock);
            reapers.threads.push_back(std::move(reaper));
        } catch (const std::system_error&) {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }

    // Reads exactly size bytes; false at the end of the stream or when time runs out.
    bool Read(void* out, std::size_t size)
    {
        auto* p = static_cast<char*>(out);
        while (size > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now()).count();
            if (left <= 0) {
                timedOut_ = true;
                return false;
            }
            pollfd pfd{fd_, POLLIN, 0};
            const int r = ::poll(&pfd, 1, int(std::min<long long>(left, 1000)));
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0)
                return false;
            if (r == 0)
                continue;
            const ssize_t n = ::read(fd_, p, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            p += n;
            size -= std::size_t(n);
        }
        return true;
    }

    // How the child ended, once the stream has run dry.
    QString Ending()
    {
        if (timedOut_)
            return QStringLiteral("le décodage a dépassé %1 secondes et a été arrêté").arg(seconds_);
        int status = 0;
        pid_t done;
        while ((done = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        if (done > 0 && WIFSIGNALED(status))
            return QStringLiteral("le décodeur s'est arrêté sur ce fichier endommagé (signal %1)").arg(WTERMSIG(status));
        return QStringLiteral("le décodeur s'est arrêté sans rendre d'image");
    }

private:
    pid_t pid_;
    int fd_;
    int seconds_;
    std::chrono::steady_clock::time_point deadline_;
    bool timedOut_ = false;
};

// The rows the child writes into the memory file when asked, where its memory cannot be
// read: bytes of them into out.
bool ReadThroughFile(Child& child, int pixels, std::uint8_t* out, std::size_t bytes)
{
    char done = 0;
    struct stat held{};
    return child.Ask(kSendThroughFile) && child.Read(&done, 1) && done == 1 && ::fstat(pixels, &held) == 0 &&
           std::size_t(held.st_size) == bytes && ReadAllAt(pixels, out, bytes);
}

[[noreturn, maybe_unused]] void Fail(const QString& formatName, const QString& detail)
{
    throw EInvalidGraphic(QStringLiteral("Image %1 incorrecte : %2").arg(formatName, detail));
}

} // namespace

void LimitIsolatedMemory(std::int64_t bytes)
{
#ifndef CORVANDEL_ASAN
    if (!inChild)
        return;
    // The data limit counts what is allocated (heap, anonymous maps, threads' stacks) but
    // not the address space malloc merely reserves for each thread, which an address-space
    // limit would charge many times over. Room is left for the libraries' worker threads.
    const std::int64_t threads = std::max(1u, std::thread::hardware_concurrency());
    const std::int64_t total = MappedBytes() + std::max<std::int64_t>(bytes, 0) + (std::int64_t(256) << 20) + threads * (std::int64_t(16) << 20);
    // Only the soft limit: it is raised again once the picture's size is known, and a
    // process without privileges could not raise a lowered hard limit.
    rlimit limit{};
    getrlimit(RLIMIT_DATA, &limit);
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? rlim_t(total) : std::min(rlim_t(total), limit.rlim_max);
    setrlimit(RLIMIT_DATA, &limit);
#else
    (void)bytes; // the sanitizer's shadow memory needs the whole address space
#endif
}

bool InIsolatedChild()
{
    return inChild;
}

bool ReturnIsolatedRgbRows(const std::uint8_t* rows, std::size_t stride, int width, int height)
{
    if (!inChild)
        return false;
    rgbRows.data = rows;
    rgbRows.stride = stride;
    rgbRows.width = width;
    rgbRows.height = height;
    return true;
}

void PrepareIsolatedBitmap(int width, int height, bool readyHere)
{
    if (!inChild)
        return;
    // The parent readies its own bitmap meanwhile.
    if (!sizeSent) {
        sizeSent = true;
        Header h{};
        h.status = kSizeKnown;
        h.width = width;
        h.height = height;
        (void)WriteAll(toParent, &h, sizeof h);
    }
    if (!readyHere)
        return;
    try {
        std::thread([width, height] { TBitmap::Prepare(width, height); }).detach();
    } catch (const std::system_error&) {
        // The bitmap then takes its pages as it is filled.
    }
}

std::unique_ptr<TBitmap> DecodeIsolated(const QString& formatName, const std::function<std::unique_ptr<TBitmap>()>& decode,
                                        int seconds)
{
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // Under the fuzzer's own 30 s timeout, so that a library hang ends as it does in use.
    seconds = std::min(seconds, 10);
#endif
    auto cannotStart = [] {
        return ECorvandelError(QStringLiteral("Impossible de lancer le décodage (%1)").arg(QString::fromLocal8Bit(std::strerror(errno))));
    };
    // The header and the error text come through a socket, the pixels straight out of
    // the child's memory or else through an anonymous memory file that both processes hold.
    const int pixels = ::memfd_create("corvandel-pixels", MFD_CLOEXEC);
    if (pixels < 0)
        throw cannotStart();
    const Descriptor pixelsHeld(pixels);
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw cannotStart();
    JoinReapers();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw cannotStart();
    }
    if (pid == 0) {
        ::close(fds[0]);
        RunChild(fds[1], pixels, parent, decode);
    }
    ::close(fds[1]);
    Child child(pid, fds[0], seconds);
    Header h{};
    bool prepared = false;
    do {
        if (!child.Read(&h, sizeof h))
            Fail(formatName, child.Ending());
        // Only once: a child's word is no reason to take memory again and again.
        if (h.status == kSizeKnown && !std::exchange(prepared, true))
            TBitmap::Prepare(h.width, h.height);
    } while (h.status == kSizeKnown);
    if (h.status == 2)
        Fail(formatName, QStringLiteral("mémoire insuffisante pour décoder cette image"));
    if (h.textBytes < 0 || h.textBytes > (1 << 20))
        Fail(formatName, child.Ending());
    QByteArray text(h.textBytes, Qt::Uninitialized);
    if (!child.Read(text.data(), std::size_t(text.size())))
        Fail(formatName, child.Ending());
    if (h.status != 0)
        throw EInvalidGraphic(QString::fromUtf8(text));
    CheckPictureSize(h.width, h.height);
    auto bitmap = std::make_unique<TBitmap>(h.width, h.height);
    if (h.stride != 0) {
        // Rows of red, green, blue as the library left them; no library pads its rows by
        // more than this.
        if (h.stride < 3 * std::uint64_t(h.width) || h.stride > 4 * std::uint64_t(h.width) + 256)
            Fail(formatName, QStringLiteral("organisation des pixels inattendue"));
        const std::size_t stride = std::size_t(h.stride);
        if (!child.CopyRgbRows(h.pixels, stride, *bitmap)) {
            std::vector<std::uint8_t> held(stride * std::size_t(h.height));
            if (!ReadThroughFile(child, pixels, held.data(), held.size()))
                Fail(formatName, child.Ending());
            RgbRows rows;
            rows.data = held.data();
            rows.stride = stride;
            rows.width = h.width;
            rows.height = h.height;
            StoreRgbRows(rows, *bitmap);
        }
        child.Stop();
        return bitmap;
    }
    const std::size_t bytes = std::size_t(bitmap->BytesPerLine()) * std::size_t(h.height);
    if (!child.CopyPixels(h.pixels, bitmap->Bits(), bytes) && !ReadThroughFile(child, pixels, bitmap->Bits(), bytes))
        Fail(formatName, child.Ending());
    child.Stop();
    return bitmap;
}
