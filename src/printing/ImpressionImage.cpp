#include "printing/ImpressionImage.h"
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

namespace {

// Box of the picture on the page: 20.37 mm from the left and top paper edges, 169.33 x 254 mm,
// that is 77, 77, 640 x 960 pixels of a 96 ppi screen.
TQRPrintableSize PictureBox()
{
    constexpr long double kDesignTenthsPerPixel = 254.0L / 96.0L;
    return {77 * kDesignTenthsPerPixel, 77 * kDesignTenthsPerPixel,
            640 * kDesignTenthsPerPixel, 960 * kDesignTenthsPerPixel};
}

} // namespace

TQuickReportImage::TQuickReportImage(QObject* parent, int ppi)
    : QObject(parent), image_(std::make_unique<TQRImageAdapter>(nullptr, ppi))
{
    QRImage1 = image_.get();
    QRImage1->setObjectName(QStringLiteral("QRImage1"));
    QRImage1->setSize(PictureBox());
    QRImage1->setCenter(true);
    QRImage1->setStretch(true);
    QRImage1->setAutoSize(false);
}

TQuickReportImage::~TQuickReportImage() = default;

QString TQuickReportImage::ReportTitle()
{
    return QStringLiteral(" Aperçu avant impression");
}

void TQuickReportImage::SetupPage(QPagedPaintDevice& device)
{
    device.setPageSize(QPageSize(QPageSize::A4));
    device.setPageOrientation(QPageLayout::Portrait);
    device.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

void TQuickReportImage::DrawPage(QPainter& painter, const QPagedPaintDevice& device)
{
    DrawPage(TQRPrinterCanvas(painter, device));
}

void TQuickReportImage::DrawPage(const TQRPrinterCanvas& printer)
{
    // The detail band prints once, as a white rectangle at the top-left margin; it is taller
    // than the printable height but never makes a second page.
    const int left = printer.XPos(kMargin);
    const int top = printer.YPos(kMargin);
    const int right = printer.XPos(kMargin + kBandWidth);
    const int bottom = printer.YPos(kMargin + kBandHeight);
    printer.Canvas().fillRect(QRect(left, top, right - left, bottom - top), Qt::white);
    // Objects on the page itself come after the bands, at their absolute position.
    QRImage1->Print(printer, 0, 0);
}

void TQuickReportImage::SetPicture(const TPicture& picture)
{
    QRImage1->Picture().Assign(&picture);
}

bool TQuickReportImage::Print()
{
    if (printing_)
        return false;
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull())
        return false;
    QPrinter printer(info, QPrinter::HighResolution);
    return PrintOn(printer);
}

bool TQuickReportImage::PrintOn(QPrinter& printer)
{
    if (printing_)
        return false;
    printing_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{printing_};

    printer.setDocName(ReportTitle());
    printer.setCopyCount(1);
    printer.setCollateCopies(false);
    printer.setDuplex(QPrinter::DuplexNone);
    printer.setPaperSource(QPrinter::Auto);
    printer.setPrintRange(QPrinter::AllPages);
    printer.setFromTo(0, 0);
    // Full-page mode puts the origin at the paper's corner, so the box lands at its paper
    // position whatever the printer cannot reach.
    printer.setFullPage(true);
    SetupPage(printer);

    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    DrawPage(painter, printer);
    return painter.end();
}
