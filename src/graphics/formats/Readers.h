#pragma once
#include "graphics/Graphic.h"
#include <QByteArray>
#include <memory>

// One reader per format. Each checks every size, offset and count against the data
// before allocating or indexing, and throws EInvalidGraphic with a French text.
std::unique_ptr<TGraphic> ReadBmp(const QByteArray& data);
std::unique_ptr<TGraphic> ReadGif(const QByteArray& data);
std::unique_ptr<TGraphic> ReadJpeg(const QByteArray& data);
std::unique_ptr<TGraphic> ReadPng(const QByteArray& data);
std::unique_ptr<TGraphic> ReadTiff(const QByteArray& data);
std::unique_ptr<TGraphic> ReadTga(const QByteArray& data);
std::unique_ptr<TGraphic> ReadPcx(const QByteArray& data);
std::unique_ptr<TGraphic> ReadPsd(const QByteArray& data);
std::unique_ptr<TGraphic> ReadPcd(const QByteArray& data);
std::unique_ptr<TGraphic> ReadPsp(const QByteArray& data);
std::unique_ptr<TGraphic> ReadWmf(const QByteArray& data);
std::unique_ptr<TGraphic> ReadEmf(const QByteArray& data);

// Every uncompressed image of a Photo CD image pac lies within its first bytes, up to here;
// the Huffman-coded larger images follow.
constexpr qsizetype kPcdUncompressedBytes = 96 * 2048 + 768 * 512 * 3 / 2;

// Smaller renderings for previews, read without the full picture where the format allows:
// the Photo CD's smallest stored image whose longer side is at least minSide (192, 384 or 768
// pixels); a JPEG decoded at 1/2, 1/4 or 1/8 of its size while its longer side stays at least
// minSide.
std::unique_ptr<TGraphic> ReadPcdAtLeast(const QByteArray& data, int minSide);
std::unique_ptr<TGraphic> ReadJpegAtLeast(const QByteArray& data, int minSide);

// Today's formats, on their own libraries.
std::unique_ptr<TGraphic> ReadHeif(const QByteArray& data); // HEIC, HEIF
std::unique_ptr<TGraphic> ReadAvif(const QByteArray& data);
// For tests: HEIF and AVIF grids put together tile by tile even when libheif decodes them whole.
void ForceHeifGridByTiles(bool forced);
std::unique_ptr<TGraphic> ReadWebp(const QByteArray& data);
std::unique_ptr<TGraphic> ReadJxl(const QByteArray& data);
std::unique_ptr<TGraphic> ReadRaw(const QByteArray& data);  // camera raw files
