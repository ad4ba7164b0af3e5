#pragma once
#include "graphics/Bitmap.h"
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

// The shared real-world samples beside the project, or an empty string when absent.
QString CorpusDir();
// Skips the current test when the corpus folder is not there.
#define SKIP_WITHOUT_CORPUS()                                                  \
    do {                                                                       \
        if (CorpusDir().isEmpty())                                             \
            GTEST_SKIP() << "../shared/corpus is not present";                 \
    } while (0)

// A 24-bit bitmap whose pixel (x, y) is fill(x, y) as 0xRRGGBB.
TBitmap MakeBitmap(int w, int h, const std::function<std::uint32_t(int, int)>& fill);
// A grey bitmap from values listed row by row.
TBitmap GreyBitmap(int w, int h, std::initializer_list<int> values);
// Grey values (the blue byte) of a bitmap, row by row.
std::vector<int> GreyValues(const TBitmap& bmp);
std::uint32_t PixelAt(const TBitmap& bmp, int x, int y); // 0xRRGGBB
QString ConvertTool(); // path of corvandel-convert
// Writes bytes to a file (a test fixture), failing the test when it cannot; returns the path.
QString WriteFixtureFile(const QString& path, const QByteArray& bytes);

struct ToolRun {
    int code; // -1 when the tool crashed or did not finish
    QByteArray out, err;
};
// Runs corvandel-convert with args and waits for it to end.
ToolRun RunConvert(const QStringList& args);
// The whole file, or an empty array when it cannot be read.
QByteArray ReadFileBytes(const QString& path);

class QWidget;
// Runs check on the modal dialog once it is up (or after a few seconds, with none).
void WhenModalShown(const std::function<void(QWidget*)>& check);
