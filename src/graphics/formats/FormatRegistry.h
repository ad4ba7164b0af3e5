#pragma once
#include "graphics/formats/FormatTable.h"
#include <QByteArray>
#include <QString>
#include <memory>

// The reader registered for an extension (with or without its dot, any case), or nullptr.
const PictureFormat* FindPictureFormat(const QString& extension);
class EInvalidGraphic;
class QFile;

// The file opened for reading, when its extension has a reader; throws otherwise.
std::unique_ptr<QFile> OpenPictureFile(const QString& fileName);
// The whole file, when its extension has a reader and it can be read; throws otherwise.
QByteArray ReadPictureFileBytes(const QString& fileName);
// The reader's error with the file's name in front, as loading a file reports it.
EInvalidGraphic NamedInvalidGraphic(const QString& fileName, const EInvalidGraphic& error);
// Reads the file and hands it to the reader of its extension.
std::unique_ptr<TGraphic> ReadGraphicFile(const QString& fileName);
// Same, for bytes already in memory (clipboard, tests, the converter).
std::unique_ptr<TGraphic> ReadGraphicData(const QString& extension, const QByteArray& data);
