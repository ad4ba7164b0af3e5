#pragma once
// Reading back PDF pages in the printing tests: facts through pdfinfo, pixels through pdftoppm
// (both from poppler-utils).
#include <QFile>
#include <QImage>
#include <QPointF>
#include <QProcess>
#include <QRect>
#include <QRgb>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

struct PdfFacts {
    bool ok = false;
    int pages = 0;
    double widthPt = 0;
    double heightPt = 0;
    QString title; // exactly as stored, leading blanks included
    QString error;
};

inline bool HasPoppler()
{
    return !QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty()
        && !QStandardPaths::findExecutable(QStringLiteral("pdftoppm")).isEmpty();
}

inline QByteArray RunTool(const QString& program, const QStringList& args, bool* ok)
{
    QProcess process;
    process.start(program, args);
    *ok = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
    return process.readAllStandardOutput() + process.readAllStandardError();
}

inline PdfFacts ReadPdfInfo(const QString& path)
{
    PdfFacts facts;
    bool ok = false;
    const QByteArray out = RunTool(QStringLiteral("pdfinfo"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), path}, &ok);
    if (!ok) {
        facts.error = QString::fromUtf8(out);
        return facts;
    }
    for (const QString& line : QString::fromUtf8(out).split(QLatin1Char('\n'))) {
        // pdfinfo pads every label to 17 columns; the value starts right after.
        const QString value = line.mid(17);
        if (line.startsWith(QLatin1String("Pages:")))
            facts.pages = value.trimmed().toInt();
        else if (line.startsWith(QLatin1String("Title:")))
            facts.title = value;
        else if (line.startsWith(QLatin1String("Page size:"))) {
            const QStringList parts = value.simplified().split(QLatin1Char(' '));
            if (parts.size() >= 3) {
                facts.widthPt = parts[0].toDouble();
                facts.heightPt = parts[2].toDouble();
            }
        }
    }
    facts.ok = true;
    return facts;
}

// The first page at dpi pixels per inch; crop (in those pixels) limits the area rendered.
inline QImage RasterisePdf(const QString& path, int dpi, const QRect& crop = QRect())
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return QImage();
    const QString prefix = dir.filePath(QStringLiteral("page"));
    QStringList args{QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-png"), QStringLiteral("-singlefile"),
                     QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1")};
    if (!crop.isNull())
        args << QStringLiteral("-x") << QString::number(crop.x()) << QStringLiteral("-y") << QString::number(crop.y())
             << QStringLiteral("-W") << QString::number(crop.width()) << QStringLiteral("-H")
             << QString::number(crop.height());
    args << path << prefix;
    bool ok = false;
    RunTool(QStringLiteral("pdftoppm"), args, &ok);
    if (!ok)
        return QImage();
    return QImage(prefix + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32);
}

// The colours the printing tests paint with, told apart by the nearest one.
enum class Ink { White, Red, Green, Blue, Yellow, Black, Grey, Other };

inline Ink InkOf(QRgb c)
{
    struct Ref {
        Ink ink;
        int r, g, b;
    };
    static const Ref refs[] = {{Ink::White, 255, 255, 255}, {Ink::Red, 255, 0, 0},    {Ink::Green, 0, 255, 0},
                               {Ink::Blue, 0, 0, 255},      {Ink::Yellow, 255, 255, 0}, {Ink::Black, 0, 0, 0},
                               {Ink::Grey, 128, 128, 128}};
    Ink best = Ink::Other;
    int bestDist = std::numeric_limits<int>::max();
    for (const Ref& ref : refs) {
        const int dr = qRed(c) - ref.r, dg = qGreen(c) - ref.g, db = qBlue(c) - ref.b;
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDist) {
            bestDist = d;
            best = ref.ink;
        }
    }
    // Far from all of them: something unexpected was drawn.
    return bestDist <= 60 * 60 ? best : Ink::Other;
}

inline const char* InkName(Ink ink)
{
    switch (ink) {
    case Ink::White: return "white";
    case Ink::Red: return "red";
    case Ink::Green: return "green";
    case Ink::Blue: return "blue";
    case Ink::Yellow: return "yellow";
    case Ink::Black: return "black";
    case Ink::Grey: return "grey";
    case Ink::Other: break;
    }
    return "other";
}

// How far a printed picture lies from its source. The page was rasterised at dpi with its
// top-left pixel at `origin` (page pixels); the picture's top-left corner is at `cornerMm` on
// the paper and each of its pixels is pixelMm wide and high. Every source pixel is read back
// at the centre of its footprint, so a lossless page gives the source exactly.
struct PrintedDiff {
    long long pixels = 0;   // source pixels compared
    long long outside = 0;  // footprints that fell outside the rasterised area
    int worst = 0;          // largest difference of one channel, in levels
    long long over2pct = 0; // pixels with a channel off by more than 2 % (5 levels)
};

inline PrintedDiff ComparePrinted(const QImage& page, QPoint origin, int dpi, QPointF cornerMm, double pixelMm,
                                  const QImage& source)
{
    PrintedDiff diff;
    const QImage src = source.convertToFormat(QImage::Format_RGB32);
    for (int j = 0; j < src.height(); ++j)
        for (int i = 0; i < src.width(); ++i) {
            ++diff.pixels;
            const double xMm = cornerMm.x() + (i + 0.5) * pixelMm, yMm = cornerMm.y() + (j + 0.5) * pixelMm;
            const QPoint at(int(std::floor(xMm / 25.4 * dpi)) - origin.x(), int(std::floor(yMm / 25.4 * dpi)) - origin.y());
            if (!page.rect().contains(at)) {
                ++diff.outside;
                continue;
            }
            const QRgb a = page.pixel(at), b = src.pixel(i, j);
            const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                    std::abs(qBlue(a) - qBlue(b))});
            diff.worst = std::max(diff.worst, d);
            if (d > 5)
                ++diff.over2pct;
        }
    return diff;
}

// A picture that lossy compression cannot keep: smooth ramps, fine noise and hard edges.
inline QImage DetailedPicture(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    std::uint32_t state = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            state = state * 1103515245u + 12345u;
            const int noise = int((state >> 16) & 63) - 32;
            const bool block = ((x / 7) + (y / 5)) % 2 == 0;
            const int r = x * 255 / std::max(1, w - 1);
            const int g = block ? 230 : 20;
            const int b = std::clamp(y * 255 / std::max(1, h - 1) + noise, 0, 255);
            img.setPixel(x, y, qRgb(r, g, b));
        }
    return img;
}
