#include "graphics/LargeBlocks.h"
#include <cstdlib>
#include <sys/mman.h>

std::size_t LargeBlockSize(std::size_t size)
{
    return size < kLargeBlock ? size : (size + kHugePage - 1) / kHugePage * kHugePage;
}

void* AllocateLarge(std::size_t size)
{
    if (size < kLargeBlock)
        return std::malloc(size);
    const std::size_t rounded = LargeBlockSize(size);
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (p)
        madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}
