#pragma once
#include "graphics/Bitmap.h"
#include "graphics/color/ColorManagement.h"
#include <QByteArray>
#include <functional>
#include <memory>

struct JpegState;

// A JPEG decoded in two steps, so that a consumer can follow the rows as they arrive: the
// header is read on construction, the rows by DecodeRows, and Finish applies what needs the
// whole picture (the colour profile and the EXIF turn). ReadJpeg decodes and converts at once
// (DecodeConverted).
class TJpegDecoder {
public:
    // Reads the header; throws EInvalidGraphic. A preview side above 0 decodes the picture at
    // 1/2, 1/4 or 1/8 of its size straight from the DCT blocks, the smallest whose longer side
    // is still at least that many pixels.
    explicit TJpegDecoder(const QByteArray& data, int previewSide = 0);
    ~TJpegDecoder();
    TJpegDecoder(const TJpegDecoder&) = delete;
    TJpegDecoder& operator=(const TJpegDecoder&) = delete;

    int Width() const;
    int Height() const;
    // Whether the decoded rows are already the final picture: no turn to apply and no
    // colour profile to convert.
    bool RowsAreFinal() const;

    // Decodes every row into target (Width x Height, 24-bit), calling rowsDone with the
    // number of rows written so far after each batch. Throws EInvalidGraphic.
    void DecodeRows(TBitmap& target, const std::function<void(int)>& rowsDone = {});
    // Decodes the next `count` rows (fewer at the end), row y into rowAt(y); after the last
    // row, notes a cut file (NotePartialPicture). Throws EInvalidGraphic.
    void ReadRows(const std::function<std::uint8_t*(int)>& rowAt, int count);
    // Whether the EXIF orientation asks for a turn or a mirror.
    bool NeedsTurn() const;
    // The embedded profile's transform to sRGB, or null (what Finish converts with).
    color::SharedTransform Transform() const;
    // Converts the colour profile and applies the turn; the bitmap may change size.
    void Finish(TBitmap& bitmap);
    // Applies the turn only (for rows already converted).
    void Turn(TBitmap& bitmap);
    // DecodeRows and Finish with the profile converted band by band while the decoding goes
    // on; the same bytes. target is Width x Height and may change size.
    void DecodeConverted(TBitmap& target);

private:
    QByteArray data_; // the decoder reads straight from it
    std::unique_ptr<JpegState> s_;
};
