#pragma once
#include <cstdint>

// The second 256 bytes of a 512-byte lookup table from the first: each 16-entry part xor the
// part before it, parts 0 and 8 as they are, for the byte-shuffle lookups (ByteLookup-inl.h).
inline void ByteLookupDiffTable(std::uint8_t* table)
{
    for (int i = 0; i < 256; ++i)
        table[256 + i] = std::uint8_t(i % 128 < 16 ? table[i] : table[i] ^ table[i - 16]);
}
