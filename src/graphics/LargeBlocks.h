#pragma once
#include <cstddef>

// Blocks of several megabytes on 2 MB pages where the system offers them (it does when
// asked per block): filling a 12-megapixel buffer on 4 KB pages costs a fault every 4 KB,
// more than decoding a JPEG into it, and a decoding child starts with none of its memory.
constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kLargeBlock = 4 * kHugePage;

// A block of at least size bytes, freed with std::free; smaller than kLargeBlock, a plain
// malloc'ed one. Null when there is no memory.
void* AllocateLarge(std::size_t size);
// The bytes AllocateLarge takes for size bytes.
std::size_t LargeBlockSize(std::size_t size);
