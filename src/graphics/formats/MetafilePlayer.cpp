#include "graphics/formats/MetafilePlayer.h"
#include "graphics/formats/MetafileGdi.h"
#include <QPainter>

namespace metafile {
namespace {

void PlayRecords(const Data& data, Canvas& canvas)
{
    if (data.kind == Kind::Wmf)
        PlayWmfRecords(data, canvas);
    else
        PlayEmfRecords(data, canvas);
}

} // namespace

void Play(const Data& data, QPainter& painter, const QRectF& target)
{
    if (!painter.isActive() || !(target.width() > 0) || !(target.height() > 0))
        return;
    Canvas canvas(data, &painter, target);
    PlayRecords(data, canvas);
}

QRectF MeasureDrawing(const Data& data)
{
    Canvas canvas(data, nullptr, QRectF());
    PlayRecords(data, canvas);
    return canvas.Measured();
}

DrawingCost CheckDrawingCost(const Data& data)
{
    Canvas canvas(data, nullptr, QRectF(0, 0, data.width, data.height), true);
    const double start = canvas.Budget().Left();
    PlayRecords(data, canvas);
    return {start - canvas.Budget().Left(), canvas.Budget().PeakHeld()};
}

} // namespace metafile
