#pragma once
// The device-context state that WMF and EMF records change, kept apart from any painter:
// the object table, the selected objects and attributes, the mapping from logical units to
// output pixels, and the saved states.
#include "graphics/formats/MetafileData.h"
#include <QBrush>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QRegion>
#include <QTransform>
#include <QVector>
#include <cmath>
#include <vector>

namespace metafile {

// GDI constants the players and the canvas share.
enum : int {
    kTransparent = 1, kOpaque = 2,
    kAlternate = 1, kWinding = 2,
    kMmText = 1, kMmLoMetric = 2, kMmHiMetric = 3, kMmLoEnglish = 4, kMmHiEnglish = 5, kMmTwips = 6,
    kMmIsotropic = 7, kMmAnisotropic = 8,
    kR2CopyPen = 13,
    kRgnAnd = 1, kRgnOr = 2, kRgnXor = 3, kRgnDiff = 4, kRgnCopy = 5,
    kTaUpdateCp = 1, kTaRight = 2, kTaCenter = 6, kTaBottom = 8, kTaBaseline = 24,
    kEtoOpaque = 0x2, kEtoClipped = 0x4, kEtoGlyphIndex = 0x10, kEtoPdy = 0x2000,
    kAdCounterClockwise = 1, kAdClockwise = 2,
    kPsSolid = 0, kPsDash = 1, kPsDot = 2, kPsDashDot = 3, kPsDashDotDot = 4, kPsNull = 5,
    kPsInsideFrame = 6, kPsUserStyle = 7, kPsAlternate = 8,
    kBsSolid = 0, kBsNull = 1, kBsHatched = 2, kBsPattern = 3, kBsDibPattern = 5, kBsDibPatternPt = 6,
    kStretchHalftone = 4,
};

constexpr std::uint32_t kSrcCopy = 0x00CC0020;

// The source of a blit that gives no source size: the destination's size, cut to the
// bitmap. A bitmap smaller than that is stretched over the destination, as writers that
// store a bitmap smaller than its destination intend.
inline QRectF BlitSource(QPointF origin, QSizeF destSize, QSize image)
{
    const double w = std::min(std::fabs(destSize.width()), image.width() - origin.x());
    const double h = std::min(std::fabs(destSize.height()), image.height() - origin.y());
    if (!(w > 0) || !(h > 0))
        return QRectF(origin, destSize);
    return QRectF(origin, QSizeF(w, h));
}

// Whether a ternary raster operation reads the source bitmap, or the brush.
inline bool RopUsesSource(std::uint32_t rop)
{
    const unsigned i = (rop >> 16) & 0xFF;
    return (((i >> 2) ^ i) & 0x33) != 0;
}
inline bool RopUsesPattern(std::uint32_t rop)
{
    const unsigned i = (rop >> 16) & 0xFF;
    return (((i >> 4) ^ i) & 0x0F) != 0;
}
constexpr std::uint32_t kPatCopy = 0x00F00021;

struct GdiPen {
    int style = kPsSolid;   // style word: kind in the low 4 bits, caps and joins above
    double width = 0;       // logical units; 0 is one device pixel
    QRgb color = qRgb(0, 0, 0);
    bool extended = false;  // EXTCREATEPEN: dashes keep their style at any width
    QVector<double> dashes; // user style, logical units
};

struct GdiBrush {
    int style = kBsSolid;
    QRgb color = qRgb(255, 255, 255);
    int hatch = 0;
    QImage pattern; // pattern and DIB brushes
};

struct GdiFont {
    double height = 0; // logical; negative is the character height, positive the cell height
    double width = 0;
    int escapement = 0; // tenths of a degree
    int weight = 400;
    bool italic = false, underline = false, strikeOut = false;
    int charset = 1;
    int pitchFamily = 0;
    QString face;
};

struct GdiObject {
    enum Kind { Empty, Pen, Brush, Font, Palette, Region, Other } kind = Empty;
    GdiPen pen;
    GdiBrush brush;
    GdiFont font;
    QVector<QRgb> palette;
    QRegion region; // WMF regions, logical units
};

// The clip, in output pixels: none, rectangles, or a path.
struct Clip {
    enum Kind { None, Region, Path } kind = None;
    QRegion region;
    QPainterPath path;
};

// What SaveDC keeps and RestoreDC brings back.
struct DcState {
    GdiPen pen;
    GdiBrush brush;
    GdiFont font;
    QVector<QRgb> palette;
    QRgb textColor = qRgb(0, 0, 0);
    QRgb bkColor = qRgb(255, 255, 255);
    int bkMode = kOpaque;
    int polyFillMode = kAlternate;
    int rop2 = kR2CopyPen;
    int textAlign = 0;
    int stretchMode = 1;
    int arcDirection = kAdCounterClockwise;
    int charExtra = 0;
    double miterLimit = 10;
    int mapMode = kMmText;
    QPointF winOrg, vpOrg;
    QSizeF winExt{1, 1}, vpExt{1, 1};
    QTransform world;
    QPointF cur;
    Clip clip;
};

class DeviceContext {
public:
    // `deviceToOut` takes device space to output pixels. A WMF starts anisotropic, with its
    // window mapped onto the frame.
    DeviceContext(const Data& data, const QTransform& deviceToOut);

    DcState& State() { return state_; }
    const DcState& State() const { return state_; }
    bool IsWmf() const { return wmf_; }

    // Object table.
    GdiObject* Object(std::uint32_t index);
    void StoreObject(std::uint32_t index, GdiObject object);
    int FreeSlot() const; // the lowest free slot, or -1
    void DeleteObject(std::uint32_t index);
    // Pens, brushes, fonts and palettes go into the state (EMF stock objects have the high
    // bit set); a region object is handed back for the caller to clip with.
    const GdiObject* SelectObject(std::uint32_t index);
    void SetPaletteEntries(std::uint32_t start, const QVector<QRgb>& entries);
    void ResizePalette(std::uint32_t count);
    QRgb ColorOf(std::uint32_t colorRef) const;
    void SetMiterLimit(double limit);

    // Mapping.
    void SetMapMode(int mode);
    void SetWindowOrg(QPointF p);
    void SetWindowExt(QSizeF s);
    void SetViewportOrg(QPointF p);
    void SetViewportExt(QSizeF s);
    void OffsetWindowOrg(QPointF d);
    void OffsetViewportOrg(QPointF d);
    void ScaleWindowExt(double xNum, double xDen, double yNum, double yDen);
    void ScaleViewportExt(double xNum, double xDen, double yNum, double yDen);
    void SetWorldTransform(const QTransform& t);
    void ModifyWorldTransform(const QTransform& t, int mode);
    // Logical units to output pixels (all zero when the mapping overflows).
    const QTransform& Full();
    // Logical units to device units.
    QTransform PageTransform() const;
    const QTransform& DeviceToOut() const { return deviceToOut_; }

    // State stack; false when nothing was restored.
    void SaveDc();
    bool RestoreDc(int which);
    std::size_t SavedCount() const { return saved_.size(); }

private:
    void MappingChanged() { fullValid_ = false; }
    // Window and viewport extents scale alike; an extent that collapses becomes (1, 1).
    void ScaleExtent(QSizeF& ext, double xNum, double xDen, double yNum, double yDen);

    const Data& data_;
    QTransform deviceToOut_;
    QTransform full_;
    bool fullValid_ = false;
    bool wmf_ = false;
    DcState state_;
    std::vector<DcState> saved_;
    std::vector<GdiObject> objects_;
};

} // namespace metafile
