#pragma once
#include <QImage>
#include <QPoint>

class TBitmap;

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

struct TPaneJob {
    const TBitmap* retouched = nullptr; // 24-bit, may be null (nothing to show)
    const TBitmap* jpeg = nullptr;      // 24-bit, may be null
    TPaneContent content = TPaneContent::Retouched;
    TPaneCamera camera;
    int splitColumn = 0;   // Split: first device column of the pane that shows the JPEG
    int amplification = 8; // Difference: grey = amplification x the largest channel difference
};

// The grey of the difference view for two pixels (blue, green, red bytes).
int DifferenceGrey(const unsigned char* a, const unsigned char* b, int amplification);

// Fills out (RGB32) with the part of the pane whose top-left device pixel is at offset in the
// pane. At a scale of 1 or more each device pixel takes its nearest picture pixel, so
// magnified pixels and JPEG blocks stay sharp; below 1 it is the mean of 2 x 2 samples of its
// footprint. Device pixels outside the picture get the background colour. Rows are shared out
// over the cores; the result does not depend on how.
void RenderPane(const TPaneJob& job, QPoint offset, QImage& out);

// The colour around the picture.
constexpr unsigned kPaneBackground = 0xff3c3c3cu;
