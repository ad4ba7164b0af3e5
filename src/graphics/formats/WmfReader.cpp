// Windows Metafiles, placeable (with the Aldus header) or plain. The records are walked
// once: every size, count and object index is checked, and the natural size is found.
#include "graphics/Exceptions.h"
#include "graphics/Limits.h"
#include "graphics/Metafile.h"
#include "graphics/formats/MetafileDib.h"
#include "graphics/formats/MetafileGdi.h"
#include "graphics/formats/MetafileClip.h"
#include "graphics/formats/MetafilePlayer.h"
#include "graphics/formats/Readers.h"
#include "graphics/formats/WmfInternal.h"
#include <cmath>
#include <memory>
#include <optional>

namespace metafile {

// Some writers pad the rows they announce but store them unpadded: use whichever fits.
std::size_t Bitmap16Stride(View p, std::size_t headerAt, std::size_t bitsAt)
{
    const std::size_t w = std::size_t(std::max<int>(0, p.s16(headerAt + 2)));
    const std::size_t h = std::size_t(std::max<int>(0, p.s16(headerAt + 4)));
    const std::size_t rowBytes = p.u16(headerAt + 6);
    const std::size_t tight = (w * p.u8(headerAt + 9) + 7) / 8;
    if (!p.has(bitsAt, rowBytes * h) && tight < rowBytes && p.has(bitsAt, tight * h))
        return tight;
    return rowBytes;
}

QImage DecodeBitmap16(View p, std::size_t headerAt, std::size_t bitsAt, QRgb zero, QRgb one)
{
    if (!CheckBitmap16(p, headerAt, bitsAt, nullptr))
        return QImage();
    const int w = p.s16(headerAt + 2), h = p.s16(headerAt + 4);
    const std::size_t rowBytes = Bitmap16Stride(p, headerAt, bitsAt);
    const int bpp = p.u8(headerAt + 9);
    if (bpp != 1 && bpp != 24 && bpp != 32)
        return QImage(); // palette bitmaps of the old device: their colours are unknown
    QImage img(w, h, QImage::Format_RGB32);
    if (img.isNull())
        return img;
    for (int y = 0; y < h; ++y) {
        const std::size_t row = bitsAt + std::size_t(y) * rowBytes;
        QRgb* d = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            if (bpp == 1) {
                d[x] = (p.u8(row + std::size_t(x >> 3)) >> (7 - (x & 7))) & 1 ? one : zero;
            } else {
                const std::size_t o = row + std::size_t(x) * std::size_t(bpp / 8);
                d[x] = qRgb(p.u8(o + 2), p.u8(o + 1), p.u8(o));
            }
        }
    }
    return img;
}

bool CheckBitmap16(View p, std::size_t headerAt, std::size_t bitsAt, QString* why)
{
    auto fail = [&](const QString& text) {
        if (why)
            *why = text;
        return false;
    };
    if (!p.has(headerAt, 10))
        return fail(QStringLiteral("en-tête de bitmap tronqué"));
    const int w = p.s16(headerAt + 2), h = p.s16(headerAt + 4);
    const std::size_t rowBytes = p.u16(headerAt + 6);
    const int planes = p.u8(headerAt + 8), bpp = p.u8(headerAt + 9);
    if (w <= 0 || h <= 0)
        return fail(QStringLiteral("dimensions de bitmap incorrectes (%1 x %2)").arg(w).arg(h));
    if (planes != 1 || (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32))
        return fail(QStringLiteral("format de bitmap incorrect (%1 plans, %2 bits)").arg(planes).arg(bpp));
    if (rowBytes < (std::size_t(w) * std::size_t(bpp) + 7) / 8)
        return fail(QStringLiteral("largeur de ligne de bitmap trop petite"));
    if (!p.has(bitsAt, Bitmap16Stride(p, headerAt, bitsAt) * std::size_t(h)))
        return fail(QStringLiteral("pixels de bitmap tronqués"));
    return true;
}

bool WmfPatternIsBitmap16(View p)
{
    if (p.u16(0) != kBsPattern)
        return false;
    const std::uint32_t header = p.u32(4);
    return header != 12 && header != 40 && header != 52 && header != 56 && header != 64 && header != 108
           && header != 124;
}

bool WmfRegionValid(View p)
{
    if (p.size() < 22 || p.u16(2) != 6)
        return false;
    const std::size_t scans = p.u16(10);
    std::size_t o = 22;
    for (std::size_t i = 0; i < scans; ++i) {
        const std::size_t count = p.u16(o);
        if (count % 2 || !p.has(o, 8 + 2 * count))
            return false;
        o += 8 + 2 * count;
    }
    return true;
}

QRegion ParseWmfRegion(View p)
{
    if (!WmfRegionValid(p))
        return QRegion();
    std::vector<QRect> rects;
    const std::size_t scans = p.u16(10);
    std::size_t o = 22;
    for (std::size_t i = 0; i < scans; ++i) {
        const std::size_t count = p.u16(o);
        const int top = p.s16(o + 2), bottom = p.s16(o + 4);
        for (std::size_t k = 0; k + 1 < count; k += 2) {
            const int left = p.s16(o + 6 + 2 * k), right = p.s16(o + 8 + 2 * k);
            if (right > left && bottom > top)
                rects.push_back(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)));
        }
        o += 8 + 2 * count;
    }
    return UniteRects(std::move(rects));
}

namespace {

[[noreturn]] void Fail(const QString& what)
{
    throw EInvalidGraphic(QStringLiteral("Métafichier WMF incorrect ou endommagé : %1").arg(what));
}

struct FunctionInfo {
    std::uint16_t function;
    std::uint16_t minParams; // bytes
    bool draws;
};

// Every record GDI knows, with the fewest parameter bytes it can have.
const FunctionInfo kFunctions[] = {
    {kWmfRealizePalette, 0, false}, {kWmfSetPalEntries, 4, false}, {kWmfSetBkMode, 2, false},
    {kWmfSetMapMode, 2, false}, {kWmfSetRop2, 2, false}, {kWmfSetRelAbs, 0, false},
    {kWmfSetPolyFillMode, 2, false}, {kWmfSetStretchBltMode, 2, false}, {kWmfSetTextCharExtra, 2, false},
    {kWmfRestoreDc, 2, false}, {kWmfResizePalette, 2, false}, {kWmfDibCreatePatternBrush, 4, false},
    {kWmfSetLayout, 0, false}, {kWmfSetBkColor, 4, false}, {kWmfSetTextColor, 4, false},
    {kWmfOffsetViewportOrg, 4, false}, {kWmfLineTo, 4, true}, {kWmfMoveTo, 4, false},
    {kWmfOffsetClipRgn, 4, false}, {kWmfFillRegion, 4, true}, {kWmfSetMapperFlags, 0, false},
    {kWmfSelectPalette, 2, false}, {kWmfPolygon, 2, true}, {kWmfPolyline, 2, true},
    {kWmfSetTextJustification, 0, false}, {kWmfSetWindowOrg, 4, false}, {kWmfSetWindowExt, 4, false},
    {kWmfSetViewportOrg, 4, false}, {kWmfSetViewportExt, 4, false}, {kWmfOffsetWindowOrg, 4, false},
    {kWmfScaleWindowExt, 8, false}, {kWmfScaleViewportExt, 8, false}, {kWmfExcludeClipRect, 8, false},
    {kWmfIntersectClipRect, 8, false}, {kWmfEllipse, 8, true}, {kWmfFloodFill, 0, false},
    {kWmfFrameRegion, 8, true}, {kWmfAnimatePalette, 4, false}, {kWmfTextOut, 2, true},
    {kWmfPolyPolygon, 2, true}, {kWmfExtFloodFill, 0, false}, {kWmfRectangle, 8, true},
    {kWmfSetPixel, 8, true}, {kWmfRoundRect, 12, true}, {kWmfPatBlt, 12, true},
    {kWmfSaveDc, 0, false}, {kWmfPie, 16, true}, {kWmfStretchBlt, 20, true},
    {kWmfEscape, 0, false}, {kWmfInvertRegion, 2, true}, {kWmfPaintRegion, 2, true},
    {kWmfSelectClipRegion, 2, false}, {kWmfSelectObject, 2, false}, {kWmfSetTextAlign, 2, false},
    {kWmfArc, 16, true}, {kWmfChord, 16, true}, {kWmfBitBlt, 16, true},
    {kWmfExtTextOut, 8, true}, {kWmfSetDibToDev, 18, true}, {kWmfDibBitBlt, 16, true},
    {kWmfDibStretchBlt, 20, true}, {kWmfStretchDib, 22, true}, {kWmfDeleteObject, 2, false},
    {kWmfCreatePalette, 4, false}, {kWmfCreatePatternBrush, 0, false}, {kWmfCreatePenIndirect, 10, false},
    {kWmfCreateFontIndirect, 18, false}, {kWmfCreateBrushIndirect, 8, false}, {kWmfCreateRegion, 0, false},
};

// GDI identifies a record by the low byte of its function number.
const FunctionInfo* FindFunction(std::uint16_t function)
{
    for (const FunctionInfo& f : kFunctions)
        if ((f.function & 0xFF) == (function & 0xFF))
            return &f;
    return nullptr;
}

QString Hex(unsigned v) { return QStringLiteral("0x%1").arg(v, 4, 16, QLatin1Char('0')); }

void CheckDibOrFail(View dib, unsigned usage, const QString& where, int rows = -1)
{
    DibHeader h;
    QString why;
    DibStatus st = ParseDibHeader(dib, h, &why);
    if (st == DibStatus::Ok) {
        const std::size_t start = usage <= kDibPalIndices ? PackedBitsOffset(dib, h, usage, rows) : 0;
        if (start > dib.size())
            Fail(QStringLiteral("%1 : table de couleurs de bitmap tronquée").arg(where));
        st = CheckDib(dib, usage, dib.from(start), &why, rows, true);
    }
    if (st == DibStatus::Damaged)
        Fail(QStringLiteral("%1 : %2").arg(where, why));
}

struct Scan {
    std::vector<bool> used; // object table slots in use
    bool drawn = false;
    bool fixedMode = false;
    std::optional<QPointF> winOrg;
    std::optional<QSizeF> winExt;
};

void CheckRecord(std::uint16_t function, View p, std::size_t index, Scan& scan)
{
    const QString where = QStringLiteral("enregistrement %1 (%2)").arg(index).arg(Hex(function));
    auto need = [&](std::uint64_t bytes) {
        if (bytes > p.size())
            Fail(QStringLiteral("%1 : %2 octets de paramètres attendus, %3 présents").arg(where).arg(bytes).arg(p.size()));
    };
    auto objectIndex = [&](std::size_t at) {
        const unsigned i = p.u16(at);
        if (i >= scan.used.size())
            Fail(QStringLiteral("%1 : objet %2 hors de la table (%3 objets)").arg(where).arg(i).arg(scan.used.size()));
        return i;
    };
    auto create = [&]() {
        for (std::size_t i = 0; i < scan.used.size(); ++i)
            if (!scan.used[i]) {
                scan.used[i] = true;
                return;
            }
        Fail(QStringLiteral("%1 : table des objets pleine (%2 objets)").arg(where).arg(scan.used.size()));
    };

    switch (function) {
    case kWmfPolygon:
    case kWmfPolyline:
        need(2 + 4ULL * p.u16(0));
        break;
    case kWmfPolyPolygon: {
        const std::uint64_t n = p.u16(0);
        need(2 + 2 * n);
        std::uint64_t total = 0;
        for (std::uint64_t i = 0; i < n; ++i)
            total += p.u16(2 + 2 * i);
        need(2 + 2 * n + 4 * total);
        break;
    }
    case kWmfTextOut: {
        const int len = p.s16(0);
        if (len < 0)
            Fail(QStringLiteral("%1 : longueur de texte négative").arg(where));
        need(2 + std::uint64_t(len) + 4);
        break;
    }
    case kWmfExtTextOut: {
        const int len = p.s16(4);
        if (len < 0)
            Fail(QStringLiteral("%1 : longueur de texte négative").arg(where));
        const bool rect = p.u16(6) & (kEtoOpaque | kEtoClipped);
        need(8 + std::uint64_t(len) + (rect && p.has(8, 8 + std::size_t(len)) ? 8 : 0));
        break;
    }
    case kWmfSelectObject:
    case kWmfSelectPalette:
    case kWmfSelectClipRegion:
    case kWmfInvertRegion:
    case kWmfPaintRegion:
        objectIndex(0);
        break;
    case kWmfDeleteObject:
        scan.used[objectIndex(0)] = false;
        break;
    case kWmfFillRegion:
    case kWmfFrameRegion:
        objectIndex(0);
        objectIndex(2);
        break;
    case kWmfCreatePalette:
        need(4 + 4ULL * p.u16(2));
        create();
        break;
    case kWmfSetPalEntries:
    case kWmfAnimatePalette:
        need(4 + 4ULL * p.u16(2));
        break;
    case kWmfCreatePenIndirect:
    case kWmfCreateFontIndirect:
    case kWmfCreateBrushIndirect:
        create();
        break;
    case kWmfCreateRegion:
        // GDI creates no object for a region it cannot read, and the slot stays free.
        if (WmfRegionValid(p))
            create();
        break;
    case kWmfCreatePatternBrush: {
        QString why;
        if (!CheckBitmap16(p, 0, 32, &why))
            Fail(QStringLiteral("%1 : %2").arg(where, why));
        create();
        break;
    }
    case kWmfDibCreatePatternBrush:
        if (WmfPatternIsBitmap16(p)) {
            // Some writers put a Bitmap16 where the DIB would be.
            QString why;
            if (!CheckBitmap16(p, 4, 14, &why))
                Fail(QStringLiteral("%1 : %2").arg(where, why));
        } else {
            CheckDibOrFail(p.from(4), p.u16(2) == 1 ? kDibPalColors : kDibRgbColors, where);
        }
        create();
        break;
    case kWmfBitBlt:
    case kWmfStretchBlt: {
        const std::size_t at = function == kWmfBitBlt ? 16 : 20;
        if (WmfHasBitmap(function, std::uint32_t(p.size() + 6))) {
            QString why;
            if (!CheckBitmap16(p, at, at + 10, &why))
                Fail(QStringLiteral("%1 : %2").arg(where, why));
        }
        break;
    }
    case kWmfDibBitBlt:
    case kWmfDibStretchBlt: {
        const std::size_t at = function == kWmfDibBitBlt ? 16 : 20;
        if (WmfHasBitmap(function, std::uint32_t(p.size() + 6)))
            CheckDibOrFail(p.from(at), kDibRgbColors, where);
        break;
    }
    case kWmfStretchDib:
        CheckDibOrFail(p.from(22), p.u16(4) == 1 ? kDibPalColors : kDibRgbColors, where);
        break;
    case kWmfSetDibToDev:
        CheckDibOrFail(p.from(18), p.u16(0) == 1 ? kDibPalColors : kDibRgbColors, where, p.u16(2));
        break;
    case kWmfSetMapMode: {
        const int mode = p.u16(0);
        if (!scan.drawn)
            scan.fixedMode = mode != kMmIsotropic && mode != kMmAnisotropic;
        break;
    }
    case kWmfSetWindowOrg:
        if (!scan.drawn)
            scan.winOrg = QPointF(p.s16(2), p.s16(0));
        break;
    case kWmfSetWindowExt:
        if (!scan.drawn && p.s16(0) != 0 && p.s16(2) != 0)
            scan.winExt = QSizeF(p.s16(2), p.s16(0));
        break;
    default:
        break;
    }
}

} // namespace
} // namespace metafile

std::unique_ptr<TGraphic> ReadWmf(const QByteArray& bytes)
{
    using namespace metafile;
    auto data = std::make_shared<Data>();
    data->kind = Kind::Wmf;
    data->bytes = bytes;
    const View all(bytes.constData(), std::size_t(bytes.size()));

    std::size_t pos = 0;
    bool placeable = false;
    QRectF bbox;
    int inch = 0;
    if (all.u32(0) == 0x9AC6CDD7u) {
        if (!all.has(0, 22))
            Fail(QStringLiteral("en-tête de placement tronqué"));
        placeable = true;
        const int l = all.s16(6), t = all.s16(8), r = all.s16(10), b = all.s16(12);
        bbox = QRectF(QPointF(std::min(l, r), std::min(t, b)), QPointF(std::max(l, r), std::max(t, b)));
        inch = all.u16(14);
        if (inch == 0)
            Fail(QStringLiteral("nombre d'unités par pouce nul"));
        if (bbox.width() <= 0 || bbox.height() <= 0)
            Fail(QStringLiteral("rectangle englobant vide (%1, %2, %3, %4)").arg(l).arg(t).arg(r).arg(b));
        pos = 22;
    }
    if (!all.has(pos, 18))
        Fail(QStringLiteral("en-tête tronqué"));
    const int type = all.u16(pos), headerWords = all.u16(pos + 2), version = all.u16(pos + 4);
    if ((type != 1 && type != 2) || headerWords != 9)
        Fail(QStringLiteral("ce n'est pas un métafichier Windows (type %1, en-tête de %2 mots)").arg(type).arg(headerWords));
    if (version != 0x0100 && version != 0x0300)
        Fail(QStringLiteral("version inconnue (%1)").arg(Hex(unsigned(version))));
    data->objectCount = all.u16(pos + 10);
    const std::uint64_t declaredBytes = 2 * std::uint64_t(all.u32(pos + 6)); // mtSize, in words
    pos += 18;

    Scan scan;
    scan.used.assign(std::size_t(data->objectCount), false);
    bool sawEof = false;
    while (pos < all.size()) {
        if (!all.has(pos, 6))
            Fail(QStringLiteral("enregistrement tronqué à l'octet %1").arg(pos));
        const std::uint64_t words = all.u32(pos);
        const std::uint16_t function = all.u16(pos + 4);
        if (words < 3)
            Fail(QStringLiteral("enregistrement de taille nulle à l'octet %1").arg(pos));
        if (words * 2 > all.size() - pos)
            Fail(QStringLiteral("enregistrement de %1 octets au-delà de la fin du fichier (octet %2)").arg(words * 2).arg(pos));
        const std::size_t size = std::size_t(words * 2);
        if ((function & 0xFF) == 0) {
            sawEof = true;
            break;
        }
        const FunctionInfo* info = FindFunction(function);
        if (!info)
            Fail(QStringLiteral("enregistrement inconnu %1 à l'octet %2").arg(Hex(function)).arg(pos));
        const View params = all.sub(pos + 6, size - 6);
        if (params.size() < info->minParams)
            Fail(QStringLiteral("enregistrement %1 (%2) trop court").arg(data->records.size()).arg(Hex(function)));
        CheckRecord(info->function, params, data->records.size(), scan);
        if (info->draws)
            scan.drawn = true;
        data->records.push_back({info->function, std::uint32_t(pos), std::uint32_t(size)});
        pos += size;
    }
    // A file that stops after a whole record without its end record is accepted, unless its
    // header says it was longer: then it was cut. (Some writers count the placeable header
    // in the size.)
    const std::uint64_t present = all.size() - (placeable ? 22 : 0);
    if (!sawEof && declaredBytes > present && !(placeable && declaredBytes == all.size()))
        Fail(QStringLiteral("fichier tronqué : l'en-tête annonce %1 octets, le fichier n'en a que %2")
                 .arg(declaredBytes).arg(all.size()));

    // Natural size, and the window shown at that size.
    double width = 0, height = 0;
    if (placeable) {
        data->window = bbox;
        width = std::round(bbox.width() * 96.0 / inch);
        height = std::round(bbox.height() * 96.0 / inch);
    } else if (scan.winExt && !scan.fixedMode) {
        const QPointF org = scan.winOrg.value_or(QPointF());
        const QSizeF ext(std::fabs(scan.winExt->width()), std::fabs(scan.winExt->height()));
        data->window = QRectF(org, ext);
        // No unit is recorded: small extents read as pixels, large ones as twips.
        const double k = std::max(ext.width(), ext.height()) > 2048 ? 96.0 / 1440 : 1.0;
        width = std::round(ext.width() * k);
        height = std::round(ext.height() * k);
    } else {
        // Logical units are pixels here: size the picture to what it draws.
        data->window = data->frame = QRectF(0, 0, 1, 1);
        data->width = data->height = 1;
        const QRectF drawn = MeasureDrawing(*data);
        if (drawn.isNull() || !(drawn.width() > 0 || drawn.height() > 0))
            Fail(QStringLiteral("le métafichier ne dessine rien"));
        QRectF f = drawn;
        // Keep the margin to the origin when the drawing starts a little way in.
        if (f.left() > 0 && f.left() <= f.width())
            f.setLeft(0);
        if (f.top() > 0 && f.top() <= f.height())
            f.setTop(0);
        f.setWidth(std::max(1.0, std::ceil(f.width())));
        f.setHeight(std::max(1.0, std::ceil(f.height())));
        data->window = f;
        width = f.width();
        height = f.height();
    }
    width = std::max(1.0, width);
    height = std::max(1.0, height);
    CheckPictureSize(std::int64_t(std::min(width, 1e12)), std::int64_t(std::min(height, 1e12)));
    data->width = int(width);
    data->height = int(height);
    data->frame = QRectF(0, 0, width, height);
    // Refused now rather than when it is first drawn.
    CheckDrawingCost(*data);
    return std::make_unique<TMetafile>(std::move(data));
}
