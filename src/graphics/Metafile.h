#pragma once
#include "graphics/Graphic.h"
#include <memory>

namespace metafile {
struct Data;
}

// A Windows metafile (WMF) or enhanced metafile (EMF): the records read and checked at
// load time, played onto a painter whenever the picture is drawn.
class TMetafile final : public TGraphic {
public:
    explicit TMetafile(std::shared_ptr<const metafile::Data> data);
    ~TMetafile() override;

    int Width() const override;
    int Height() const override;
    std::unique_ptr<TGraphic> Clone() const override;
    const char* ClassName() const override { return "TMetafile"; }
    // Plays the records at natural size; where nothing is drawn the target keeps its pixels.
    void DrawOnto(TBitmap& target, int x, int y) const override;
    void StretchDraw(QPainter& painter, const QRect& r) const override;
    bool IsMetafile() const override { return true; }

    // True for an enhanced metafile, false for a Windows metafile.
    bool Enhanced() const;
    int RecordCount() const;
    // The records as read, for tests and the playback's own checks.
    const metafile::Data& Records() const { return *data_; }

private:
    std::shared_ptr<const metafile::Data> data_;
};
