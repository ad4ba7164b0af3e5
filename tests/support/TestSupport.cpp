#include "support/TestSupport.h"
#include <QFile>
#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <memory>

QString CorpusDir()
{
    const QString dir = QStringLiteral(CORVANDEL_CORPUS_DIR);
    return QFileInfo(dir).isDir() ? QDir(dir).canonicalPath() : QString();
}

TBitmap MakeBitmap(int w, int h, const std::function<std::uint32_t(int, int)>& fill)
{
    TBitmap bmp(w, h);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = bmp.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            const std::uint32_t c = fill(x, y);
            row[3 * x] = c & 0xFF;
            row[3 * x + 1] = (c >> 8) & 0xFF;
            row[3 * x + 2] = (c >> 16) & 0xFF;
        }
    }
    return bmp;
}

TBitmap GreyBitmap(int w, int h, std::initializer_list<int> values)
{
    std::vector<int> v(values);
    return MakeBitmap(w, h, [&](int x, int y) {
        const std::uint32_t g = std::uint32_t(v.at(std::size_t(y * w + x)));
        return (g << 16) | (g << 8) | g;
    });
}

std::vector<int> GreyValues(const TBitmap& bmp)
{
    std::vector<int> out;
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = 0; x < bmp.Width(); ++x)
            out.push_back(bmp.ScanLine(y)[3 * x]);
    return out;
}

std::uint32_t PixelAt(const TBitmap& bmp, int x, int y)
{
    const std::uint8_t* p = bmp.ScanLine(y) + 3 * x;
    return (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
}

QString WriteFixtureFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    EXPECT_EQ(f.write(bytes), bytes.size()) << path.toStdString();
    return path;
}

QString ConvertTool()
{
    const QByteArray env = qgetenv("CORVANDEL_CONVERT");
    return env.isEmpty() ? QStringLiteral(CORVANDEL_BINARY_DIR "/corvandel-convert") : QString::fromLocal8Bit(env);
}

ToolRun RunConvert(const QStringList& args)
{
    QProcess p;
    p.start(ConvertTool(), args);
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(), p.readAllStandardError()};
}

QByteArray ReadFileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WhenModalShown(const std::function<void(QWidget*)>& check)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, check] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal && ++*tries < 300)
            return;
        timer->stop();
        timer->deleteLater();
        check(modal);
    });
    timer->start();
}
