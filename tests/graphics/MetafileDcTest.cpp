// The metafile device context on its own, with no painter: the mapping from logical units
// to output pixels, the saved-state stack and the object table.
#include "graphics/formats/MetafileDc.h"
#include <gtest/gtest.h>
#include <cmath>

namespace {

using metafile::DeviceContext;
using metafile::GdiObject;

metafile::Data EmfData(int objects = 0)
{
    metafile::Data d;
    d.kind = metafile::Kind::Emf;
    d.frame = QRectF(0, 0, 400, 300);
    d.width = 400;
    d.height = 300;
    d.objectCount = objects;
    d.devicePerMmX = d.devicePerMmY = 4; // device units per millimetre
    return d;
}

void ExpectPoint(QPointF got, QPointF want)
{
    EXPECT_NEAR(got.x(), want.x(), 1e-9);
    EXPECT_NEAR(got.y(), want.y(), 1e-9);
}

// ---------------------------------------------------------------------------------------
// Mapping

TEST(MetafileDc, EachMappingModeScalesAndPlacesLogicalUnits)
{
    // Every case gets the same origins and extents; the fixed modes ignore the extents.
    struct Case {
        const char* name;
        int mode;
        double sx, sy; // device units per logical unit
    };
    const double mm = 4; // device units per millimetre
    const Case cases[] = {
        {"text", metafile::kMmText, 1, 1},
        {"lometric", metafile::kMmLoMetric, 0.1 * mm, -0.1 * mm},
        {"himetric", metafile::kMmHiMetric, 0.01 * mm, -0.01 * mm},
        {"loenglish", metafile::kMmLoEnglish, 0.254 * mm, -0.254 * mm},
        {"hienglish", metafile::kMmHiEnglish, 0.0254 * mm, -0.0254 * mm},
        {"twips", metafile::kMmTwips, 25.4 / 1440 * mm, -25.4 / 1440 * mm},
        {"anisotropic", metafile::kMmAnisotropic, 400.0 / 200, -300.0 / 100},
        {"isotropic: the smaller scale on both axes", metafile::kMmIsotropic, 2, -2},
    };
    const QPointF winOrg(10, 20), vpOrg(5, 7), p(100, 50);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const metafile::Data data = EmfData();
        DeviceContext dc(data, QTransform());
        dc.SetMapMode(c.mode);
        dc.SetWindowOrg(winOrg);
        dc.SetWindowExt(QSizeF(200, 100));
        dc.SetViewportOrg(vpOrg);
        dc.SetViewportExt(QSizeF(400, -300));
        const QPointF want(vpOrg.x() + (p.x() - winOrg.x()) * c.sx, vpOrg.y() + (p.y() - winOrg.y()) * c.sy);
        ExpectPoint(dc.PageTransform().map(p), want);
        ExpectPoint(dc.Full().map(p), want);
    }
}

TEST(MetafileDc, WorldTransformAppliesFirstAndTheOutputMappingLast)
{
    const metafile::Data data = EmfData();
    DeviceContext dc(data, QTransform::fromScale(2, 3));
    dc.SetViewportOrg(QPointF(10, 0));
    ExpectPoint(dc.Full().map(QPointF(1, 1)), QPointF(22, 3));

    dc.SetWorldTransform(QTransform::fromScale(5, 5));
    ExpectPoint(dc.Full().map(QPointF(1, 1)), QPointF(30, 15));
    // Mode 2 puts the new transform before the current one, mode 3 after it.
    dc.ModifyWorldTransform(QTransform::fromTranslate(1, 0), 2);
    ExpectPoint(dc.Full().map(QPointF(1, 1)), QPointF(40, 15));
    dc.ModifyWorldTransform(QTransform::fromTranslate(1, 0), 3);
    ExpectPoint(dc.Full().map(QPointF(1, 1)), QPointF(42, 15));
    // A singular or non-finite transform is refused; mode 1 goes back to identity.
    dc.SetWorldTransform(QTransform(0, 0, 0, 0, 1, 1));
    dc.ModifyWorldTransform(QTransform(std::nan(""), 0, 0, 1, 0, 0), 4);
    ExpectPoint(dc.Full().map(QPointF(1, 1)), QPointF(42, 15));
    dc.ModifyWorldTransform(QTransform(), 1);
    ExpectPoint(dc.Full().map(QPointF(1, 1)), QPointF(22, 3));
}

TEST(MetafileDc, SwitchingFromAMetricModeToAScalableOneKeepsTheMapping)
{
    const metafile::Data data = EmfData();
    DeviceContext dc(data, QTransform());
    dc.SetMapMode(metafile::kMmLoMetric);
    const QPointF before = dc.Full().map(QPointF(250, 120));
    dc.SetMapMode(metafile::kMmAnisotropic);
    ExpectPoint(dc.Full().map(QPointF(250, 120)), before);
    // Now the extents count.
    dc.SetWindowExt(dc.State().winExt * 2);
    ExpectPoint(dc.Full().map(QPointF(250, 120)), before / 2);
}

TEST(MetafileDc, AWmfWindowIsMappedOntoItsFrameWhateverTheViewportRecordsSay)
{
    metafile::Data data;
    data.kind = metafile::Kind::Wmf;
    data.window = QRectF(100, 200, 1000, 500);
    data.frame = QRectF(0, 0, 100, 50);
    DeviceContext dc(data, QTransform());
    EXPECT_TRUE(dc.IsWmf());
    ExpectPoint(dc.Full().map(QPointF(100, 200)), QPointF(0, 0));
    ExpectPoint(dc.Full().map(QPointF(1100, 700)), QPointF(100, 50));
    dc.SetViewportExt(QSizeF(7, 7));
    dc.ScaleViewportExt(3, 1, 3, 1);
    ExpectPoint(dc.Full().map(QPointF(1100, 700)), QPointF(100, 50));
    // The window is the file's to change.
    dc.SetWindowExt(QSizeF(500, 250));
    ExpectPoint(dc.Full().map(QPointF(600, 450)), QPointF(100, 50));
}

// ---------------------------------------------------------------------------------------
// Saved states

TEST(MetafileDc, NestedSavesComeBackByRelativeAndAbsoluteLevel)
{
    // Four states A..D told apart by the text colour and the window origin; A, B and C
    // are saved, D is current.
    struct Case {
        const char* name;
        int which;
        bool restored;
        int state;          // index of the state current afterwards
        std::size_t saved;  // saved states left
    };
    const Case cases[] = {
        {"the last save", -1, true, 2, 2},
        {"two back", -2, true, 1, 1},
        {"the first level", 1, true, 0, 0},
        {"the second level", 2, true, 1, 1},
        {"all three back", -3, true, 0, 0},
        {"beyond the stack, backwards", -4, false, 3, 3},
        {"beyond the stack, absolute", 4, false, 3, 3},
        {"zero", 0, false, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const metafile::Data data = EmfData();
        DeviceContext dc(data, QTransform());
        for (int i = 0; i < 4; ++i) {
            dc.State().textColor = qRgb(i, 0, 0);
            dc.SetWindowOrg(QPointF(10 * i, 0));
            if (i < 3)
                dc.SaveDc();
        }
        ExpectPoint(dc.Full().map(QPointF(0, 0)), QPointF(-30, 0)); // mapping cached for D
        EXPECT_EQ(dc.RestoreDc(c.which), c.restored);
        EXPECT_EQ(qRed(dc.State().textColor), c.state);
        EXPECT_EQ(dc.SavedCount(), c.saved);
        ExpectPoint(dc.Full().map(QPointF(0, 0)), QPointF(-10 * c.state, 0));
    }
}

TEST(MetafileDc, ARestoreCanBeFollowedByFurtherSaves)
{
    const metafile::Data data = EmfData();
    DeviceContext dc(data, QTransform());
    dc.State().bkMode = metafile::kTransparent;
    dc.SaveDc();
    dc.State().bkMode = metafile::kOpaque;
    dc.SaveDc();
    ASSERT_TRUE(dc.RestoreDc(-1));
    dc.State().polyFillMode = metafile::kWinding;
    dc.SaveDc();
    ASSERT_TRUE(dc.RestoreDc(1));
    EXPECT_EQ(dc.State().bkMode, metafile::kTransparent);
    EXPECT_EQ(dc.State().polyFillMode, metafile::kAlternate);
    EXPECT_EQ(dc.SavedCount(), 0u);
    EXPECT_FALSE(dc.RestoreDc(-1));
}

// ---------------------------------------------------------------------------------------
// Objects

GdiObject PenObject(QRgb color)
{
    GdiObject o;
    o.kind = GdiObject::Pen;
    o.pen.color = color;
    return o;
}

TEST(MetafileDc, SelectedObjectsAreCopiesThatOutliveTheirDeletion)
{
    const metafile::Data data = EmfData(3);
    DeviceContext dc(data, QTransform());
    EXPECT_EQ(dc.FreeSlot(), 0);
    dc.StoreObject(0, PenObject(qRgb(255, 0, 0)));
    GdiObject brush;
    brush.kind = GdiObject::Brush;
    brush.brush.color = qRgb(0, 255, 0);
    dc.StoreObject(2, brush);
    dc.StoreObject(3, PenObject(qRgb(1, 2, 3))); // past the table: dropped
    EXPECT_EQ(dc.FreeSlot(), 1);
    EXPECT_EQ(dc.Object(3), nullptr);

    EXPECT_EQ(dc.SelectObject(0), nullptr);
    EXPECT_EQ(dc.SelectObject(2), nullptr);
    EXPECT_EQ(dc.State().pen.color, qRgb(255, 0, 0));
    EXPECT_EQ(dc.State().brush.color, qRgb(0, 255, 0));

    dc.DeleteObject(0);
    EXPECT_EQ(dc.Object(0)->kind, GdiObject::Empty);
    EXPECT_EQ(dc.FreeSlot(), 0);
    EXPECT_EQ(dc.State().pen.color, qRgb(255, 0, 0));
    // Selecting an empty or missing slot changes nothing.
    dc.SelectObject(0);
    dc.SelectObject(7);
    EXPECT_EQ(dc.State().pen.color, qRgb(255, 0, 0));
    // Filling every slot leaves none free.
    dc.StoreObject(0, PenObject(qRgb(0, 0, 0)));
    dc.StoreObject(1, PenObject(qRgb(0, 0, 0)));
    EXPECT_EQ(dc.FreeSlot(), -1);
}

TEST(MetafileDc, ARegionObjectIsHandedBackForClipping)
{
    const metafile::Data data = EmfData(2);
    DeviceContext dc(data, QTransform());
    GdiObject region;
    region.kind = GdiObject::Region;
    region.region = QRegion(1, 2, 3, 4);
    dc.StoreObject(1, region);
    const GdiObject* got = dc.SelectObject(1);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->region, QRegion(1, 2, 3, 4));
    EXPECT_EQ(dc.State().clip.kind, metafile::Clip::None); // clipping is the caller's
}

TEST(MetafileDc, StockObjectsReplaceTheSelection)
{
    struct Case {
        std::uint32_t index;
        int brushStyle;
        QRgb brushColor;
        int penStyle;
        QRgb penColor;
    };
    const QRgb white = qRgb(255, 255, 255), black = qRgb(0, 0, 0);
    const Case cases[] = {
        {0x80000000u, metafile::kBsSolid, white, metafile::kPsDash, qRgb(9, 9, 9)},
        {0x80000002u, metafile::kBsSolid, qRgb(128, 128, 128), metafile::kPsDash, qRgb(9, 9, 9)},
        {0x80000004u, metafile::kBsSolid, black, metafile::kPsDash, qRgb(9, 9, 9)},
        {0x80000005u, metafile::kBsNull, white, metafile::kPsDash, qRgb(9, 9, 9)},
        {0x80000006u, metafile::kBsHatched, qRgb(7, 7, 7), metafile::kPsSolid, white},
        {0x80000007u, metafile::kBsHatched, qRgb(7, 7, 7), metafile::kPsSolid, black},
        {0x80000008u, metafile::kBsHatched, qRgb(7, 7, 7), metafile::kPsNull, black},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        const metafile::Data data = EmfData();
        DeviceContext dc(data, QTransform());
        dc.State().brush.style = metafile::kBsHatched;
        dc.State().brush.color = qRgb(7, 7, 7);
        dc.State().pen.style = metafile::kPsDash;
        dc.State().pen.color = qRgb(9, 9, 9);
        EXPECT_EQ(dc.SelectObject(c.index), nullptr);
        EXPECT_EQ(dc.State().brush.style, c.brushStyle);
        EXPECT_EQ(dc.State().brush.color, c.brushColor);
        EXPECT_EQ(dc.State().pen.style, c.penStyle);
        EXPECT_EQ(dc.State().pen.color, c.penColor);
    }
}

TEST(MetafileDc, PaletteIndicesResolveThroughTheSelectedPalette)
{
    const metafile::Data data = EmfData(1);
    DeviceContext dc(data, QTransform());
    GdiObject palette;
    palette.kind = GdiObject::Palette;
    palette.palette = {qRgb(10, 20, 30), qRgb(40, 50, 60)};
    dc.StoreObject(0, palette);
    EXPECT_EQ(dc.ColorOf(0x01000001u), qRgb(0, 0, 0)); // nothing selected yet
    dc.SelectObject(0);
    EXPECT_EQ(dc.ColorOf(0x01000001u), qRgb(40, 50, 60));
    EXPECT_EQ(dc.ColorOf(0x01000002u), qRgb(0, 0, 0));  // past the palette
    EXPECT_EQ(dc.ColorOf(0x00332211u), qRgb(0x11, 0x22, 0x33)); // plain COLORREF, red lowest
    // Entries change in place, only where they exist; the object's own copy stays.
    dc.SetPaletteEntries(1, {qRgb(1, 1, 1), qRgb(2, 2, 2)});
    EXPECT_EQ(dc.ColorOf(0x01000001u), qRgb(1, 1, 1));
    EXPECT_EQ(dc.State().palette.size(), 2);
    EXPECT_EQ(dc.Object(0)->palette[1], qRgb(40, 50, 60));
    dc.ResizePalette(3);
    EXPECT_EQ(dc.ColorOf(0x01000002u), qRgb(0, 0, 0));
    dc.ResizePalette(100000); // refused
    EXPECT_EQ(dc.State().palette.size(), 3);
}

} // namespace
