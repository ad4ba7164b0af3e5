#pragma once
// The one list of the picture formats the program opens: the registry, the open dialog's
// filter, the information dialog and the converter's help are all built from it.
#include "graphics/Graphic.h"
#include <QByteArray>
#include <QString>
#include <memory>
#include <span>

// A reader turns a whole file's bytes into a graphic, or throws EInvalidGraphic.
using GraphicReader = std::unique_ptr<TGraphic> (*)(const QByteArray& data);

// A smaller rendering for a preview whose longer side is at least minSide, read without the
// full picture where the format allows.
using PreviewReader = std::unique_ptr<TGraphic> (*)(const QByteArray& data, int minSide);

struct PictureFormat {
    const char* extension;  // lower case, without the dot
    const char* filterName; // the open dialog's entry, before " (*.EXT)"
    const char* infoName;   // the name the information dialog shows
    GraphicReader read;
    // The desktop's name of the type (shared MIME database); the desktop entry, the MIME
    // package and the metainfo list these.
    const char* mimeType = nullptr;
    // Whether the file managers get their previews from our thumbnailer: the types the
    // desktop's own thumbnailers leave out.
    bool thumbnailed = false;
    PreviewReader readPreview = nullptr; // nullptr: the whole picture, then scaled
};

// Every format, in the order the dialogs list them: the twelve older ones alphabetically by
// extension, then today's formats.
std::span<const PictureFormat> PictureFormats();

// The open dialog's filter: "description|patterns|..." with all the pictures first.
QString PictureOpenFilter();

// The formats for a command-line help text: one line per format, "  ext  name".
QString PictureFormatsHelp();
// The extensions in one line, "bmp, emf, ..., wmf", as the converter's usage names them.
QString PictureExtensionsList();
