// Metafiles made to cost the player much time or memory (tests/support/HostileMetafiles.h):
// each is refused by the playback budget with the program's text, before the work is done,
// while the same file with fewer of its costly records still opens and draws. The work a
// file costs is read from the costing pass, so the bound is on work, not on the clock.
#include "graphics/Bitmap.h"
#include "graphics/Exceptions.h"
#include "graphics/Metafile.h"
#include "graphics/formats/MetafileClip.h"
#include "graphics/formats/MetafilePlayer.h"
#include "graphics/formats/Readers.h"
#include "support/HostileMetafiles.h"
#include "support/TestSupport.h"
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <functional>
#include <gtest/gtest.h>

namespace {

std::unique_ptr<TGraphic> Load(const QByteArray& bytes, bool emf)
{
    return emf ? ReadEmf(bytes) : ReadWmf(bytes);
}

metafile::DrawingCost CostOf(const QByteArray& bytes, bool emf)
{
    const auto g = Load(bytes, emf);
    return metafile::CheckDrawingCost(dynamic_cast<const TMetafile&>(*g).Records());
}

struct HostileCase {
    const char* name;
    bool emf;
    std::function<QByteArray(int)> build;
    int fair;    // this many costly records open and draw
    int hostile; // this many, as the attack used, are refused (or drawn cheaply, see below)
    // Each record costs the same; otherwise each costs more than the one before (a clip
    // that grows with every combination).
    bool linear = true;
    // The attack's file is now cheap and drawn (regions built in one pass) rather than refused.
    bool drawn = false;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class MetafileBudget : public ::testing::TestWithParam<HostileCase> {};

TEST_P(MetafileBudget, HostileFileIsRefusedAndAFairOneDraws)
{
    const HostileCase& c = GetParam();
    if (c.drawn) {
        EXPECT_LT(CostOf(c.build(c.hostile), c.emf).work, metafile::WorkBudget::kBase / 10);
    } else {
        try {
            Load(c.build(c.hostile), c.emf);
            ADD_FAILURE() << "accepted";
        } catch (const EInvalidGraphic& e) {
            EXPECT_TRUE(e.Text().startsWith(QStringLiteral("Métafichier refusé"))) << e.Text().toStdString();
        }
    }

    const auto g = Load(c.build(c.fair), c.emf);
    TBitmap working(g->Width(), g->Height());
    EXPECT_NO_THROW(g->DrawOnto(working, 0, 0));
}

TEST_P(MetafileBudget, WorkGrowsWithTheCostlyRecordsAndNoFaster)
{
    // Twice the records cost about twice the work: each is charged for what it does, and
    // nothing the player builds grows with the square of their number.
    const HostileCase& c = GetParam();
    const double one = CostOf(c.build(c.fair), c.emf).work;
    const double two = CostOf(c.build(2 * c.fair), c.emf).work;
    EXPECT_GT(one, 0);
    EXPECT_GT(two, 1.5 * one);
    if (c.linear) {
        EXPECT_LT(two, 2.6 * one);
    }
    // The hostile count would cost more than the whole budget.
    if (!c.drawn) {
        EXPECT_GT(one / c.fair * c.hostile, metafile::WorkBudget::kBase);
    }
}

const HostileCase kHostileCases[] = {
    {"EmfPatternBrushes", true, hostile::EmfPatternBrushes, 2, 200},
    {"WmfPatternBrushes", false, hostile::WmfPatternBrushes, 2, 200},
    {"CrossingPolygon", true, [](int n) { return hostile::EmfCrossingPolygon(n, 1000); }, 1000, 400000},
    {"EmfRectRegion", true, hostile::EmfManyRectRegion, 20000, 150000, true, true},
    {"WmfScanRegion", false, hostile::WmfManyScanRegion, 8000, 65535, true, true},
    {"XorClipPaths", true, hostile::EmfXorClipPaths, 16, 1000, false},
    {"GradientTriangles", true, [](int n) { return hostile::EmfGradientTriangles(n); }, 16, 4096},
    {"FullFills", true, [](int n) { return hostile::EmfFullFills(n); }, 8, 4200},
    {"RleStretchDibits", true, hostile::EmfRleStretchDibits, 2, 400},
    {"PlainWmfRleStretchDibs", false, hostile::WmfRleStretchDibs, 2, 400},
};

INSTANTIATE_TEST_SUITE_P(Attacks, MetafileBudget, ::testing::ValuesIn(kHostileCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MetafileBudgetMemory, PatternBrushesKeepNoMoreThanTheyShow)
{
    // Seven 4096 x 4096 brushes in the table at once: each is kept at the 100 x 100 pixels
    // the picture shows, not at the 64 MB it decodes to.
    const metafile::DrawingCost cost = CostOf(hostile::EmfPatternBrushes(7), true);
    EXPECT_GT(cost.peakHeld, 0);
    EXPECT_LE(cost.peakHeld, 7 * (100 * 100 * 4 + 1024));
}

TEST(MetafileBudgetRegions, UnitingSortedRectanglesGivesTheUnion)
{
    // Against adding the rectangles one by one, for shuffled, overlapping and empty ones.
    QRandomGenerator rng(15);
    for (int round = 0; round < 20; ++round) {
        std::vector<QRect> rects;
        QRegion expected;
        const int n = 1 + int(rng.bounded(300));
        for (int i = 0; i < n; ++i) {
            const QRect r(int(rng.bounded(200)) - 50, int(rng.bounded(200)) - 50, int(rng.bounded(40)), int(rng.bounded(40)));
            rects.push_back(r);
            expected += r;
        }
        EXPECT_EQ(metafile::UniteRects(rects), expected) << "round " << round;
    }
    EXPECT_TRUE(metafile::UniteRects({}).isEmpty());
}

// Cut files: a file cut after a whole record, its header still declaring the full size,
// is refused as cut; cut anywhere else it is refused too; whole, or without an end record
// but as long as its header says, it opens.
TEST(MetafileCutFiles, AreRefusedWhenTheHeaderDeclaresMore)
{
    hostile::Emf e;
    for (int i = 0; i < 10; ++i)
        e.Ints(43, {0, 0, 50 + i, 50}); // 24-byte records after the 108-byte header
    hostile::Wmf w;
    for (int i = 0; i < 10; ++i)
        w.Words(0x041B, {50, 50 + i, 0, 0}); // 14-byte records after 22 + 18 bytes of headers
    struct Case {
        const char* name;
        bool emf;
        QByteArray whole;
        int recordsStart, recordBytes;
    };
    const Case cases[] = {{"EMF", true, e.Bytes(), 108, 24}, {"WMF", false, w.Bytes(), 40, 14}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NO_THROW(Load(c.whole, c.emf));
        for (int records : {0, 1, 3, 9}) {
            const int keep = c.recordsStart + records * c.recordBytes;
            try {
                Load(c.whole.left(keep), c.emf);
                ADD_FAILURE() << "accepted when cut to " << keep << " bytes";
            } catch (const EInvalidGraphic& ex) {
                EXPECT_TRUE(ex.Text().contains(QStringLiteral("fichier tronqué"))) << ex.Text().toStdString();
            }
        }
        for (int keep : {48, 152, int(c.whole.size()) - 3})
            EXPECT_THROW(Load(c.whole.left(keep), c.emf), EInvalidGraphic) << keep;
    }
    // Without its end record but as long as declared: the header's size is patched down.
    QByteArray noEof = cases[0].whole.left(108 + 10 * 24);
    noEof.replace(48, 4, QByteArray(1, char((108 + 240) & 0xFF)) + char((108 + 240) >> 8) + QByteArray(2, '\0'));
    EXPECT_NO_THROW(Load(noEof, true));
}

// Real pictures stay far inside the budget, so that it refuses only what no real file does.
TEST(MetafileBudgetCorpus, SamplesUseLittleOfTheBudget)
{
    SKIP_WITHOUT_CORPUS();
    double most = 0;
    int files = 0;
    for (const char* ext : {"wmf", "emf"}) {
        const QDir dir(CorpusDir() + QLatin1Char('/') + QLatin1String(ext));
        for (const QFileInfo& fi : dir.entryInfoList({QStringLiteral("*.") + QLatin1String(ext)}, QDir::Files)) {
            SCOPED_TRACE(fi.fileName().toStdString());
            QFile f(fi.filePath());
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            const auto g = Load(f.readAll(), QLatin1String(ext) == QLatin1String("emf"));
            const metafile::DrawingCost cost = metafile::CheckDrawingCost(dynamic_cast<const TMetafile&>(*g).Records());
            // The budget of a picture of this size.
            const double budget = metafile::WorkBudget(QRectF(0, 0, g->Width(), g->Height())).Left();
            EXPECT_LT(cost.work, budget / 4);
            EXPECT_LT(cost.peakHeld, metafile::WorkBudget::kMemory / 10);
            most = std::max(most, cost.work / budget);
            ++files;
        }
    }
    EXPECT_GT(files, 0);
    std::printf("most work of %d samples: %.1f %% of its budget\n", files, 100 * most);
}

} // namespace
