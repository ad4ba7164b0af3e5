// libFuzzer target for the EMF reader, with a mutator that keeps records whole.
#include "MetafileMutator.h"
#include "ReaderFuzz.h"
#include "graphics/formats/Readers.h"
#include <numeric>

CORVANDEL_FUZZ_WITH_GUI_APPLICATION()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return FuzzReader(ReadEmf, data, size, FuzzDraw::Metafile);
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned seed)
{
    // Record types 2 to 122 (1 is the header; fuzz/emf.dict lists them all).
    static const metafile_fuzz::Format format = [] {
        metafile_fuzz::Format f{true, std::vector<std::uint32_t>(121)};
        std::iota(f.types.begin(), f.types.end(), 2u);
        return f;
    }();
    return metafile_fuzz::Mutate(format, data, size, maxSize, seed);
}
