// libFuzzer target for the JPEG XL reader.
#include "ReaderFuzz.h"
#include "graphics/formats/Readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return FuzzReader(ReadJxl, data, size, FuzzDraw::None);
}
