#pragma once
#include <QImage>
#include <QString>

// Sides a desktop asks previews for are 128 to 1024 pixels; nothing beyond this is a preview.
constexpr int kMaxThumbnailSide = 4096;

// A preview of a picture file whose longer side is size pixels (a smaller picture keeps its
// own size), read from as little of the file as its format allows: the Photo CD's smallest
// stored image that is large enough, a JPEG decoded at a fraction of its size, a metafile
// drawn straight at the preview's size. Throws EInvalidGraphic (or ECorvandelError for a file
// that cannot be read), as opening the file does.
QImage ThumbnailOfFile(const QString& fileName, int size);

// The preview's size for a picture of w x h: its longer side is size, never larger than the
// picture, and neither side below one pixel.
QSize ThumbnailSize(int w, int h, int size);
