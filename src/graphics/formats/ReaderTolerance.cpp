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

void EveryRowOrTruncated(std::int64_t read, std::int64_t declared, void (*truncated)())
{
    if (read < declared) {
        truncated();
        FailTruncated();
    }
}
