// libFuzzer target for the AVIF reader.
#include "ReaderFuzz.h"
#include "graphics/formats/Readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return FuzzReader(ReadAvif, data, size, FuzzDraw::None);
}
