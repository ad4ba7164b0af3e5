#include "graphics/Bitmap.h"
#include "graphics/JPEGImage.h"
#include "graphics/Picture.h"
#include "printing/ImpressionImage.h"
#include "printing/PdfTools.h"
#include "support/TestSupport.h"
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <functional>
#include <stdexcept>

namespace {

// This executable must never reach a real printer: point the printing system at a server
// that does not exist, before the application object loads the print support.
const bool kNoPrintServer = [] {
    qputenv("CUPS_SERVER", "/nonexistent/corvandel-test-cups.sock");
    qunsetenv("PRINTER");
    qunsetenv("LPDEST");
    return true;
}();

constexpr std::uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kYellow = 0xFFFF00;

TBitmap Solid(int w, int h, std::uint32_t colour = kRed)
{
    return MakeBitmap(w, h, [=](int, int) { return colour; });
}

// Red, green / blue, yellow quarters: shows which part of a picture landed where.
TBitmap Quadrants(int w, int h)
{
    return MakeBitmap(w, h, [=](int x, int y) {
        const bool right = x >= w / 2, bottom = y >= h / 2;
        return bottom ? (right ? kYellow : kBlue) : (right ? kGreen : kRed);
    });
}

void SetPicture(TQRImageAdapter& box, const TGraphic& graphic)
{
    TPicture picture;
    picture.Assign(&graphic);
    box.setPicture(&picture);
}

// An A4 page at 150 pixels per inch, grey so that white fills show.
QImage GreyPage()
{
    QImage page(1240, 1754, QImage::Format_RGB32);
    page.fill(QColor(128, 128, 128));
    return page;
}

Ink InkAt(const QImage& img, int x, int y)
{
    if (!img.rect().contains(x, y))
        return Ink::Other;
    return InkOf(img.pixel(x, y));
}

// Every pixel along the inside of r's edges has `inside`, every pixel along the outside has
// `outside`: the rectangle is exactly where it was drawn.
void ExpectExactRect(const QImage& img, const QRect& r, Ink inside, Ink outside)
{
    int bad = 0;
    auto check = [&](int x, int y, Ink want) {
        const Ink got = InkAt(img, x, y);
        if (got != want && bad++ < 8)
            ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << InkName(got) << ", expected " << InkName(want);
    };
    for (int x = r.left(); x <= r.right(); x += 7) {
        check(x, r.top(), inside);
        check(x, r.bottom(), inside);
        check(x, r.top() - 1, outside);
        check(x, r.bottom() + 1, outside);
    }
    for (int y = r.top(); y <= r.bottom(); y += 7) {
        check(r.left(), y, inside);
        check(r.right(), y, inside);
        check(r.left() - 1, y, outside);
        check(r.right() + 1, y, outside);
    }
    check(r.center().x(), r.center().y(), inside);
}

// The box alone, printed on a 150 ppi canvas.
QImage PrintBox(TQRImageAdapter& box, int marginLeft = 0, int marginTop = 0)
{
    QImage page = GreyPage();
    QPainter painter(&page);
    box.Print(TQRPrinterCanvas(painter, 150, 150, marginLeft, marginTop), 0, 0);
    painter.end();
    return page;
}

// A graphic whose drawing runs a callback: lets a test act in the middle of a print.
class HookGraphic final : public TGraphic {
public:
    HookGraphic(int w, int h, std::function<void()> onDraw) : w_(w), h_(h), onDraw_(std::move(onDraw)) {}
    int Width() const override { return w_; }
    int Height() const override { return h_; }
    std::unique_ptr<TGraphic> Clone() const override { return std::make_unique<HookGraphic>(*this); }
    const char* ClassName() const override { return "THookGraphic"; }
    void DrawOnto(TBitmap&, int, int) const override {}
    void StretchDraw(QPainter&, const QRect&) const override { onDraw_(); }

private:
    int w_, h_;
    std::function<void()> onDraw_;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Conversions from tenths of a millimetre

TEST(PrintConversion, RoundsHalvesToEven)
{
    struct Case {
        long double value;
        int expected;
    };
    const Case cases[] = {{0.5L, 0}, {1.5L, 2}, {2.5L, 2}, {-0.5L, 0}, {-1.5L, -2}, {2.4999L, 2},
                          {2.5001L, 3}, {7.0L, 7}, {-7.6L, -8}};
    for (const Case& c : cases)
        EXPECT_EQ(RoundHalfEven(c.value), c.expected) << double(c.value);
}

TEST(PrintConversion, PositionsSubtractTheUnprintableMarginLengthsDoNot)
{
    QImage scratch(1, 1, QImage::Format_RGB32);
    QPainter painter(&scratch);
    const long double px = 254.0L / 96.0L; // one pixel of a 96 ppi screen, in tenths of mm
    struct Case {
        int dpi, margin;
        long double value;
        int pos, size;
    };
    const Case cases[] = {
        {96, 0, 77 * px, 77, 77},
        {600, 0, 640 * px, 4000, 4000},      // the box width on a 600 dpi printer
        {1200, 0, 77 * px, 962, 962},        // 962.5 goes to the even neighbour
        {1200, 0, 717 * px, 8962, 8962},     // 8962.5 likewise
        {1200, 0, 87 * px, 1088, 1088},      // 1087.5 goes up to the even one
        {1200, 10, 77 * px, 952, 962},       // 952.5 after the margin
        {150, 30, 77 * px, 90, 120},         // 120.3125 - 30
    };
    for (const Case& c : cases) {
        const TQRPrinterCanvas canvas(painter, c.dpi, c.dpi, c.margin, c.margin);
        EXPECT_EQ(canvas.XPos(c.value), c.pos) << c.dpi << " dpi, margin " << c.margin;
        EXPECT_EQ(canvas.YPos(c.value), c.pos) << c.dpi << " dpi, margin " << c.margin;
        EXPECT_EQ(canvas.XSize(c.value), c.size) << c.dpi << " dpi";
        EXPECT_EQ(canvas.YSize(c.value), c.size) << c.dpi << " dpi";
    }
}

TEST(PrintConversion, ProportionalFitTruncatesAndCentres)
{
    struct Case {
        int pw, ph;
        QRect expected; // in the 4000 x 6000 box at (481, 481)
    };
    const Case cases[] = {
        {641, 960, QRect(481, 486, 4000, 5990)},   // trunc(3840000 / 641) = 5990, off 5
        {1280, 1920, QRect(481, 481, 4000, 6000)}, // same ratio: full height
        {640, 1920, QRect(1481, 481, 2000, 6000)}, // taller: full height, centred across
        {1000, 1, QRect(481, 3479, 4000, 4)},      // h' = trunc(4.0), off = trunc(5996 / 2)
        {0, 100, QRect(481, 481, 4000, 6000)},     // no picture size: unchanged
        {100, -1, QRect(481, 481, 4000, 6000)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProportionalFit(481, 481, 4481, 6481, c.pw, c.ph), c.expected) << c.pw << " x " << c.ph;
}

// ---------------------------------------------------------------------------------------------
// The box and its settings

TEST(QRImageAdapter, StartsAsTheReportExpects)
{
    TQRImageAdapter plain(nullptr, 96);
    EXPECT_EQ(plain.size(), QSize(105, 105));
    EXPECT_TRUE(plain.Center());
    EXPECT_TRUE(plain.Stretch());
    EXPECT_FALSE(plain.AutoSize());
    EXPECT_EQ(plain.Color(), QColor(Qt::white));

    TQuickReportImage report(nullptr, 96);
    EXPECT_EQ(report.QRImage1->geometry(), QRect(77, 77, 640, 960));
    EXPECT_NEAR(double(report.QRImage1->Size().Left), 203.7291667, 1e-6);
    EXPECT_NEAR(double(report.QRImage1->Size().Width), 1693.3333333, 1e-6);
    EXPECT_NEAR(double(report.QRImage1->Size().Height), 2540.0, 1e-9);
    EXPECT_TRUE(report.QRImage1->Center());
    EXPECT_TRUE(report.QRImage1->Stretch());
    EXPECT_FALSE(report.QRImage1->AutoSize());
    EXPECT_EQ(TQuickReportImage::ReportTitle(), QString::fromUtf8(" Aperçu avant impression"));

    // At 120 ppi the same paper box covers more screen pixels.
    TQuickReportImage report120(nullptr, 120);
    EXPECT_EQ(report120.QRImage1->size(), QSize(800, 1200));
}

TEST(QRImageAdapter, KeepsItsOwnCopyOfThePicture)
{
    TQRImageAdapter box(nullptr, 96);
    TPicture source;
    source.Assign(std::make_unique<TBitmap>(Solid(30, 20)).get());
    box.setPicture(&source);
    source.Clear();
    ASSERT_TRUE(box.Picture().HasGraphic());
    EXPECT_EQ(box.Picture().Width(), 30);
    EXPECT_NE(box.Picture().Graphic(), source.Graphic());
    box.setPicture(nullptr);
    EXPECT_FALSE(box.Picture().HasGraphic());
}

TEST(QRImageAdapter, OpaqueOnlyForABitmapCoveringTheControl)
{
    TQuickReportImage report(nullptr, 96); // box of 640 x 960 screen pixels
    TQRImageAdapter& box = *report.QRImage1;
    EXPECT_FALSE(box.Opaque());
    SetPicture(box, Solid(640, 960));
    EXPECT_TRUE(box.Opaque());
    EXPECT_TRUE(box.testAttribute(Qt::WA_OpaquePaintEvent));
    SetPicture(box, Solid(639, 2000));
    EXPECT_FALSE(box.Opaque());
    TJPEGImage jpeg;
    jpeg.Assign(Solid(700, 1000));
    SetPicture(box, jpeg);
    EXPECT_FALSE(box.Opaque()) << "only bitmaps count";
    box.Picture().Clear();
    EXPECT_FALSE(box.Opaque());
    EXPECT_FALSE(box.testAttribute(Qt::WA_OpaquePaintEvent));
}

TEST(QRImageAdapter, AutoSizeTakesThePictureSize)
{
    TQRImageAdapter box(nullptr, 96);
    box.move(10, 20);
    SetPicture(box, Solid(300, 200));
    EXPECT_EQ(box.size(), QSize(105, 105)) << "AutoSize is off";
    box.setAutoSize(true);
    EXPECT_EQ(box.geometry(), QRect(10, 20, 300, 200));
    EXPECT_NEAR(double(box.Size().Width), 300 * 254.0 / 96, 1e-9);
    EXPECT_NEAR(double(box.Size().Height), 200 * 254.0 / 96, 1e-9);
    SetPicture(box, Solid(50, 60));
    EXPECT_EQ(box.geometry(), QRect(10, 20, 50, 60));
    box.Picture().Clear(); // no size to take
    EXPECT_EQ(box.size(), QSize(50, 60));
}

TEST(QRImageAdapter, PalettesComeFromBitmapsOnly)
{
    TQRImageAdapter box(nullptr, 96);
    EXPECT_TRUE(box.GraphicPalette().isEmpty());
    TBitmap indexed(4, 4, TPixelFormat::pf8bit);
    indexed.SetPalette({qRgb(0, 0, 255), qRgb(255, 128, 0)});
    SetPicture(box, indexed);
    EXPECT_EQ(box.GraphicPalette(), (QVector<QRgb>{qRgb(0, 0, 255), qRgb(255, 128, 0)}));
    TJPEGImage jpeg;
    jpeg.Assign(Solid(4, 4));
    SetPicture(box, jpeg);
    EXPECT_TRUE(box.GraphicPalette().isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Where the box prints: a 150 ppi canvas makes the box (120, 120)-(1120, 1620), 1000 x 1500.

struct PlacementCase {
    const char* name;
    int pw, ph;
    bool stretch, center;
    int ppi;
    QRect expected;
};

class PrintPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PrintPlacement, LandsExactly)
{
    const PlacementCase& c = GetParam();
    TQuickReportImage report(nullptr, c.ppi);
    TQRImageAdapter& box = *report.QRImage1;
    box.setStretch(c.stretch);
    box.setCenter(c.center);
    SetPicture(box, Solid(c.pw, c.ph));
    const QImage page = PrintBox(box);
    ExpectExactRect(page, c.expected, Ink::Red, Ink::Grey);
}

INSTANTIATE_TEST_SUITE_P(
    Box, PrintPlacement,
    ::testing::Values(
        // 640 px at 96 ppi is 1000 px at 150 dpi: fills the box exactly.
        PlacementCase{"ExactBox", 640, 960, true, true, 96, QRect(120, 120, 1000, 1500)},
        // trunc(960 * 1000 / 641) = 1497, centred by trunc(3 / 2) = 1.
        PlacementCase{"OnePixelTooWide", 641, 960, true, true, 96, QRect(120, 121, 1000, 1497)},
        // 500 x 375 natural size, shifted by 500 / 2 and trunc(1125 / 2).
        PlacementCase{"SmallIsNotEnlarged", 320, 240, true, true, 96, QRect(370, 682, 500, 375)},
        PlacementCase{"SmallWithoutStretch", 320, 240, false, true, 96, QRect(370, 682, 500, 375)},
        PlacementCase{"SmallNotCentred", 320, 240, true, false, 96, QRect(120, 120, 500, 375)},
        // Same aspect as the box but bigger: full height (the equal-ratio branch).
        PlacementCase{"BoxAspectBigger", 1280, 1920, true, true, 96, QRect(120, 120, 1000, 1500)},
        // h' = trunc(1280 * 1000 / 1920) = 666, off = trunc(834 / 2) = 417.
        PlacementCase{"WideBigger", 1920, 1280, true, true, 96, QRect(120, 537, 1000, 666)},
        // w' = trunc(640 * 1500 / 1920) = 500, off = 250.
        PlacementCase{"TallBigger", 640, 1920, true, true, 96, QRect(370, 120, 500, 1500)},
        // At 120 ppi: 320 px are 2.667 in = 400 px, centred by 300 and 600.
        PlacementCase{"Screen120", 320, 240, true, true, 120, QRect(420, 720, 400, 300)},
        // 700 x 1000 fits the 800 x 1200 screen box at 120 ppi: natural size 875 x 1250.
        PlacementCase{"Screen120FitsThere", 700, 1000, true, true, 120, QRect(182, 245, 875, 1250)},
        // Too big without Stretch: natural size, cut at the box.
        PlacementCase{"BigWithoutStretch", 800, 1200, false, true, 96, QRect(120, 120, 1000, 1500)},
        PlacementCase{"BigWithoutStretchOrCentre", 800, 1200, false, false, 96, QRect(120, 120, 1000, 1500)}),
    [](const ::testing::TestParamInfo<PlacementCase>& info) { return std::string(info.param.name); });

TEST(PrintBox, BigPictureWithoutStretchIsCentredAndCut)
{
    TQuickReportImage report(nullptr, 96);
    TQRImageAdapter& box = *report.QRImage1;
    box.setStretch(false);
    SetPicture(box, Quadrants(800, 1200));
    const QImage page = PrintBox(box);
    // 1250 x 1875 shifted by trunc(-250 / 2) and trunc(-375 / 2): the picture's middle is at
    // the box's middle (620, 870.5); every corner of the box shows the matching quarter.
    EXPECT_EQ(InkAt(page, 120, 120), Ink::Red);
    EXPECT_EQ(InkAt(page, 1119, 120), Ink::Green);
    EXPECT_EQ(InkAt(page, 120, 1619), Ink::Blue);
    EXPECT_EQ(InkAt(page, 1119, 1619), Ink::Yellow);
    EXPECT_EQ(InkAt(page, 617, 866), Ink::Red);
    EXPECT_EQ(InkAt(page, 623, 866), Ink::Green);
    EXPECT_EQ(InkAt(page, 617, 875), Ink::Blue);
    EXPECT_EQ(InkAt(page, 623, 875), Ink::Yellow);
    // Nothing outside the box.
    EXPECT_EQ(InkAt(page, 119, 500), Ink::Grey);
    EXPECT_EQ(InkAt(page, 1120, 500), Ink::Grey);
    EXPECT_EQ(InkAt(page, 500, 119), Ink::Grey);
    EXPECT_EQ(InkAt(page, 500, 1620), Ink::Grey);
}

TEST(PrintBox, WithoutCentreABigPictureShowsItsTopLeft)
{
    TQuickReportImage report(nullptr, 96);
    TQRImageAdapter& box = *report.QRImage1;
    box.setStretch(false);
    box.setCenter(false);
    // Natural 1250 x 1875 from the box corner: the split at 625, 937.5 falls inside the box.
    SetPicture(box, Quadrants(800, 1200));
    const QImage page = PrintBox(box);
    EXPECT_EQ(InkAt(page, 740, 1050), Ink::Red);
    EXPECT_EQ(InkAt(page, 750, 1050), Ink::Green);
    EXPECT_EQ(InkAt(page, 740, 1062), Ink::Blue);
    EXPECT_EQ(InkAt(page, 1119, 1619), Ink::Yellow);
}

TEST(PrintBox, EmptyPictureFillsTheBoxWithItsColour)
{
    TQuickReportImage report(nullptr, 96);
    TQRImageAdapter& box = *report.QRImage1;
    ExpectExactRect(PrintBox(box), QRect(120, 120, 1000, 1500), Ink::White, Ink::Grey);
    box.setColor(Qt::blue);
    SetPicture(box, TBitmap()); // a graphic of no size counts as empty
    ExpectExactRect(PrintBox(box), QRect(120, 120, 1000, 1500), Ink::Blue, Ink::Grey);
}

TEST(PrintBox, UnprintableMarginsShiftThePage)
{
    TQuickReportImage report(nullptr, 96);
    SetPicture(*report.QRImage1, Solid(640, 960));
    ExpectExactRect(PrintBox(*report.QRImage1, 30, 40), QRect(90, 80, 1000, 1500), Ink::Red, Ink::Grey);
}

TEST(PrintBox, OffsetsMoveTheBox)
{
    TQuickReportImage report(nullptr, 96);
    SetPicture(*report.QRImage1, Solid(640, 960));
    QImage page = GreyPage();
    QPainter painter(&page);
    // 254 tenths of a millimetre are one inch: 150 px. Half an inch across, a fifth down.
    report.QRImage1->Print(TQRPrinterCanvas(painter, 150, 150), 127, 50.8L);
    painter.end();
    ExpectExactRect(page, QRect(195, 150, 1000, 1500), Ink::Red, Ink::Grey);
}

TEST(PrintBox, PaletteBitmapPrintsInItsColoursAndTheCanvasIsGivenBack)
{
    TQuickReportImage report(nullptr, 96);
    TBitmap indexed(64, 64, TPixelFormat::pf8bit);
    indexed.SetPalette({qRgb(0, 0, 255), qRgb(255, 255, 0)});
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            indexed.ScanLine(y)[x] = x < 32 ? 0 : 1;
    SetPicture(*report.QRImage1, indexed);

    QImage page = GreyPage();
    QPainter painter(&page);
    painter.setBrush(QBrush(Qt::green, Qt::Dense4Pattern));
    painter.setClipRect(QRect(0, 0, 1240, 1754));
    report.QRImage1->Print(TQRPrinterCanvas(painter, 150, 150), 0, 0);
    EXPECT_EQ(painter.brush(), QBrush(Qt::green, Qt::Dense4Pattern));
    EXPECT_TRUE(painter.hasClipping());
    EXPECT_EQ(painter.clipBoundingRect().toRect(), QRect(0, 0, 1240, 1754));
    painter.end();
    // 64 px natural are 100 px at 150 dpi, centred at (570, 820); the halves split at 620.
    struct Probe {
        int x, y;
        Ink ink;
    };
    const Probe probes[] = {{569, 870, Ink::Grey}, {570, 870, Ink::Blue},   {619, 870, Ink::Blue},
                            {620, 870, Ink::Yellow}, {669, 870, Ink::Yellow}, {670, 870, Ink::Grey},
                            {600, 819, Ink::Grey}, {600, 820, Ink::Blue},   {640, 919, Ink::Yellow},
                            {640, 920, Ink::Grey}};
    for (const Probe& p : probes)
        EXPECT_EQ(InkAt(page, p.x, p.y), p.ink) << "(" << p.x << ", " << p.y << ")";
}

TEST(PrintBox, DrawingFailureStillGivesTheCanvasBack)
{
    TQuickReportImage report(nullptr, 96);
    report.QRImage1->Picture().SetGraphic(
        std::make_unique<HookGraphic>(100, 100, [] { throw std::runtime_error("drawing failed"); }));
    QImage page = GreyPage();
    QPainter painter(&page);
    EXPECT_THROW(report.QRImage1->Print(TQRPrinterCanvas(painter, 150, 150), 0, 0), std::runtime_error);
    EXPECT_FALSE(painter.hasClipping());
    EXPECT_EQ(painter.brush(), QBrush());
    EXPECT_TRUE(report.QRImage1->Picture().HasGraphic());
}

TEST(PrintPage, BandIsWhiteFromTheMarginAndTheBoxOnTop)
{
    TQuickReportImage report(nullptr, 96);
    // A low strip, so that the band's middle stays uncovered: 500 x 31 px from (370, 854).
    SetPicture(*report.QRImage1, Solid(320, 20, kBlue));
    QImage page = GreyPage();
    QPainter painter(&page);
    report.DrawPage(TQRPrinterCanvas(painter, 150, 150));
    painter.end();
    // Band: from 10 mm (59 px) to 10 + 189.971 mm (1181 px) across, 10 + 286.279 mm (1750 px) down.
    ExpectExactRect(page, QRect(59, 59, 1181 - 59, 1750 - 59), Ink::White, Ink::Grey);
    ExpectExactRect(page, QRect(370, 854, 500, 31), Ink::Blue, Ink::White);
}

// ---------------------------------------------------------------------------------------------
// The on-screen view (layout only)

TEST(QRImageAdapterView, DestinationRectangles)
{
    struct Case {
        int pw, ph;
        bool stretch, center;
        QRect expected; // in the 640 x 960 control
    };
    const Case cases[] = {
        {1280, 1000, true, true, QRect(0, 230, 640, 500)},
        {1280, 1003, true, false, QRect(0, 0, 640, 502)}, // 501.5 rounds to even 502
        {1280, 1001, true, false, QRect(0, 0, 640, 500)}, // 500.5 rounds to even 500
        {100, 3000, true, true, QRect(304, 0, 32, 960)},  // round(960 / 3000 * 100) = 32
        {2000, 6000, true, true, QRect(160, 0, 320, 960)}, // width first: 640 x 1920, then height
        {100, 100, true, true, QRect(270, 430, 100, 100)}, // never enlarged
        {100, 100, false, true, QRect(270, 430, 100, 100)},
        {1000, 1000, false, true, QRect(-180, -20, 1000, 1000)},
        {1000, 1000, false, false, QRect(0, 0, 1000, 1000)},
    };
    for (const Case& c : cases) {
        TQuickReportImage report(nullptr, 96);
        TQRImageAdapter& box = *report.QRImage1;
        box.setStretch(c.stretch);
        box.setCenter(c.center);
        SetPicture(box, Solid(c.pw, c.ph));
        EXPECT_EQ(box.ScreenDestinationRect(), c.expected) << c.pw << " x " << c.ph;
    }
    TQuickReportImage report(nullptr, 96);
    EXPECT_EQ(report.QRImage1->ScreenDestinationRect(), QRect(0, 0, 640, 960)) << "no graphic";
}

TEST(QRImageAdapterView, PaintsThePictureAndTheLayoutOutline)
{
    TQRImageAdapter box(nullptr, 96);
    box.resize(40, 30);
    SetPicture(box, Solid(10, 10, kBlue));
    QImage view(40, 30, QImage::Format_RGB32);
    view.fill(QColor(128, 128, 128));
    {
        QPainter painter(&view);
        box.Paint(painter);
    }
    ExpectExactRect(view, QRect(15, 10, 10, 10), Ink::Blue, Ink::Grey);
    EXPECT_EQ(InkAt(view, 0, 0), Ink::Grey) << "outline only in layout mode";

    box.setLayoutMode(true);
    view.fill(QColor(128, 128, 128));
    {
        QPainter painter(&view);
        box.Paint(painter);
    }
    int black = 0, grey = 0;
    for (int x = 0; x < 40; ++x)
        (InkAt(view, x, 0) == Ink::Black ? black : grey)++;
    EXPECT_GT(black, 0);
    EXPECT_GT(grey, 0) << "the outline is dashed";
    EXPECT_EQ(InkAt(view, 20, 15), Ink::Blue);
}

// ---------------------------------------------------------------------------------------------
// Through a PDF device

class PrintPdf : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(HasPoppler()) << "pdfinfo and pdftoppm (poppler-utils) are needed; see scripts/install-deps.sh";
        ASSERT_TRUE(dir_.isValid());
    }

    // The page printed as a 600 dpi PDF by the job's own path (the one that hands a PDF to
    // the printing system).
    QString WritePdf(TQuickReportImage& report, const char* name)
    {
        const QString path = dir_.filePath(QString::fromLatin1(name) + QStringLiteral(".pdf"));
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(path);
        printer.setResolution(600);
        EXPECT_TRUE(report.PrintOn(printer));
        return path;
    }

    static void ExpectA4PortraitSinglePage(const QString& path)
    {
        const PdfFacts facts = ReadPdfInfo(path);
        ASSERT_TRUE(facts.ok) << facts.error.toStdString();
        EXPECT_EQ(facts.pages, 1);
        // A4 is 210 x 297 mm: 595.28 x 841.89 points.
        EXPECT_NEAR(facts.widthPt, 595.28, 0.5);
        EXPECT_NEAR(facts.heightPt, 841.89, 0.5);
    }

    QTemporaryDir dir_;
};

TEST_F(PrintPdf, ExactBoxOnAnA4PortraitPage)
{
    TQuickReportImage report(nullptr, 96);
    SetPicture(*report.QRImage1, Quadrants(640, 960));
    const QString path = WritePdf(report, "exact");
    ExpectA4PortraitSinglePage(path);
    // At 150 dpi the box spans 120.3 to 1120.3 across and 120.3 to 1620.3 down (20.37 mm from
    // the paper edges, 169.33 x 254 mm).
    const QImage page = RasterisePdf(path, 150);
    ASSERT_FALSE(page.isNull());
    EXPECT_EQ(page.width(), 1240); // 210 mm at 150 dpi
    EXPECT_NEAR(page.height(), 1754, 1); // 297 mm
    struct Probe {
        int x, y;
        Ink ink;
    };
    const Probe probes[] = {
        {123, 123, Ink::Red},     {1117, 123, Ink::Green}, {123, 1617, Ink::Blue}, {1117, 1617, Ink::Yellow},
        {117, 123, Ink::White},   {123, 117, Ink::White},  {1123, 123, Ink::White}, {1117, 1623, Ink::White},
        {617, 867, Ink::Red},     {623, 873, Ink::Yellow}, {20, 20, Ink::White},    {1220, 1730, Ink::White},
    };
    for (const Probe& p : probes)
        EXPECT_EQ(InkAt(page, p.x, p.y), p.ink) << "(" << p.x << ", " << p.y << ") " << InkName(InkAt(page, p.x, p.y));
}

TEST_F(PrintPdf, OnePixelTooWideTakesTheFit)
{
    TQuickReportImage report(nullptr, 96);
    SetPicture(*report.QRImage1, Solid(641, 960));
    const QString path = WritePdf(report, "wide");
    // At 600 dpi: box (481, 481)-(4481, 6481); fit height trunc(960 * 4000 / 641) = 5990 from
    // row 486, so rows 481 to 485 and 6476 to 6480 stay white.
    const QImage top = RasterisePdf(path, 600, QRect(400, 470, 200, 30));
    ASSERT_FALSE(top.isNull());
    EXPECT_EQ(InkAt(top, 100, 482 - 470), Ink::White);
    EXPECT_EQ(InkAt(top, 100, 484 - 470), Ink::White);
    EXPECT_EQ(InkAt(top, 100, 488 - 470), Ink::Red);
    EXPECT_EQ(InkAt(top, 483 - 400, 490 - 470), Ink::Red) << "full width";
    EXPECT_EQ(InkAt(top, 478 - 400, 490 - 470), Ink::White);
    const QImage bottom = RasterisePdf(path, 600, QRect(4400, 6460, 100, 30));
    ASSERT_FALSE(bottom.isNull());
    EXPECT_EQ(InkAt(bottom, 50, 6473 - 6460), Ink::Red);
    EXPECT_EQ(InkAt(bottom, 50, 6478 - 6460), Ink::White);
    EXPECT_EQ(InkAt(bottom, 4478 - 4400, 6470 - 6460), Ink::Red);
    EXPECT_EQ(InkAt(bottom, 4484 - 4400, 6470 - 6460), Ink::White);
}

TEST_F(PrintPdf, SmallPictureCentredAtNaturalSize)
{
    TQuickReportImage report(nullptr, 96);
    SetPicture(*report.QRImage1, Solid(320, 240));
    const QString path = WritePdf(report, "small");
    ExpectA4PortraitSinglePage(path);
    // 2000 x 1500 at 600 dpi from (1481, 2731): 370.25 to 870.25, 682.75 to 1057.75 at 150 dpi.
    const QImage page = RasterisePdf(path, 150);
    ASSERT_FALSE(page.isNull());
    EXPECT_EQ(InkAt(page, 373, 686), Ink::Red);
    EXPECT_EQ(InkAt(page, 867, 1054), Ink::Red);
    EXPECT_EQ(InkAt(page, 367, 800), Ink::White);
    EXPECT_EQ(InkAt(page, 873, 800), Ink::White);
    EXPECT_EQ(InkAt(page, 600, 679), Ink::White);
    EXPECT_EQ(InkAt(page, 600, 1061), Ink::White);
}

TEST_F(PrintPdf, BigPictureWithoutStretchIsCutAtTheBox)
{
    TQuickReportImage report(nullptr, 96);
    report.QRImage1->setStretch(false);
    SetPicture(*report.QRImage1, Quadrants(800, 1200));
    const QString path = WritePdf(report, "cut");
    const QImage page = RasterisePdf(path, 150);
    ASSERT_FALSE(page.isNull());
    struct Probe {
        int x, y;
        Ink ink;
    };
    const Probe probes[] = {
        {123, 500, Ink::Red},   {117, 500, Ink::White}, {1117, 500, Ink::Green}, {1123, 500, Ink::White},
        {500, 123, Ink::Red},   {500, 117, Ink::White}, {500, 1617, Ink::Blue},  {500, 1623, Ink::White},
        {616, 860, Ink::Red},   {624, 860, Ink::Green}, {616, 880, Ink::Blue},   {624, 880, Ink::Yellow},
    };
    for (const Probe& p : probes)
        EXPECT_EQ(InkAt(page, p.x, p.y), p.ink) << "(" << p.x << ", " << p.y << ") " << InkName(InkAt(page, p.x, p.y));
}

// The page carries the picture's own pixels, for the loaded bitmap of the left slot and the
// JPEG picture of the right slot alike: lossy image compression in the job shows here.
TEST_F(PrintPdf, PicturePrintsLosslessly)
{
    const QImage detailed = DetailedPicture(320, 240);
    TJPEGImage jpeg;
    jpeg.Assign(TBitmap::FromQImage(detailed));
    jpeg.SetCompressionQuality(10);
    jpeg.Compress();
    const TBitmap bitmap = TBitmap::FromQImage(detailed);
    const std::pair<const char*, const TGraphic*> cases[] = {{"bitmap", &bitmap}, {"jpeg", &jpeg}};
    for (const auto& [name, graphic] : cases) {
        SCOPED_TRACE(name);
        TQuickReportImage report(nullptr, 96);
        SetPicture(*report.QRImage1, *graphic);
        const QString path = WritePdf(report, name);
        // Natural size (one pixel is 1/96 inch), centred in the box: the corner at
        // 20.37 + (169.33 - 84.67) / 2 mm across and 20.37 + (254 - 63.5) / 2 mm down.
        const double pixelMm = 25.4 / 96;
        const QPointF corner(20.3729 + (169.3333 - 320 * pixelMm) / 2, 20.3729 + (254.0 - 240 * pixelMm) / 2);
        const QRect crop(1400, 2650, 2200, 1650); // 600 dpi pixels around the picture
        const QImage page = RasterisePdf(path, 600, crop);
        ASSERT_FALSE(page.isNull());
        const PrintedDiff diff = ComparePrinted(page, crop.topLeft(), 600, corner, pixelMm, detailed);
        EXPECT_EQ(diff.pixels, 320 * 240);
        EXPECT_EQ(diff.outside, 0);
        EXPECT_EQ(diff.worst, 0) << diff.over2pct << " pixels off by more than 2 %";
    }
}

TEST_F(PrintPdf, PrinterJobCarriesTheDocumentName)
{
    TQuickReportImage report(nullptr, 96);
    SetPicture(*report.QRImage1, Solid(640, 960, kGreen));
    const QString path = dir_.filePath(QStringLiteral("job.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    printer.setPageOrientation(QPageLayout::Landscape); // the report sets its own
    printer.setCopyCount(3);
    ASSERT_TRUE(report.PrintOn(printer));
    EXPECT_EQ(printer.docName(), TQuickReportImage::ReportTitle());
    EXPECT_EQ(printer.copyCount(), 1);
    EXPECT_TRUE(printer.fullPage());
    ExpectA4PortraitSinglePage(path);
    const PdfFacts facts = ReadPdfInfo(path);
    EXPECT_EQ(facts.title, QString::fromUtf8(" Aperçu avant impression"));
    const QImage page = RasterisePdf(path, 150);
    ASSERT_FALSE(page.isNull());
    EXPECT_EQ(InkAt(page, 123, 123), Ink::Green);
    EXPECT_EQ(InkAt(page, 1117, 1617), Ink::Green);
    EXPECT_EQ(InkAt(page, 117, 123), Ink::White);
    EXPECT_EQ(InkAt(page, 1123, 1623), Ink::White);
}

// ---------------------------------------------------------------------------------------------
// The print operation

TEST(PrintJob, WithoutPrinterNothingHappens)
{
    if (!QPrinterInfo::defaultPrinter().isNull())
        GTEST_SKIP() << "a default printer is reachable although CUPS_SERVER points nowhere";
    TQuickReportImage report(nullptr, 96);
    SetPicture(*report.QRImage1, Solid(64, 64));
    EXPECT_FALSE(report.Print());
    EXPECT_FALSE(report.Printing());
    EXPECT_TRUE(report.QRImage1->Picture().HasGraphic()) << "the picture stays in the box";
}

TEST(PrintJob, ARunningJobRefusesAnother)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TQuickReportImage report(nullptr, 96);
    bool nestedResult = true;
    bool wasPrinting = false;
    QPrinter nested(QPrinter::HighResolution);
    nested.setOutputFormat(QPrinter::PdfFormat);
    nested.setOutputFileName(dir.filePath(QStringLiteral("nested.pdf")));
    report.QRImage1->Picture().SetGraphic(std::make_unique<HookGraphic>(64, 64, [&] {
        wasPrinting = report.Printing();
        nestedResult = report.PrintOn(nested) || report.Print();
    }));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath(QStringLiteral("outer.pdf")));
    EXPECT_TRUE(report.PrintOn(printer));
    EXPECT_TRUE(wasPrinting);
    EXPECT_FALSE(nestedResult);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("nested.pdf"))));
    EXPECT_FALSE(report.Printing());
}

TEST(PrintJob, AFailedDrawingEndsTheJob)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TQuickReportImage report(nullptr, 96);
    report.QRImage1->Picture().SetGraphic(
        std::make_unique<HookGraphic>(64, 64, [] { throw std::runtime_error("drawing failed"); }));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath(QStringLiteral("failed.pdf")));
    EXPECT_THROW(report.PrintOn(printer), std::runtime_error);
    EXPECT_FALSE(report.Printing());

    SetPicture(*report.QRImage1, Solid(64, 64));
    QPrinter again(QPrinter::HighResolution);
    again.setOutputFormat(QPrinter::PdfFormat);
    again.setOutputFileName(dir.filePath(QStringLiteral("again.pdf")));
    EXPECT_TRUE(report.PrintOn(again)) << "a new job starts after the failed one";
}
