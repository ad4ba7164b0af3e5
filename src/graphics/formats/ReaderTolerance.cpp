#include "graphics/formats/ReaderTolerance.h"
#include "graphics/PartialPicture.h"
#include "graphics/formats/ReaderSupport.h"

void EndOfRows(std::int64_t read, std::int64_t declared, void (*noRow)())
{
    if (read <= 0) {
        noRow();
        FailTruncated();
    }
    if (read < declared)
        NotePartialPicture(int(read), int(declared));
}

bool CutDataCanShow(std::uint64_t present, std::uint64_t declared, std::int64_t width, std::int64_t height)
{
    return CheckedSize(std::uint64_t(width), std::uint64_t(height)) <= kUncheckedCanvasPixels
        || present >= declared / kCutDataShare;
}
