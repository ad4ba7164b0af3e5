#pragma once
#include "printing/QRImageAdapter.h"
#include <QObject>
#include <QString>
#include <memory>

class QPagedPaintDevice;
class QPainter;
class QPrinter;

// The one-page print report: never shown, it lays out a single picture box on an A4 portrait
// page and sends the page straight to the default printer, without dialog or preview.
class TQuickReportImage : public QObject {
    Q_OBJECT
public:
    explicit TQuickReportImage(QObject* parent = nullptr, int ppi = 0);
    ~TQuickReportImage() override;

    // The job's document name.
    static QString ReportTitle();
    // Report margins and the detail band, in tenths of a millimetre.
    static constexpr long double kMargin = 100.0L;
    static constexpr long double kBandWidth = 1899.71L;
    static constexpr long double kBandHeight = 2862.79L;

    // The picture box, placed on the page itself.
    TQRImageAdapter* QRImage1 = nullptr;
    // The picture the next print puts on the page (a copy).
    void SetPicture(const TPicture& picture);

    // Prints the page on the system's default printer and returns once the job is handed to
    // the printing system. Without a printer, or while a job is running, does nothing and
    // returns false.
    bool Print();
    // The same job on a given printer (a PDF printer in tests).
    bool PrintOn(QPrinter& printer);
    bool Printing() const { return printing_; }

    // A4 portrait, with the device's origin at the paper's corner.
    static void SetupPage(QPagedPaintDevice& device);
    // Draws the page on a device set up by SetupPage (a printer or a PDF writer).
    void DrawPage(QPainter& painter, const QPagedPaintDevice& device);
    void DrawPage(const TQRPrinterCanvas& printer);

private:
    std::unique_ptr<TQRImageAdapter> image_;
    bool printing_ = false;
};
