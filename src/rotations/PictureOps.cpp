#include "rotations/PictureOps.h"
#include "graphics/Bitmap.h"
#include "graphics/JPEGImage.h"
#include "graphics/Picture.h"
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPalette>
#include <array>
#include <cstring>
#include <memory>
#include <utility>

TColor ColorToRGB(TColor color)
{
    if ((color & 0xFF000000u) == 0)
        return color;
    // Windows system colour indices, mapped onto the nearest palette roles.
    struct Entry { QPalette::ColorGroup group; QPalette::ColorRole role; };
    static const std::array<Entry, 25> roles = {{
        {QPalette::Active, QPalette::Mid},             // scroll bar
        {QPalette::Active, QPalette::Window},          // desktop
        {QPalette::Active, QPalette::Highlight},       // active caption
        {QPalette::Inactive, QPalette::Highlight},     // inactive caption
        {QPalette::Active, QPalette::Window},          // menu
        {QPalette::Active, QPalette::Base},            // window
        {QPalette::Active, QPalette::Shadow},          // window frame
        {QPalette::Active, QPalette::WindowText},      // menu text
        {QPalette::Active, QPalette::Text},            // window text
        {QPalette::Active, QPalette::HighlightedText}, // caption text
        {QPalette::Active, QPalette::Window},          // active border
        {QPalette::Inactive, QPalette::Window},        // inactive border
        {QPalette::Active, QPalette::Dark},            // application workspace
        {QPalette::Active, QPalette::Highlight},       // highlight
        {QPalette::Active, QPalette::HighlightedText}, // highlight text
        {QPalette::Active, QPalette::Button},          // button face
        {QPalette::Active, QPalette::Dark},            // button shadow
        {QPalette::Disabled, QPalette::Text},          // grey text
        {QPalette::Active, QPalette::ButtonText},      // button text
        {QPalette::Inactive, QPalette::HighlightedText}, // inactive caption text
        {QPalette::Active, QPalette::Light},           // button highlight
        {QPalette::Active, QPalette::Shadow},          // 3-D dark shadow
        {QPalette::Active, QPalette::Midlight},        // 3-D light
        {QPalette::Active, QPalette::ToolTipText},     // info text
        {QPalette::Active, QPalette::ToolTipBase},     // info background
    }};
    const std::size_t index = color & 0xFF;
    if (index >= roles.size())
        return 0;
    const QPalette palette = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                                 ? QGuiApplication::palette()
                                 : QPalette();
    const QColor c = palette.color(roles[index].group, roles[index].role);
    return RGBColor(c.red(), c.green(), c.blue());
}

void FlipPicture(TPicture& picture, std::uint8_t mode)
{
    TGraphic* graphic = picture.Graphic();
    if (!graphic)
        return;
    const int w = graphic->Width();
    const int h = picture.Height();
    TBitmap b(w, h, TPixelFormat::pf24bit);
    graphic->DrawOnto(b, 0, 0);

    // In place: swap pixel pairs (mode 0) or row pairs (mode 1); the middle stays.
    if (w <= 0 || h <= 0) {
        // nothing to move
    } else if (mode == fmTopBottom) {
        const std::size_t rowBytes = std::size_t(w) * 3;
        std::unique_ptr<std::uint8_t[]> tmp(new std::uint8_t[rowBytes]);
        for (int top = 0, bottom = h - 1; top < bottom; ++top, --bottom) {
            std::uint8_t* a = b.ScanLine(top);
            std::uint8_t* z = b.ScanLine(bottom);
            std::memcpy(tmp.get(), a, rowBytes);
            std::memcpy(a, z, rowBytes);
            std::memcpy(z, tmp.get(), rowBytes);
        }
    } else if (mode == fmMirror) {
        for (int y = 0; y < h; ++y) {
            std::uint8_t* row = b.ScanLine(y);
            for (int l = 0, r = w - 1; l < r; ++l, --r) {
                std::swap(row[3 * l], row[3 * r]);
                std::swap(row[3 * l + 1], row[3 * r + 1]);
                std::swap(row[3 * l + 2], row[3 * r + 2]);
            }
        }
    }
    // Any other mode copies the picture unchanged, as the block copy would.

    if (TBitmap* target = picture.AsBitmap()) {
        *target = std::move(b);
        picture.Changed();
    } else if (auto* jpeg = dynamic_cast<TJPEGImage*>(graphic)) {
        jpeg->Assign(std::move(b));
        picture.Changed();
    } else {
        picture.SetGraphic(std::make_unique<TBitmap>(std::move(b)));
    }

    // The view repaints before we return; clicks wait for the next turn of the loop.
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void RotatePicture(const TPicture& source, TPicture& destination)
{
    TBitmap s;
    if (const TBitmap* bmp = source.AsBitmap()) {
        s = *bmp;
    } else if (const TGraphic* g = source.Graphic(); g && !g->Empty()) {
        s.SetSize(g->Width(), g->Height());
        g->DrawOnto(s, 0, 0);
    }
    s.SetPixelFormat(TPixelFormat::pf24bit);

    const int w = s.Width();
    const int h = s.Height();
    TBitmap d(h, w, TPixelFormat::pf24bit);
    // S(x, y) goes to D(h - 1 - y, x): the top row becomes the right-hand column.
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* src = s.ScanLine(y);
        const int dx = 3 * (h - 1 - y);
        for (int x = 0; x < w; ++x) {
            std::uint8_t* dst = d.ScanLine(x) + dx;
            dst[0] = src[3 * x];
            dst[1] = src[3 * x + 1];
            dst[2] = src[3 * x + 2];
        }
    }
    destination.SetGraphic(std::make_unique<TBitmap>(std::move(d)));
}

void ApplyChannelGains(TBitmap& source, TBitmap& destination, TColor color, QObject* repaint)
{
    const TColor rgb = ColorToRGB(color);
    const int r = int(rgb & 0xFF), g = int((rgb >> 8) & 0xFF), b = int((rgb >> 16) & 0xFF);

    source.SetPixelFormat(TPixelFormat::pf24bit);
    destination.SetPixelFormat(TPixelFormat::pf24bit);
    if (destination.Width() != source.Width() || destination.Height() != source.Height())
        destination.SetSize(source.Width(), source.Height());

    std::array<std::uint8_t, 256> lb{}, lg{}, lr{};
    for (int v = 0; v < 256; ++v) {
        lb[v] = std::uint8_t(v * b / 255);
        lg[v] = std::uint8_t(v * g / 255);
        lr[v] = std::uint8_t(v * r / 255);
    }
    const int w = source.Width();
    for (int y = 0; y < source.Height(); ++y) {
        const std::uint8_t* s = source.ScanLine(y);
        std::uint8_t* d = destination.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            // Read the whole pixel first: s and d may be the same row.
            const std::uint8_t sb = s[3 * x], sg = s[3 * x + 1], sr = s[3 * x + 2];
            d[3 * x] = lb[sb];
            d[3 * x + 1] = lg[sg];
            d[3 * x + 2] = lr[sr];
        }
    }
    if (repaint)
        QMetaObject::invokeMethod(repaint, "repaint", Qt::DirectConnection);
}
