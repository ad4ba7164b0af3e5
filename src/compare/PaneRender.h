#pragma once
#include "graphics/Bitmap.h"
#include <QImage>
#include <QPoint>
#include <vector>

// What one pane of the comparison shows.
enum class TPaneContent {
    Retouched, // the picture the JPEG was made from
    Jpeg,      // the JPEG as a decoder gives it back
    Split,     // the retouched picture left of a column, the JPEG right of it
    Difference // |retouched - JPEG|, amplified, in grey
};

// Where a pane looks: picture coordinates of the pane's top-left device pixel corner, and
// device pixels per picture pixel. Both panes of a pair share one, so they stay locked.
struct TPaneCamera {
    double scale = 1.0;
    double originX = 0.0;
    double originY = 0.0;

    // The picture coordinate under a device position of the pane.
    double PictureX(double deviceX) const { return originX + deviceX / scale; }
    double PictureY(double deviceY) const { return originY + deviceY / scale; }
};

// A picture with its halved copies, each pixel the rounded mean of 2 x 2 pixels of the one
// before (the last column or row of an odd size counted twice). At 100 % and above the view
// draws the picture's own pixels; below, the copy nearest above the shown size, so that a
// reduced repaint reads a few megabytes rather than the whole picture.
class TPixelLevels {
public:
    TPixelLevels() = default;
    // Takes the picture (24-bit, or 8-bit grey as the difference map is) and makes its halves.
    explicit TPixelLevels(TBitmap picture);

    bool Empty() const { return full_.Empty(); }
    const TBitmap& Full() const { return full_; }
    // Level 0 is the picture, level k is halved k times; beyond the last, the last.
    const TBitmap& Level(int k) const;
    int Levels() const { return int(halves_.size()) + 1; }

private:
    TBitmap full_;
    std::vector<TBitmap> halves_;
};

// A picture of half the size, each pixel the rounded mean of its 2 x 2 pixels.
TBitmap HalfSize(const TBitmap& picture);
// The largest channel difference of every pixel of two 24-bit pictures, as an 8-bit picture
// of their common size.
TBitmap DifferenceMap(const TBitmap& a, const TBitmap& b);

struct TPaneJob {
    const TPixelLevels* retouched = nullptr; // may be null or empty (nothing to show)
    const TPixelLevels* jpeg = nullptr;
    const TPixelLevels* difference = nullptr; // the difference map of the two
    TPaneContent content = TPaneContent::Retouched;
    TPaneCamera camera;
    int splitColumn = 0;   // Split: first device column of the pane that shows the JPEG
    int amplification = 8; // Difference: grey = amplification x the largest channel difference
};

// Fills out (RGB32) with the part of the pane whose top-left device pixel is at offset in the
// pane. At a scale of 1 or more each device pixel takes its nearest picture pixel, so
// magnified pixels and JPEG blocks stay sharp; below 1 it takes the mean of 2 x 2 samples of
// its footprint in the level whose scale lies in (1/2, 1], or that level's own pixel when the
// scale is exactly a power of two. Device pixels outside the picture get the background
// colour. Rows are shared out over the cores; the result does not depend on how.
void RenderPane(const TPaneJob& job, QPoint offset, QImage& out);

// The colour around the picture: a dark slate, so that the grey difference view stands out.
constexpr unsigned kPaneBackground = 0xff2e3a48u;
