// A decoder run apart: its picture or its error comes back; its crash, its endless loop
// and its memory exhaustion end the child only and come back as the program's error.
#include "graphics/formats/IsolatedDecode.h"
#include "graphics/Exceptions.h"
#include "support/ReaderTestSupport.h"
#include <csignal>
#include <cstddef>
#include <string_view>
#include <vector>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace fixtures;

namespace {

QString ErrorOf(const std::function<std::unique_ptr<TBitmap>()>& decode, int seconds = 5)
{
    try {
        DecodeIsolated(QStringLiteral("TEST"), decode, seconds);
    } catch (const EInvalidGraphic& e) {
        return e.Text();
    }
    return QString();
}

TEST(IsolatedDecode, PictureComesBackWhole)
{
    // A small one, and one large enough to be copied out of the child in bands, whose
    // decoder tells its size first (both processes ready their bitmaps then), once rightly
    // and once wrongly.
    struct Case {
        int w, h;
        int toldW, toldH; // 0: not told
    };
    for (const Case& c : {Case{37, 5, 0, 0}, Case{2001, 1503, 0, 0}, Case{2001, 1503, 2001, 1503}, Case{2001, 1503, 1503, 2001}}) {
        const int w = c.w, h = c.h;
        SCOPED_TRACE(testing::Message() << w << " x " << h << ", told " << c.toldW << " x " << c.toldH);
        const TBitmap drawn = MakeBitmap(w, h, [](int x, int y) { return std::uint32_t((x * 6 & 0xFF) << 16 | (y * 40 & 0xFF) << 8 | ((x ^ y) & 0xFF)); });
        const auto back = DecodeIsolated(QStringLiteral("TEST"), [&] {
            if (c.toldW)
                PrepareIsolatedBitmap(c.toldW, c.toldH);
            return std::make_unique<TBitmap>(drawn);
        });
        ASSERT_TRUE(back);
        ASSERT_EQ(back->Width(), w);
        ASSERT_EQ(back->Height(), h);
        EXPECT_EQ(WorstByteDifference(*back, drawn), 0);
    }
}

// Rows of red, green, blue left where a library wrote them, padded or not, small or copied
// in bands; the parent puts them in blue, green, red order.
struct RgbRowsCase {
    int w, h;
    std::size_t stride;
};

std::vector<std::uint8_t> RgbRowsOf(const TBitmap& drawn, std::size_t stride)
{
    std::vector<std::uint8_t> rows(stride * std::size_t(drawn.Height()), 0xA5);
    for (int y = 0; y < drawn.Height(); ++y)
        for (int x = 0; x < drawn.Width(); ++x)
            for (int c = 0; c < 3; ++c)
                rows[std::size_t(y) * stride + 3 * std::size_t(x) + std::size_t(c)] = drawn.ScanLine(y)[3 * x + 2 - c];
    return rows;
}

std::unique_ptr<TBitmap> RowsHandedOver(const TBitmap& drawn, const std::vector<std::uint8_t>& rows, std::size_t stride)
{
    return DecodeIsolated(QStringLiteral("TEST"), [&]() -> std::unique_ptr<TBitmap> {
        PrepareIsolatedBitmap(drawn.Width(), drawn.Height(), false);
        ReturnIsolatedRgbRows(rows.data(), stride, drawn.Width(), drawn.Height());
        return nullptr;
    });
}

TEST(IsolatedDecode, RgbRowsComeBackAsBlueGreenRed)
{
    for (const RgbRowsCase& c : {RgbRowsCase{37, 5, 111}, RgbRowsCase{37, 5, 128}, RgbRowsCase{2001, 1503, 6003}, RgbRowsCase{2001, 1503, 6016}}) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << ", rows " << c.stride << " bytes apart");
        const TBitmap drawn = MakeBitmap(c.w, c.h, [](int x, int y) { return std::uint32_t((x * 6 & 0xFF) << 16 | (y * 40 & 0xFF) << 8 | ((x ^ y) & 0xFF)); });
        const std::vector<std::uint8_t> rows = RgbRowsOf(drawn, c.stride);
        const auto back = RowsHandedOver(drawn, rows, c.stride);
        ASSERT_TRUE(back);
        ASSERT_EQ(back->Width(), c.w);
        ASSERT_EQ(back->Height(), c.h);
        EXPECT_EQ(WorstByteDifference(*back, drawn), 0);
    }
    // Outside a child, nothing is handed over.
    const std::uint8_t row[3] = {};
    EXPECT_FALSE(ReturnIsolatedRgbRows(row, 3, 1, 1));
}

TEST(IsolatedDecode, RowsSaidNarrowerThanThePictureAreRefused)
{
    const TBitmap drawn = MakeBitmap(40, 4, [](int x, int y) { return std::uint32_t(x << 8 | y); });
    const std::vector<std::uint8_t> rows = RgbRowsOf(drawn, 120);
    const QString error = ErrorOf([&]() -> std::unique_ptr<TBitmap> {
        ReturnIsolatedRgbRows(rows.data(), 119, 40, 4);
        return nullptr;
    });
    EXPECT_EQ(error, QStringLiteral("Image TEST incorrecte : organisation des pixels inattendue"));
}

// As in a sandbox that forbids reading another process's memory: process_vm_readv fails
// with EPERM for this process and its children from now on.
bool ForbidReadingOtherProcesses()
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_process_vm_readv, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST(IsolatedDecode, PictureComesBackWholeWhereTheChildsMemoryCannotBeRead)
{
    const TBitmap drawn = MakeBitmap(1203, 301, [](int x, int y) { return std::uint32_t(x * 6 << 16 | y * 40 << 8 | (x ^ y)); });
    // In a process of its own, which the filter then binds alone.
    EXPECT_EXIT(
        {
            if (!ForbidReadingOtherProcesses())
                std::_Exit(2);
            const auto back = DecodeIsolated(QStringLiteral("TEST"), [&] { return std::make_unique<TBitmap>(drawn); });
            // Rows handed over as a library left them come through the memory file too.
            const std::vector<std::uint8_t> rows = RgbRowsOf(drawn, 3616);
            const auto rgb = RowsHandedOver(drawn, rows, 3616);
            std::_Exit(back && WorstByteDifference(*back, drawn) == 0 && rgb && WorstByteDifference(*rgb, drawn) == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A program that dies while its decoder runs (crash, kill) takes the decoder with it: the
// time limit it kept is gone, and a hung library would otherwise stay for ever.
TEST(IsolatedDecode, ChildEndsWithTheProgram)
{
    EXPECT_EXIT(
        {
            // The orphaned decoder comes back to this process, which can then wait for it.
            if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0)
                std::_Exit(2);
            int told[2];
            if (::pipe(told) != 0)
                std::_Exit(2);
            const pid_t program = ::fork();
            if (program == 0) {
                (void)DecodeIsolated(QStringLiteral("TEST"), [&]() -> std::unique_ptr<TBitmap> {
                    const pid_t self = ::getpid();
                    (void)!::write(told[1], &self, sizeof self);
                    for (;;)
                        ::pause();
                }, 60);
                std::_Exit(3);
            }
            pid_t decoder = 0;
            if (program < 0 || ::read(told[0], &decoder, sizeof decoder) != sizeof decoder)
                std::_Exit(2);
            ::kill(program, SIGKILL);
            ::waitpid(program, nullptr, 0);
            for (int tries = 0; tries < 200; ++tries) {
                int status = 0;
                if (::waitpid(decoder, &status, WNOHANG) == decoder)
                    std::_Exit(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? 0 : 1);
                ::usleep(50000);
            }
            ::kill(decoder, SIGKILL);
            std::_Exit(1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(IsolatedDecode, FailuresBecomeTheProgramsError)
{
    struct Case {
        const char* name;
        std::function<std::unique_ptr<TBitmap>()> decode;
        const char* text;
    };
    const Case cases[] = {
        {"own error", [] () -> std::unique_ptr<TBitmap> { throw EInvalidGraphic(QStringLiteral("Image TEST incorrecte : exprès")); }, "exprès"},
        {"crash", [] () -> std::unique_ptr<TBitmap> { std::raise(SIGSEGV); return nullptr; }, "signal 11"},
        {"crash once its size is told", [] () -> std::unique_ptr<TBitmap> { PrepareIsolatedBitmap(4000, 3000); std::raise(SIGSEGV); return nullptr; }, "signal 11"},
        {"abort", [] () -> std::unique_ptr<TBitmap> { std::abort(); }, "signal 6"},
        {"endless loop", [] () -> std::unique_ptr<TBitmap> { for (volatile unsigned i = 0;; i = i + 1) {} }, "secondes"},
        {"memory beyond the limit", [] () -> std::unique_ptr<TBitmap> {
             LimitIsolatedMemory(64 << 20);
             std::vector<std::unique_ptr<char[]>> hoard;
             for (int i = 0; i < 1024; ++i) { // 64 GB, far beyond
                 hoard.emplace_back(new char[64 << 20]);
                 std::fill_n(hoard.back().get(), 64 << 20, char(i));
             }
             return nullptr;
         }, "mémoire"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer's shadow memory needs the whole address space: no memory limit there.
        if (std::string_view(c.name) == "memory beyond the limit")
            continue;
#endif
        const QString text = ErrorOf(c.decode, 3);
        EXPECT_TRUE(text.startsWith(QStringLiteral("Image TEST incorrecte : "))) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.text))) << text.toStdString();
    }
}

} // namespace
