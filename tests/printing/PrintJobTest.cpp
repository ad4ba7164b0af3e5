// Real print jobs through a CUPS server of the tests' own (scripts/private-cups.sh): its own
// configuration folder and socket, named by CUPS_SERVER, a cups-pdf queue inside it as its
// default and the PDFs in a temporary folder. The server is stopped when the tests end; the
// system's cupsd, default printer and cups-pdf configuration are never touched. They run as
// root only (the cups-pdf backend needs it), and no paper is ever used.
#include "graphics/Bitmap.h"
#include "graphics/Picture.h"
#include "printing/ImpressionImage.h"
#include "printing/PdfTools.h"
#include "support/TestSupport.h"
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <gtest/gtest.h>
#include <functional>
#include <unistd.h>

namespace {

// The tests' own server, started in a temporary folder before the first test and stopped
// (the folder removed) after the last; libcups reads CUPS_SERVER once, so it comes first.
class PrivateCups : public testing::Environment {
public:
    void SetUp() override
    {
        if (getuid() != 0) {
            why_ = "not root: the cups-pdf backend needs it";
            return;
        }
        if (!dir_.isValid()) {
            why_ = "no temporary folder";
            return;
        }
        dir_.setAutoRemove(false); // the stop command removes it
        bool ok = false;
        const QByteArray out = RunTool(Script(), {QStringLiteral("start"), dir_.path()}, &ok);
        for (const QByteArray& line : out.split('\n')) {
            if (line.startsWith("CUPS_SERVER="))
                server_ = QString::fromLocal8Bit(line.mid(12));
            if (line.startsWith("QUEUE="))
                queue_ = QString::fromLocal8Bit(line.mid(6));
        }
        if (!ok || server_.isEmpty() || queue_.isEmpty()) {
            why_ = "the private CUPS server did not start: " + out.toStdString();
            return;
        }
        started_ = true;
        qputenv("CUPS_SERVER", server_.toLocal8Bit());
        // A user's own default (~/.cups/lpoptions) would win over the server's; these win over it.
        qputenv("LPDEST", queue_.toLocal8Bit());
        qputenv("PRINTER", queue_.toLocal8Bit());
    }
    void TearDown() override
    {
        if (!started_)
            return;
        bool ok = false;
        RunTool(Script(), {QStringLiteral("stop"), dir_.path()}, &ok);
        started_ = false;
    }
    bool Started() const { return started_; }
    const std::string& Why() const { return why_; }
    QString Queue() const { return queue_; }
    QString OutDir() const { return dir_.path() + QStringLiteral("/pdf"); }

private:
    static QString Script() { return QStringLiteral(CORVANDEL_SOURCE_DIR "/scripts/private-cups.sh"); }
    QTemporaryDir dir_{QStringLiteral("/tmp/corvandel-cups-XXXXXX")};
    QString server_, queue_;
    bool started_ = false;
    std::string why_;
};

PrivateCups* const cups = static_cast<PrivateCups*>(testing::AddGlobalTestEnvironment(new PrivateCups));

// The folder the private queue's cups-pdf writes to.
QString CupsPdfOutDir()
{
    return cups->OutDir();
}

QString DeviceOf(const QString& printer)
{
    bool ok = false;
    return QString::fromLocal8Bit(RunTool(QStringLiteral("lpstat"), {QStringLiteral("-v"), printer}, &ok));
}

bool JobsPending(const QString& printer)
{
    bool ok = false;
    const QByteArray out = RunTool(QStringLiteral("lpstat"), {QStringLiteral("-o"), printer}, &ok);
    return !out.trimmed().isEmpty();
}

// cups-pdf copies the job title into the PDF as bytes in parentheses, which readers take as
// PDFDocEncoding; read them back as the UTF-8 they were.
QString CupsPdfTitle(const QString& path)
{
    bool ok = false;
    const QByteArray out = RunTool(QStringLiteral("pdfinfo"), {QStringLiteral("-enc"), QStringLiteral("Latin1"), path}, &ok);
    for (const QByteArray& line : out.split('\n'))
        if (line.startsWith("Title:")) {
            QString title = QString::fromUtf8(line.mid(17));
            if (title.startsWith(QLatin1Char('(')) && title.endsWith(QLatin1Char(')')))
                title = title.mid(1, title.size() - 2);
            return title;
        }
    return QString();
}

// The private server's default printer, a cups-pdf queue, or an empty name when it is not
// there (the test then skips with SkipReason()).
QString CupsPdfPrinterOrSkip()
{
    if (!cups->Started())
        return QString();
    const QPrinterInfo printer = QPrinterInfo::defaultPrinter();
    if (printer.isNull() || printer.printerName() != cups->Queue())
        return QString();
    if (!DeviceOf(printer.printerName()).contains(QLatin1String("cups-pdf:")))
        return QString();
    return printer.printerName();
}

// Prints the picture as the print commands do and gives every PDF cups-pdf wrote since then
// with the report's title (other tests may print at the same time; one of them is this job).
std::string SkipReason()
{
    return cups->Started() ? "the private CUPS server's default is not its cups-pdf queue" : cups->Why();
}

QStringList PrintAndCollect(const QString& printer, const TBitmap& bitmap)
{
    const QDir outDir(CupsPdfOutDir());
    const QDateTime start = QDateTime::currentDateTime().addSecs(-1);

    TQuickReportImage report;
    TPicture picture;
    picture.Assign(&bitmap);
    report.QRImage1->setPicture(&picture);
    // A box of 640 x 960 screen pixels only at 96 ppi; elsewhere the natural size differs.
    if (report.QRImage1->PixelsPerInch() != 96)
        report.QRImage1->setPixelsPerInch(96);
    EXPECT_TRUE(report.Print()) << "the job was not handed to the printing system";
    EXPECT_FALSE(report.Printing());

    // Wait for cups-pdf to finish (a minute at most).
    for (int i = 0; i < 600 && JobsPending(printer); ++i)
        QThread::msleep(100);
    EXPECT_FALSE(JobsPending(printer)) << "the job did not finish within a minute";

    QStringList candidates;
    for (int i = 0; i < 50 && candidates.isEmpty(); ++i) {
        for (const QFileInfo& info : outDir.entryInfoList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Time))
            if (info.lastModified() >= start && CupsPdfTitle(info.filePath()) == TQuickReportImage::ReportTitle())
                candidates << info.filePath();
        if (candidates.isEmpty())
            QThread::msleep(100);
    }
    EXPECT_FALSE(candidates.isEmpty()) << "no new PDF titled like the report in " << outDir.path().toStdString();
    return candidates;
}

// Checks each candidate with `wrongWith` (an empty list: it is this job's page) and removes
// the page found, so the output folder keeps no litter.
void ExpectOneCandidate(const QStringList& candidates, const std::function<QStringList(const QString&)>& wrongWith)
{
    QStringList problems;
    for (const QString& path : candidates) {
        const QStringList wrong = wrongWith(path);
        if (wrong.isEmpty()) {
            QFile::remove(path);
            return;
        }
        problems << path + QStringLiteral(": ") + wrong.join(QStringLiteral("; "));
    }
    ADD_FAILURE() << "no candidate PDF shows the page:\n" << problems.join(QLatin1Char('\n')).toStdString();
}

} // namespace

TEST(PrintJobThroughCups, OnePageWithThePictureAndTheDocumentName)
{
    const QString printer = CupsPdfPrinterOrSkip();
    if (printer.isEmpty())
        GTEST_SKIP() << SkipReason();
    ASSERT_TRUE(HasPoppler()) << "pdfinfo and pdftoppm (poppler-utils) are needed";

    const QStringList candidates = PrintAndCollect(printer, MakeBitmap(640, 960, [](int x, int y) {
        const bool right = x >= 320, bottom = y >= 480;
        return bottom ? (right ? 0xFFFF00u : 0x0000FFu) : (right ? 0x00FF00u : 0xFF0000u);
    }));

    // The box 20.37 mm from the paper's left and top edges, 169.33 x 254 mm: 120.3 to 1120.3
    // across and 120.3 to 1620.3 down at 150 dpi, each quarter in its corner.
    struct Probe {
        int x, y;
        Ink ink;
    };
    const Probe probes[] = {
        {124, 124, Ink::Red},    {1116, 124, Ink::Green}, {124, 1616, Ink::Blue}, {1116, 1616, Ink::Yellow},
        {116, 124, Ink::White},  {124, 116, Ink::White},  {1124, 124, Ink::White}, {1116, 1624, Ink::White},
        {616, 866, Ink::Red},    {624, 874, Ink::Yellow}, {20, 20, Ink::White},    {1220, 1730, Ink::White},
    };
    ExpectOneCandidate(candidates, [&](const QString& path) {
        QStringList wrong;
        const PdfFacts facts = ReadPdfInfo(path);
        if (!facts.ok)
            wrong << facts.error;
        if (facts.pages != 1)
            wrong << QStringLiteral("%1 pages").arg(facts.pages);
        // A4 portrait: 595.28 x 841.89 points.
        if (qAbs(facts.widthPt - 595.28) > 1.0 || qAbs(facts.heightPt - 841.89) > 1.0)
            wrong << QStringLiteral("page %1 x %2 pt").arg(facts.widthPt).arg(facts.heightPt);
        const QImage page = RasterisePdf(path, 150);
        if (page.isNull())
            wrong << QStringLiteral("not rasterised");
        else
            for (const Probe& p : probes) {
                const Ink ink = page.rect().contains(p.x, p.y) ? InkOf(page.pixel(p.x, p.y)) : Ink::Other;
                if (ink != p.ink)
                    wrong << QStringLiteral("(%1, %2) is %3, expected %4")
                                 .arg(p.x).arg(p.y).arg(QLatin1String(InkName(ink)), QLatin1String(InkName(p.ink)));
            }
        return wrong;
    });
}

// The job carries the picture's own pixels: the page, rendered at the job's resolution and
// read back at the centre of every picture pixel, gives the source exactly.
TEST(PrintJobThroughCups, PrintedPixelsAreThePicturesOwn)
{
    const QString printer = CupsPdfPrinterOrSkip();
    if (printer.isEmpty())
        GTEST_SKIP() << SkipReason();
    ASSERT_TRUE(HasPoppler()) << "pdfinfo and pdftoppm (poppler-utils) are needed";

    const QImage detailed = DetailedPicture(320, 240);
    const QStringList candidates = PrintAndCollect(printer, TBitmap::FromQImage(detailed));
    const int dpi = QPrinter(QPrinterInfo::printerInfo(printer), QPrinter::HighResolution).resolution();
    ASSERT_GT(dpi, 0);

    // Natural size (one pixel is 1/96 inch), centred in the box.
    const double pixelMm = 25.4 / 96;
    const QPointF corner(20.3729 + (169.3333 - 320 * pixelMm) / 2, 20.3729 + (254.0 - 240 * pixelMm) / 2);
    const QRect crop(int(corner.x() / 25.4 * dpi) - 10, int(corner.y() / 25.4 * dpi) - 10,
                     int(320 * pixelMm / 25.4 * dpi) + 20, int(240 * pixelMm / 25.4 * dpi) + 20);
    ExpectOneCandidate(candidates, [&](const QString& path) {
        QStringList wrong;
        const QImage page = RasterisePdf(path, dpi, crop);
        if (page.isNull())
            return QStringList{QStringLiteral("not rasterised")};
        const PrintedDiff diff = ComparePrinted(page, crop.topLeft(), dpi, corner, pixelMm, detailed);
        if (diff.outside || diff.worst)
            wrong << QStringLiteral("at %1 dpi: worst pixel off by %2 levels, %3 of %4 off by more than 2 %, %5 outside")
                         .arg(dpi).arg(diff.worst).arg(diff.over2pct).arg(diff.pixels).arg(diff.outside);
        return wrong;
    });
}
