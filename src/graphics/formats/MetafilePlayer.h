#pragma once
// Playback of a loaded metafile onto a painter.
#include "graphics/formats/MetafileData.h"

class QPainter;

namespace metafile {

class Canvas;

// Plays every record so that the frame fills `target` (painter coordinates).
void Play(const Data& data, QPainter& painter, const QRectF& target);
// Plays without drawing and returns the device-space bounds of what would be drawn.
QRectF MeasureDrawing(const Data& data);
// Plays without drawing, charging the work of drawing at natural size: throws the
// program's error when that is beyond the budget of one playback.
struct DrawingCost {
    double work = 0;             // work units spent
    std::int64_t peakHeld = 0;   // most bytes the object table held at once
};
DrawingCost CheckDrawingCost(const Data& data);

void PlayWmfRecords(const Data& data, Canvas& canvas);
void PlayEmfRecords(const Data& data, Canvas& canvas);

// WMF function numbers the reader and the player share.
enum WmfFunction : std::uint16_t {
    kWmfEof = 0x0000,
    kWmfRealizePalette = 0x0035,
    kWmfSetPalEntries = 0x0037,
    kWmfSetBkMode = 0x0102,
    kWmfSetMapMode = 0x0103,
    kWmfSetRop2 = 0x0104,
    kWmfSetRelAbs = 0x0105,
    kWmfSetPolyFillMode = 0x0106,
    kWmfSetStretchBltMode = 0x0107,
    kWmfSetTextCharExtra = 0x0108,
    kWmfRestoreDc = 0x0127,
    kWmfResizePalette = 0x0139,
    kWmfDibCreatePatternBrush = 0x0142,
    kWmfSetLayout = 0x0149,
    kWmfSetBkColor = 0x0201,
    kWmfSetTextColor = 0x0209,
    kWmfOffsetViewportOrg = 0x0211,
    kWmfLineTo = 0x0213,
    kWmfMoveTo = 0x0214,
    kWmfOffsetClipRgn = 0x0220,
    kWmfFillRegion = 0x0228,
    kWmfSetMapperFlags = 0x0231,
    kWmfSelectPalette = 0x0234,
    kWmfPolygon = 0x0324,
    kWmfPolyline = 0x0325,
    kWmfSetTextJustification = 0x020A,
    kWmfSetWindowOrg = 0x020B,
    kWmfSetWindowExt = 0x020C,
    kWmfSetViewportOrg = 0x020D,
    kWmfSetViewportExt = 0x020E,
    kWmfOffsetWindowOrg = 0x020F,
    kWmfScaleWindowExt = 0x0410,
    kWmfScaleViewportExt = 0x0412,
    kWmfExcludeClipRect = 0x0415,
    kWmfIntersectClipRect = 0x0416,
    kWmfEllipse = 0x0418,
    kWmfFloodFill = 0x0419,
    kWmfFrameRegion = 0x0429,
    kWmfAnimatePalette = 0x0436,
    kWmfTextOut = 0x0521,
    kWmfPolyPolygon = 0x0538,
    kWmfExtFloodFill = 0x0548,
    kWmfRectangle = 0x041B,
    kWmfSetPixel = 0x041F,
    kWmfRoundRect = 0x061C,
    kWmfPatBlt = 0x061D,
    kWmfSaveDc = 0x001E,
    kWmfPie = 0x081A,
    kWmfStretchBlt = 0x0B23,
    kWmfEscape = 0x0626,
    kWmfInvertRegion = 0x012A,
    kWmfPaintRegion = 0x012B,
    kWmfSelectClipRegion = 0x012C,
    kWmfSelectObject = 0x012D,
    kWmfSetTextAlign = 0x012E,
    kWmfArc = 0x0817,
    kWmfChord = 0x0830,
    kWmfBitBlt = 0x0922,
    kWmfExtTextOut = 0x0A32,
    kWmfSetDibToDev = 0x0D33,
    kWmfDibBitBlt = 0x0940,
    kWmfDibStretchBlt = 0x0B41,
    kWmfStretchDib = 0x0F43,
    kWmfDeleteObject = 0x01F0,
    kWmfCreatePalette = 0x00F7,
    kWmfCreatePatternBrush = 0x01F9,
    kWmfCreatePenIndirect = 0x02FA,
    kWmfCreateFontIndirect = 0x02FB,
    kWmfCreateBrushIndirect = 0x02FC,
    kWmfCreateRegion = 0x06FF,
};

// Parameter words a bitmap record has when it carries no bitmap.
inline bool WmfHasBitmap(std::uint32_t function, std::uint32_t sizeBytes)
{
    return sizeBytes / 2 != (function >> 8) + 3;
}

} // namespace metafile
