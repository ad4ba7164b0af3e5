// Text records: laid out once (MetafileTextRun.h), then measured, added to the path or painted.
#include "graphics/formats/MetafileGdi.h"
#include "graphics/formats/MetafileGdiSupport.h"
#include <QGuiApplication>
#include <QPainter>
#include <algorithm>

namespace metafile {

void Canvas::TextOut(QPointF ref, const QString& text, const std::vector<double>& advances,
                     const std::vector<double>& dys, int options, const QRectF* rect, bool drawGlyphs)
{
    const QTransform t = Full();
    const bool updateCp = state().textAlign & kTaUpdateCp;
    const QPointF origin = updateCp ? state().cur : ref;
    if (!Finite(origin.x()) || !Finite(origin.y()))
        return;

    if (rect && (options & kEtoOpaque) && !inPath_) {
        QPainterPath rp;
        rp.addRect(rect->normalized());
        if (Reach(t.map(rp).boundingRect())) {
            ApplyClip();
            ResetCompositing();
            painter_->setTransform(t * base_);
            painter_->fillPath(rp, QColor(state().bkColor));
        }
    }
    if (text.isEmpty())
        return;

    const DcState& s = state();
    const TextRequest request{origin, text, advances, dys, s.font, s.textAlign, s.charExtra, updateCp,
                              16 * outPerNatural_, 4 * std::max(target_.width(), target_.height()) + 64};
    const bool shape = !measuring_ && qGuiApp && painter_;
    const TextRun run = text_.Lay(t, request, shape);
    if (run.cur)
        state().cur = *run.cur;
    if (run.kind == TextRun::Estimate) {
        MeasureText(run);
        return;
    }
    if (run.kind != TextRun::Shaped || !drawGlyphs)
        return;
    const QRectF box = run.Box();
    if (!WithinLimits(box))
        return;
    if (!inPath_)
        budget_.Fill(box);
    if (inPath_)
        AddTextToPath(run);
    else
        PaintText(run, t, options, rect);
}

void Canvas::MeasureText(const TextRun& run)
{
    // Only the sizing pass counts an estimate, and the costing pass charges it as the
    // painting would; a painting canvas without fonts draws nothing.
    if (measuring_ && run.estimate)
        Measure(*run.estimate);
    else if (!painter_ && !inPath_ && run.estimate && WithinLimits(*run.estimate))
        budget_.Fill(*run.estimate);
}

void Canvas::AddTextToPath(const TextRun& run)
{
    QPainterPath tp;
    for (const TextRun::Glyph& g : run.glyphs)
        tp.addText(g.at, run.font, g.text);
    path_.addPath(run.toOut.map(tp));
    pathOpen_ = false;
}

void Canvas::PaintText(const TextRun& run, const QTransform& t, int options, const QRectF* rect)
{
    ApplyClip();
    ResetCompositing();
    const bool clipped = rect && (options & kEtoClipped);
    if (clipped) {
        painter_->save();
        painter_->setTransform(t * base_);
        painter_->setClipRect(rect->normalized(), Qt::IntersectClip);
    }
    if (state().bkMode == kOpaque && !(rect && (options & kEtoOpaque))) {
        painter_->setTransform(run.line * base_);
        painter_->fillRect(run.background, QColor(state().bkColor));
    }
    painter_->setTransform(run.toOut * base_);
    painter_->setFont(run.font);
    painter_->setPen(QColor(state().textColor));
    for (const TextRun::Glyph& g : run.glyphs) {
        // Spaced text skips blanks, which would only paint their (empty) glyphs.
        if (!run.spaced || !g.text.at(0).isSpace())
            painter_->drawText(g.at, g.text);
    }
    if (clipped)
        painter_->restore();
}

} // namespace metafile
