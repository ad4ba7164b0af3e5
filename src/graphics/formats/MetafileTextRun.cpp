#include "graphics/formats/MetafileTextRun.h"
#include "graphics/formats/MetafileGdiSupport.h"
#include <QFontMetricsF>
#include <algorithm>
#include <cmath>

namespace metafile {
namespace {

QString SubstituteFace(const QString& face)
{
    const QString f = face.trimmed().toLower();
    if (f.isEmpty() || f == u"ms sans serif" || f == u"microsoft sans serif" || f == u"helv" || f == u"system"
        || f == u"tahoma" || f == u"segoe ui" || f == u"calibri" || f == u"verdana" || f == u"ms shell dlg"
        || f == u"ms shell dlg 2" || f == u"small fonts")
        return QStringLiteral("Arial");
    if (f == u"tms rmn" || f == u"ms serif" || f == u"cambria" || f == u"georgia" || f == u"times")
        return QStringLiteral("Times New Roman");
    if (f == u"courier" || f == u"fixedsys" || f == u"terminal" || f == u"consolas" || f == u"lucida console")
        return QStringLiteral("Courier New");
    // Symbol text has been mapped to Unicode (Greek letters, mathematical signs), which a
    // text face shows; the symbol-encoded substitute would not.
    if (f == u"symbol")
        return QStringLiteral("Times New Roman");
    return face;
}

} // namespace

double TextLayout::EmRatio(const QFont& base)
{
    const QString key = base.key();
    auto it = emRatios_.find(key);
    if (it != emRatios_.end())
        return it->second;
    QFont probe = base;
    probe.setPixelSize(100);
    const QFontMetricsF fm(probe);
    const double cell = fm.ascent() + fm.descent();
    const double ratio = cell > 1 ? 100.0 / cell : 1.0;
    emRatios_[key] = ratio;
    return ratio;
}

QFont TextLayout::MakeFont(const GdiFont& f, double emPixels, double cellPixels, double widthPixels, double* scale)
{
    QFont font(SubstituteFace(f.face));
    switch ((f.pitchFamily >> 4) & 0x0F) {
    case 1: font.setStyleHint(QFont::Serif); break;
    case 2: font.setStyleHint(QFont::SansSerif); break;
    case 3: font.setStyleHint(QFont::TypeWriter); break;
    case 4: font.setStyleHint(QFont::Cursive); break;
    case 5: font.setStyleHint(QFont::Decorative); break;
    default: break;
    }
    if ((f.pitchFamily & 3) == 1)
        font.setFixedPitch(true);
    const int weight = f.weight <= 0 ? 400 : std::clamp(f.weight, 100, 900);
    font.setWeight(QFont::Weight(weight));
    font.setItalic(f.italic);
    font.setUnderline(f.underline);
    font.setStrikeOut(f.strikeOut);
    font.setKerning(false);
    font.setPixelSize(20);
    double em = emPixels;
    if (cellPixels > 0)
        em = cellPixels * EmRatio(font);
    const int px = std::clamp(int(std::lround(em)), 1, 8000);
    *scale = em / px;
    font.setPixelSize(px);
    if (widthPixels > 0) {
        const QFontMetricsF fm(font);
        const double avg = fm.averageCharWidth() * *scale;
        if (avg > 0)
            font.setStretch(std::clamp(int(std::lround(100 * widthPixels / avg)), 1, 4000));
    }
    return font;
}

TextRun TextLayout::Lay(const QTransform& t, const TextRequest& q, bool shape)
{
    TextRun run;
    const QString& text = q.text;
    const QPointF origin = q.origin;

    // The text's own frame in output pixels: along the baseline, and downwards.
    const QPointF d = t.map(origin);
    QPointF ex = t.map(origin + QPointF(1, 0)) - d;
    QPointF ey = t.map(origin + QPointF(0, 1)) - d;
    const double det = ex.x() * ey.y() - ex.y() * ey.x();
    const double lx = std::hypot(ex.x(), ex.y()), ly = std::hypot(ey.x(), ey.y());
    if (!(lx > 1e-12) || !(ly > 1e-12) || !Finite(lx) || !Finite(ly) || !Finite(d.x()) || !Finite(d.y()))
        return run;
    const double flip = det < 0 ? -1.0 : 1.0; // glyphs stay upright under a y-up mapping
    ey *= flip;
    const QPointF ux = ex / lx, uy = ey / ly;

    const GdiFont& f = q.font;
    double height = std::fabs(f.height) * ly;
    bool cell = f.height > 0;
    if (f.height == 0) {
        height = q.defaultHeight;
        cell = true;
    }
    const double limit = q.heightLimit;
    const int n = int(text.size());

    // Positions along the baseline (output pixels) when the record gives the spacing.
    std::vector<double> xs, ys;
    const bool spaced = !q.advances.empty() || q.charExtra != 0;
    if (!q.advances.empty()) {
        xs.resize(std::size_t(n) + 1, 0);
        ys.resize(std::size_t(n) + 1, 0);
        for (int i = 0; i < n; ++i) {
            const double a = i < int(q.advances.size()) ? q.advances[std::size_t(i)] : 0;
            const double b = i < int(q.dys.size()) ? q.dys[std::size_t(i)] : 0;
            xs[std::size_t(i) + 1] = xs[std::size_t(i)] + (Finite(a) ? a : 0) * lx;
            ys[std::size_t(i) + 1] = ys[std::size_t(i)] - (Finite(b) ? b : 0) * ly * flip;
        }
    }

    if (!shape || height < 0.5 || height > limit || !Finite(height)) {
        run.kind = TextRun::Estimate;
        if (height <= limit && Finite(height)) {
            // For the sizing pass an estimate of the text's box is enough.
            const double w = !xs.empty() ? xs.back() : n * height * 0.5;
            const int ha = q.align & kTaCenter, va = q.align & kTaBaseline;
            const double left = ha == kTaCenter ? -w / 2 : ha == kTaRight ? -w : 0;
            const double top = va == kTaBaseline ? -0.8 * height : va == kTaBottom ? -height : 0;
            QTransform l(ux.x(), ux.y(), uy.x(), uy.y(), d.x(), d.y());
            run.estimate = l.mapRect(QRectF(left, top, w, height));
        }
        if (q.updateCp && (q.align & kTaCenter) == 0)
            run.cur = origin + QPointF(!xs.empty() ? xs.back() / lx : n * height * 0.5 / lx, 0);
        return run;
    }

    double scale = 1;
    run.font = MakeFont(f, cell ? 0 : height, cell ? height : 0, f.width != 0 ? std::fabs(f.width) * lx : 0, &scale);
    const QFontMetricsF fm(run.font);
    const double ascent = fm.ascent() * scale, descent = fm.descent() * scale;
    if (spaced && q.advances.empty()) {
        xs.resize(std::size_t(n) + 1, 0);
        ys.resize(std::size_t(n) + 1, 0);
        for (int i = 0; i < n; ++i)
            xs[std::size_t(i) + 1] = xs[std::size_t(i)] + fm.horizontalAdvance(text.at(i)) * scale + q.charExtra * lx;
    }
    const double total = spaced ? xs.back() : fm.horizontalAdvance(text) * scale;

    QTransform l(ux.x(), ux.y(), uy.x(), uy.y(), d.x(), d.y());
    if (f.escapement % 3600 != 0)
        l = QTransform().rotate(-f.escapement / 10.0) * l;
    const int h = q.align & kTaCenter;
    const double x0 = h == kTaCenter ? -total / 2 : h == kTaRight ? -total : 0;
    const int v = q.align & kTaBaseline;
    const double y0 = v == kTaBaseline ? 0 : v == kTaBottom ? -descent : ascent;

    if (q.updateCp) {
        if (h == kTaRight)
            run.cur = origin - QPointF(total / lx, 0);
        else if (h != kTaCenter)
            run.cur = origin + QPointF(total / lx, 0);
    }
    run.kind = TextRun::Shaped;
    run.line = l;
    run.toOut = QTransform::fromScale(scale, scale) * l;
    run.background = QRectF(x0, y0 - ascent, total, ascent + descent);
    run.spaced = spaced;
    if (spaced) {
        for (int i = 0; i < n; ++i) {
            const int len = (text.at(i).isHighSurrogate() && i + 1 < n) ? 2 : 1;
            run.glyphs.push_back({QPointF((x0 + xs[std::size_t(i)]) / scale, (y0 + ys[std::size_t(i)]) / scale), text.mid(i, len)});
            i += len - 1;
        }
    } else {
        run.glyphs.push_back({QPointF(x0 / scale, y0 / scale), text});
    }
    return run;
}

} // namespace metafile
