#pragma once
// What the WMF and EMF readers hand to the player: the file's bytes, the list of records
// checked at load time, and the geometry that maps the drawing onto its natural size.
#include "graphics/formats/ReaderSupport.h"
#include <QByteArray>
#include <QRectF>
#include <QString>
#include <cstdint>
#include <vector>

namespace metafile {

enum class Kind { Wmf, Emf };

struct Record {
    std::uint32_t type;   // WMF function number, or EMF record type
    std::uint32_t offset; // byte offset of the record in the data
    std::uint32_t size;   // record size in bytes, header included
};

struct Data {
    Kind kind = Kind::Wmf;
    QByteArray bytes;
    std::vector<Record> records;
    int width = 0;  // natural size, pixels at 96 dpi
    int height = 0;
    // The device-space rectangle that is shown at natural size. For WMF, device units are
    // natural-size pixels and the frame is (0, 0, width, height).
    QRectF frame;
    // WMF: the window the playback starts with, mapped onto the frame (the placeable
    // header's box, the file's first window, or the bounds of the drawing).
    QRectF window;
    int objectCount = 0;         // size of the object table
    double devicePerMmX = 96.0 / 25.4; // device units per millimetre (fixed mapping modes)
    double devicePerMmY = 96.0 / 25.4;
};

// Record fields are read tolerantly: a field past the end of a short record reads as 0.
using View = LeBytes;

} // namespace metafile
