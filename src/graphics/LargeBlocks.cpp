#include "graphics/LargeBlocks.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

namespace {

// The free 2 MB blocks the kernel holds now, from /proc/buddyinfo (blocks of order 9 and
// up, counted in 2 MB pieces); -1 when it cannot tell (then they are asked for).
long FreeHugePages()
{
    FILE* f = std::fopen("/proc/buddyinfo", "r");
    if (!f)
        return -1;
    long total = 0;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        // "Node 0, zone   Normal   c0 c1 ... c10": the counts follow the zone's name.
        const char* p = std::strstr(line, "zone");
        if (!p)
            continue;
        p += 4;
        while (*p == ' ')
            ++p;
        while (*p && *p != ' ')
            ++p;
        char* end = nullptr;
        for (int order = 0;; ++order) {
            const long count = std::strtol(p, &end, 10);
            if (end == p)
                break;
            p = end;
            if (order >= 9)
                total += count << (order - 9);
        }
    }
    std::fclose(f);
    return total;
}

} // namespace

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
    // Asked for 2 MB pages the kernel has none free of, it compacts memory first, which
    // was seen to stall a fault by up to 130 ms on a busy machine: the block is then left
    // on 4 KB pages, which cost less than that. A margin keeps the kernel's reserves.
    constexpr long kMarginPages = 256;
    if (!p)
        return p;
    const long free = FreeHugePages();
    if (free < 0 || free >= long(rounded / kHugePage) + kMarginPages)
        madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}
