#pragma once
// Text laid out once into a run (font, frame, alignment, glyph positions, the new current
// position) that painting, path-building and the sizing pass each use.
#include "graphics/formats/MetafileDc.h"
#include <QFont>
#include <QString>
#include <map>
#include <optional>
#include <vector>

namespace metafile {

struct TextRun {
    struct Glyph {
        QPointF at;  // glyph space: font pixels
        QString text;
    };
    enum Kind {
        Nothing,  // the mapping collapses the text
        Estimate, // no font was resolved: only an estimate of the box
        Shaped,
    } kind = Nothing;
    std::optional<QPointF> cur; // the current position after the text, when it moves
    std::optional<QRectF> estimate; // Estimate: the text's box in output pixels, when sensible

    // Shaped.
    QFont font;
    QTransform line;      // the text's frame (along the baseline, downwards) to output pixels
    QTransform toOut;     // glyph space to output pixels
    QRectF background;    // the cell box, in the text's frame
    bool spaced = false;  // placed character by character
    std::vector<Glyph> glyphs;
    QRectF Box() const { return line.mapRect(background); }
};

// What a text record asks for, with the state that shapes it.
struct TextRequest {
    QPointF origin; // logical units
    const QString& text;
    const std::vector<double>& advances; // logical units, one per character, may be empty
    const std::vector<double>& dys;
    const GdiFont& font;
    int align = 0;
    int charExtra = 0;
    bool updateCp = false;
    double defaultHeight = 16; // output pixels, for a font of height 0
    double heightLimit = 0;    // output pixels; taller text is not shaped
};

class TextLayout {
public:
    // `t` maps logical units to output pixels. Without `shape` the font is not resolved
    // and only an estimate is made (sizing, or no font system).
    TextRun Lay(const QTransform& t, const TextRequest& q, bool shape);

private:
    QFont MakeFont(const GdiFont& f, double emPixels, double cellPixels, double widthPixels, double* scale);
    double EmRatio(const QFont& base);

    std::map<QString, double> emRatios_;
};

} // namespace metafile
