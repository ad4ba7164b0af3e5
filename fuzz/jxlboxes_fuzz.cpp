// libFuzzer target for the JPEG XL container walk alone (the jxl target decodes in a child
// process, a few files a second): any bytes give the program's error or a codestream lying
// inside the file or the joined parts.
#include "graphics/Exceptions.h"
#include "graphics/formats/JxlBoxes.h"
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A copy of exactly the input's size, so that a read past its end is caught.
    const std::vector<std::uint8_t> file(data, data + size);
    try {
        const JxlCodestream c = JxlCodestreamOf(file.data(), file.size());
        const std::uint8_t* from = c.joined.empty() ? file.data() : c.joined.data();
        const std::size_t room = c.joined.empty() ? file.size() : c.joined.size();
        if (c.size > room || (c.size > 0 && (c.data < from || std::size_t(c.data - from) > room - c.size)))
            __builtin_trap();
    } catch (const ECorvandelError&) {
    }
    return 0;
}
