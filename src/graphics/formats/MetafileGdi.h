#pragma once
// A small GDI over QPainter: the drawing operations WMF and EMF records call, on a device
// context (MetafileDc.h) that holds what the records change. Coordinates handed to the
// drawing operations are logical units; the canvas maps them through the world transform,
// the window/viewport mapping and the frame-to-target mapping.
#include "graphics/formats/MetafileBudget.h"
#include "graphics/formats/MetafileClip.h"
#include "graphics/formats/MetafileDc.h"
#include "graphics/formats/MetafileTextRun.h"
#include <vector>

class QPainter;

namespace metafile {

class Canvas {
public:
    // `painter` null: nothing is drawn and the device-space bounds of the drawing are
    // measured instead (used to size plain WMF files), or, with `costOnly`, the work of
    // drawing onto `target` is charged to the budget and nothing drawn (used to refuse a
    // file at load time that could not be drawn at its natural size).
    Canvas(const Data& data, QPainter* painter, const QRectF& target, bool costOnly = false);
    ~Canvas();

    QRectF Measured() const { return measured_; }

    // Object table.
    GdiObject* Object(std::uint32_t index) { return dc_.Object(index); }
    void StoreObject(std::uint32_t index, GdiObject object);
    // WMF: the lowest free slot, or -1.
    int FreeSlot() const { return dc_.FreeSlot(); }
    void DeleteObject(std::uint32_t index);
    // Charged before a bitmap of `width` x `height` pixels is decoded.
    void ChargeBitmap(std::int64_t width, std::int64_t height);
    WorkBudget& Budget() { return budget_; }
    void SelectObject(std::uint32_t index); // EMF stock objects have the high bit set
    const QVector<QRgb>& Palette() const { return dc_.State().palette; }
    // Palette animation and resizing change the selected palette.
    void SetPaletteEntries(std::uint32_t start, const QVector<QRgb>& entries) { dc_.SetPaletteEntries(start, entries); }
    void ResizePalette(std::uint32_t count) { dc_.ResizePalette(count); }
    const GdiFont& CurrentFont() const { return dc_.State().font; }
    const GdiBrush& CurrentBrush() const { return dc_.State().brush; }
    QPointF CurrentPosition() const { return dc_.State().cur; }

    // Attributes.
    void SetBkMode(int mode) { state().bkMode = mode; }
    void SetBkColor(std::uint32_t colorRef) { state().bkColor = ColorOf(colorRef); }
    void SetTextColor(std::uint32_t colorRef) { state().textColor = ColorOf(colorRef); }
    void SetPolyFillMode(int mode) { state().polyFillMode = mode; }
    void SetRop2(int rop) { state().rop2 = rop; }
    void SetTextAlign(int align) { state().textAlign = align; }
    void SetStretchMode(int mode) { state().stretchMode = mode; }
    void SetArcDirection(int dir) { state().arcDirection = dir; }
    void SetTextCharExtra(int extra) { state().charExtra = extra; }
    void SetMiterLimit(double limit) { dc_.SetMiterLimit(limit); }
    QRgb ColorOf(std::uint32_t colorRef) const { return dc_.ColorOf(colorRef); }

    // Mapping.
    void SetMapMode(int mode) { dc_.SetMapMode(mode); }
    void SetWindowOrg(QPointF p) { dc_.SetWindowOrg(p); }
    void SetWindowExt(QSizeF s) { dc_.SetWindowExt(s); }
    void SetViewportOrg(QPointF p) { dc_.SetViewportOrg(p); }
    void SetViewportExt(QSizeF s) { dc_.SetViewportExt(s); }
    void OffsetWindowOrg(QPointF d) { dc_.OffsetWindowOrg(d); }
    void OffsetViewportOrg(QPointF d) { dc_.OffsetViewportOrg(d); }
    void ScaleWindowExt(double xNum, double xDen, double yNum, double yDen) { dc_.ScaleWindowExt(xNum, xDen, yNum, yDen); }
    void ScaleViewportExt(double xNum, double xDen, double yNum, double yDen) { dc_.ScaleViewportExt(xNum, xDen, yNum, yDen); }
    void SetWorldTransform(const QTransform& t) { dc_.SetWorldTransform(t); }
    void ModifyWorldTransform(const QTransform& t, int mode) { dc_.ModifyWorldTransform(t, mode); }

    // State stack.
    void SaveDc() { dc_.SaveDc(); }
    void RestoreDc(int which);

    // Drawing.
    void MoveTo(QPointF p);
    void LineTo(QPointF p);
    void Polyline(const QPolygonF& pts);
    void PolylineTo(const QPolygonF& pts);
    void Polygon(const QPolygonF& pts);
    void PolyPolygon(const std::vector<QPolygonF>& polys);
    void PolyPolyline(const std::vector<QPolygonF>& polys);
    void PolyBezier(const QPolygonF& pts);
    void PolyBezierTo(const QPolygonF& pts);
    void PolyDraw(const QPolygonF& pts, const std::vector<std::uint8_t>& types);
    void Rectangle(const QRectF& r);
    void RoundRect(const QRectF& r, QSizeF corner);
    void Ellipse(const QRectF& r);
    enum class ArcKind { Arc, ArcTo, Chord, Pie };
    void Arc(ArcKind kind, const QRectF& box, QPointF start, QPointF end);
    void AngleArc(QPointF center, double radius, double startDeg, double sweepDeg);
    void SetPixel(QPointF p, std::uint32_t colorRef);

    // Text. `advances` (logical units, one per character of `text`) may be empty;
    // `dys` likewise for vertical advances.
    void TextOut(QPointF ref, const QString& text, const std::vector<double>& advances,
                 const std::vector<double>& dys, int options, const QRectF* rect, bool drawGlyphs = true);

    // Bitmaps. `dest` in logical units (negative sizes mirror), `src` in image pixels.
    void DrawImage(const QRectF& dest, const QImage& image, const QRectF& src, std::uint32_t rop, double opacity = 1.0);
    // The same onto a parallelogram: the image's top-left, top-right and bottom-left corners.
    void DrawImageOnto(const QPointF corners[3], const QImage& image, const QRectF& src);
    void PatBlt(const QRectF& dest, std::uint32_t rop);
    void GradientRect(const QRectF& r, QRgb c0, QRgb c1, bool vertical);
    void GradientTriangle(const QPointF p[3], const QRgb c[3]);

    // Regions and clipping. Device-space regions come from EMF, logical ones from WMF.
    void FillRegion(const QPainterPath& outPath, const GdiBrush& brush);
    void FrameRegion(const QRegion& region, bool logical, const GdiBrush& brush, QSizeF stroke);
    void InvertRegion(const QPainterPath& outPath);
    QPainterPath LogicalRegion(const QRegion& region) const;
    QPainterPath DeviceRegion(const QRegion& region) const;
    void IntersectClipRect(const QRectF& r);
    void ExcludeClipRect(const QRectF& r);
    void OffsetClip(QPointF d);
    void SelectClip(const QPainterPath& outPath, int mode);
    // Rectangles in output pixels, for regions whose mapping keeps them rectangles.
    void SelectClipRegion(const QRegion& outRegion, int mode);
    QRegion LogicalRegionRects(const QRegion& region, bool* ok);
    QRegion DeviceRegionRects(const QRegion& region) const;
    void ResetClip();

    // Paths (EMF brackets).
    void BeginPath();
    void EndPath() { inPath_ = false; }
    void AbortPath();
    void CloseFigure();
    void FillPath();
    void StrokePath();
    void StrokeAndFillPath();
    void SelectClipPath(int mode);
    void FlattenPath() {}
    void WidenPath();

private:
    DcState& state() { return dc_.State(); }
    const QTransform& Full() { return dc_.Full(); }
    double DeviceScale(); // output pixels per logical unit (along x)

    QPen MakePen();
    QBrush MakeBrush(const GdiBrush& b);
    // Sets pen, brush and modes; `outputSpace` draws coordinates that are already in output pixels.
    bool Prepare(bool fill, bool stroke, const GdiBrush* brush = nullptr, bool outputSpace = false);
    void Draw(const QPainterPath& p, bool fill, bool stroke);
    void DrawPolygonFast(const QPolygonF& pts, bool closed);
    void AddToPath(const QPainterPath& logical);
    // Charges drawing `path` (mapped by `t`, covering `out`) to the budget.
    void ChargePath(const QPainterPath& path, const QTransform& t, const QRectF& out);
    void ChargeEdges(const QPainterPath& path, const QTransform& t = QTransform());
    void Measure(const QRectF& outRect, double margin = 0);
    // Ends the path bracket and hands over its path, with the current fill rule.
    QPainterPath TakePath();
    void DrawPath(bool fill, bool stroke);
    // Bytes an object holds in the table.
    static std::int64_t HeldBytes(const GdiObject& object);
    // A drawing call covering `outRect` (output pixels): measured on a sizing pass, else
    // checked against the limits and charged to the budget. True when it is to be painted.
    bool Reach(const QRectF& outRect, double margin = 0);
    void ApplyClip();
    void CombineClip(const QPainterPath* outPath, const QRegion* outRegion, int mode)
    {
        clipper_.Combine(state().clip, outPath, outRegion, mode);
    }
    // A figure that starts at the current position: drawn, or added to the path bracket
    // without a new subpath; the position then moves to `endPoint`.
    void ContinueFigure(const QPainterPath& figure, QPointF endPoint);
    QPainterPath ArcPath(ArcKind kind, const QRectF& box, QPointF start, QPointF end, QPointF* endPoint);
    void ResetCompositing();
    // The three consumers of a laid-out text.
    void MeasureText(const TextRun& run);
    void AddTextToPath(const TextRun& run);
    void PaintText(const TextRun& run, const QTransform& t, int options, const QRectF* rect);

    const Data& data_;
    QPainter* painter_;
    QRectF target_;
    bool measuring_;
    double outPerNatural_ = 1; // output pixels per natural-size pixel
    QTransform base_;          // the caller's painter transform
    DeviceContext dc_;
    Clipper clipper_; // charges budget_, which it only refers to
    WorkBudget budget_;
    std::vector<std::int64_t> heldBytes_; // per object-table slot
    TextLayout text_;
    bool inPath_ = false;
    QPainterPath path_;     // output coordinates
    bool pathOpen_ = false; // the path's current point is the current position
    QRectF measured_;
};

} // namespace metafile
