// One main window worked for a long while through its own handlers: ten thousand slider
// moves on a 640 x 480 picture, with open, copy, erase, paste, convert, save and recover
// cycles among them. Nothing may fail and, once warmed up, the resident memory must not
// grow. CORVANDEL_SOAK_CYCLES sets another number of slider moves.
#include "ReliabilitySupport.h"
#include "app/Application.h"
#include "app/Principal.h"
#include "controls/ExTrackBar.h"
#include "controls/FileDialogs.h"
#include "controls/ImageAdapter.h"
#include "controls/ImageColorizer.h"
#include "graphics/Bitmap.h"
#include "app/Windows.h"
#include "support/Answerers.h"
#include "support/TestSupport.h"
#include <QClipboard>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cstdio>
#include <malloc.h>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
// A slot-to-slot cycle every this many slider moves.
constexpr int kCycleEvery = 100;
// Allowed growth after the warm-up: far less than one leaked working bitmap per cycle
// (900 KB each, 100 cycles) and than a kilobyte leaked per slider move, more than the
// allocator's own drift.
constexpr long kAllowedGrowthKb = 16L * 1024;

int Moves()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("CORVANDEL_SOAK_CYCLES", &ok);
    return ok && n > 0 ? n : 10000;
}

// The allocator keeps freed memory for reuse; hand what it can back first, so that the
// figure compared is memory still held.
long SettledRssKb()
{
    QCoreApplication::processEvents();
    malloc_trim(0);
    return memory::CurrentRssKb();
}

} // namespace

TEST(Soak, SlidersAndSlotCyclesWithoutGrowthOrFailure)
{
    TestFileAnswers fileAnswers;
    TestErrorReports errors;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Pictures to open, in several readers' formats.
    const TBitmap picture = MakeBitmap(kWidth, kHeight, [](int x, int y) {
        return std::uint32_t((x * 255) / kWidth) << 16 | std::uint32_t((y * 255) / kHeight) << 8 | std::uint32_t((x ^ y) & 0xFF);
    });
    QStringList files;
    for (const char* format : {"bmp", "png", "jpg"}) {
        const QString path = dir.filePath(QStringLiteral("soak.%1").arg(QLatin1String(format)));
        ASSERT_TRUE(picture.AsQImage().save(path, format)) << format;
        files << path;
    }
    const QString saved = dir.filePath(QStringLiteral("soak-saved.jpg"));

    QStringList reports;
    errors.report = [&](const QString&, const QString& text) { reports << text; };
    QString answer;
    fileAnswers.answer = [&](QFileDialog&) { return answer; };

    TStartupWindows windows(PersonAnswersMessages(), fileAnswers);
    TPrincipalForm& form = windows.principal;
    form.show();
    auto run = [&](void (TPrincipalForm::*command)()) {
        RunReported(
            [&] {
                (form.*command)();
                return true;
            },
            errors);
    };
    TExTrackBar* const sliders[] = {form.TrackBarLUMINOSITE, form.TrackBarCONTRASTE, form.TrackBarSATURATION};
    QLabel* const labels[] = {form.LabelLUMINOSITE, form.LabelCONTRASTE, form.LabelSATURATION};

    int cycles = 0;
    // One cycle through the slots: open, copy and paste both ways, convert, save, recover,
    // erase, restore.
    auto slotCycle = [&] {
        answer = files[cycles % files.size()];
        run(&TPrincipalForm::Image8Click);   // open
        run(&TPrincipalForm::Image32Click);  // copy left
        run(&TPrincipalForm::Image6Click);   // erase left
        run(&TPrincipalForm::Image5Click);   // paste left
        run(&TPrincipalForm::Image20Click);  // convert
        run(&TPrincipalForm::Image9Click);   // copy right
        run(&TPrincipalForm::Image7Click);   // cut right
        run(&TPrincipalForm::Image10Click);  // paste right
        run(&TPrincipalForm::Image26Click);  // recover
        run(&TPrincipalForm::Image17Click);  // erase right
        if (cycles % 5 == 0) {
            answer = saved;
            run(&TPrincipalForm::Image23Click); // save
        }
        run(&TPrincipalForm::Image4Click);   // cut left
        run(&TPrincipalForm::Image5Click);   // paste left
        run(&TPrincipalForm::Image31Click);  // restore
        ++cycles;
    };

    std::uint32_t random = 2463534242u;
    auto move = [&](int i) {
        TExTrackBar* slider = sliders[i % 3];
        random ^= random << 13;
        random ^= random >> 17;
        random ^= random << 5;
        int position = int(random % 511) - 255;
        if (position == slider->Position())
            position = position == 255 ? 254 : position + 1;
        slider->setPosition(position);
        ASSERT_EQ(labels[i % 3]->text(), QString::number(position));
    };

    const int moves = Moves();
    const int warmUp = std::max(moves / 20, 2 * kCycleEvery);
    long before = 0;
    for (int i = 0; i < moves + warmUp; ++i) {
        if (i == warmUp)
            before = SettledRssKb();
        if (i % kCycleEvery == 0)
            slotCycle();
        move(i);
        if (i % 10 == 9)
            run(&TPrincipalForm::Image20Click); // convert
        if (i % 500 == 0)
            QCoreApplication::processEvents();
        ASSERT_TRUE(reports.isEmpty()) << "move " << i << ": " << reports.join(u'|').toStdString();
        if (HasFatalFailure())
            break;
    }
    const long after = SettledRssKb();

    // The window is still in working order and shows what its last settings say.
    EXPECT_EQ(form.Image1->PictureAdjusted().Width(), kWidth);
    EXPECT_EQ(form.Image1->PictureAdjusted().Height(), kHeight);
    EXPECT_EQ(form.Image1->PicBrightness(), form.TrackBarLUMINOSITE->Position());
    EXPECT_EQ(form.Image1->PicContrast(), form.TrackBarCONTRASTE->Position());
    EXPECT_EQ(form.Image1->PicSaturation(), form.TrackBarSATURATION->Position());
    EXPECT_EQ(form.Image2->Picture().Width(), kWidth);
    EXPECT_GT(QFileInfo(saved).size(), 0);

    std::printf("soak: %d slider moves after %d warm-up moves, %d slot cycles; resident %ld KB -> %ld KB (%+ld KB)\n",
                moves, warmUp, cycles, before, after, after - before);
    RecordProperty("rss_before_kb", int(before));
    RecordProperty("rss_after_kb", int(after));
    if (memory::kUnderAddressSanitizer) {
        // Its quarantine holds freed blocks on purpose; leaks are LeakSanitizer's to find.
        std::printf("soak: memory growth not judged under AddressSanitizer\n");
    } else {
        EXPECT_LT(after - before, kAllowedGrowthKb);
    }

    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->clear();
}
