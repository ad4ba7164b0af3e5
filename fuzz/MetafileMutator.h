#pragma once
// A structure-aware libFuzzer mutator for WMF and EMF: the file is cut into its header and
// whole records, a record is changed, repeated, moved, dropped or made anew from a known
// record type, and every size field (each record's, the header's total size, record count
// and largest record) is written back consistent, so that the readers' own checks let the
// mutated file through to the player. Inputs that do not split into records are handed to
// libFuzzer's own byte mutations.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace metafile_fuzz {

using Bytes = std::vector<std::uint8_t>;

inline std::uint32_t Get(const Bytes& b, std::size_t at, int n)
{
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= std::uint32_t(at + i < b.size() ? b[at + i] : 0) << (8 * i);
    return v;
}

inline void Set(Bytes& b, std::size_t at, std::uint32_t v, int n)
{
    for (int i = 0; i < n && at + i < b.size(); ++i)
        b[at + i] = std::uint8_t(v >> (8 * i));
}

// What differs between the two formats.
struct Format {
    bool emf;
    // Record types the mutator makes new records of (EMF types, WMF function numbers).
    std::vector<std::uint32_t> types;
};

struct Split {
    Bytes head;                // everything before the first record (EMF: the header record)
    std::vector<Bytes> records; // whole records, the end-of-file record included
};

inline bool SplitFile(const Format& f, const std::uint8_t* data, std::size_t size, Split& out)
{
    const Bytes b(data, data + size);
    std::size_t pos = 0;
    if (f.emf) {
        if (Get(b, 0, 4) != 1)
            return false;
        pos = Get(b, 4, 4);
        if (pos < 88 || pos > size || pos % 4)
            return false;
        out.head.assign(b.begin(), b.begin() + std::ptrdiff_t(pos));
        while (pos + 8 <= size) {
            const std::uint32_t n = Get(b, pos + 4, 4);
            if (n < 8 || n % 4 || n > size - pos)
                return false;
            out.records.emplace_back(b.begin() + std::ptrdiff_t(pos), b.begin() + std::ptrdiff_t(pos + n));
            pos += n;
        }
    } else {
        if (Get(b, 0, 4) == 0x9AC6CDD7u)
            pos = 22;
        if (size < pos + 18 || Get(b, pos + 2, 2) != 9)
            return false;
        pos += 18;
        out.head.assign(b.begin(), b.begin() + std::ptrdiff_t(pos));
        while (pos + 6 <= size) {
            const std::uint64_t n = 2ull * Get(b, pos, 4);
            if (n < 6 || n > size - pos)
                return false;
            out.records.emplace_back(b.begin() + std::ptrdiff_t(pos), b.begin() + std::ptrdiff_t(pos + n));
            pos += std::size_t(n);
        }
    }
    return !out.records.empty();
}

// Writes back each record's size and the header's totals.
inline Bytes Join(const Format& f, Split& s)
{
    Bytes out = s.head;
    std::uint32_t largest = 0;
    for (Bytes& r : s.records) {
        if (f.emf) {
            while (r.size() % 4)
                r.push_back(0);
            Set(r, 4, std::uint32_t(r.size()), 4);
        } else {
            if (r.size() % 2)
                r.push_back(0);
            Set(r, 0, std::uint32_t(r.size() / 2), 4);
            largest = std::max(largest, std::uint32_t(r.size() / 2));
        }
        out.insert(out.end(), r.begin(), r.end());
    }
    if (f.emf) {
        Set(out, 48, std::uint32_t(out.size()), 4);
        Set(out, 52, std::uint32_t(s.records.size() + 1), 4);
    } else {
        const std::size_t h = s.head.size() - 18;
        Set(out, h + 6, std::uint32_t((out.size() - h) / 2), 4);
        Set(out, h + 12, largest, 4);
    }
    return out;
}

inline Bytes NewRecord(const Format& f, std::mt19937& rng)
{
    const std::uint32_t type = f.types[rng() % f.types.size()];
    // Mostly small records, now and then a long one (polygons, regions, bitmaps).
    const std::size_t payload = (rng() % 8 == 0) ? rng() % 4096 : rng() % 64;
    Bytes r(f.emf ? 8 : 6, 0);
    if (f.emf)
        Set(r, 0, type, 4);
    else
        Set(r, 4, type, 2);
    for (std::size_t i = 0; i < payload; ++i) {
        // Small numbers are counts, sizes and coordinates that readers accept.
        const unsigned k = rng() % 4;
        r.push_back(std::uint8_t(k == 0 ? rng() : k == 1 ? rng() % 16 : 0));
    }
    return r;
}

inline std::size_t Mutate(const Format& f, std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned seed)
{
    Split s;
    if (!SplitFile(f, data, size, s))
        return LLVMFuzzerMutate(data, size, maxSize);
    std::mt19937 rng(seed);
    // The end-of-file record stays last.
    const std::size_t body = s.records.size() > 1 ? s.records.size() - 1 : s.records.size();
    const std::size_t fixed = f.emf ? 8 : 6; // type and size stay as Join writes them
    const std::size_t i = rng() % body;
    switch (rng() % 8) {
    case 0:
    case 1: { // change the parameters of one record
        Bytes& r = s.records[i];
        const std::size_t params = r.size() - std::min(r.size(), fixed);
        Bytes tmp(r.begin() + std::ptrdiff_t(r.size() - params), r.end());
        if (tmp.empty())
            tmp.push_back(0);
        const std::size_t before = tmp.size();
        tmp.resize(std::max<std::size_t>(params * 2 + 16, 16));
        tmp.resize(LLVMFuzzerMutate(tmp.data(), before, tmp.size()));
        r.resize(r.size() - params);
        r.insert(r.end(), tmp.begin(), tmp.end());
        break;
    }
    case 2: { // repeat a record, many times now and then
        const std::size_t n = rng() % 4 == 0 ? 1 + rng() % 256 : 1;
        const Bytes r = s.records[i];
        s.records.insert(s.records.begin() + std::ptrdiff_t(i), n, r);
        break;
    }
    case 3: // drop a record
        if (body > 1)
            s.records.erase(s.records.begin() + std::ptrdiff_t(i));
        break;
    case 4: // move a record
        std::swap(s.records[i], s.records[rng() % body]);
        break;
    case 5: // a new record of a known type
        s.records.insert(s.records.begin() + std::ptrdiff_t(rng() % (body + 1)), NewRecord(f, rng));
        break;
    case 6: { // another type for the same parameters
        const std::uint32_t type = f.types[rng() % f.types.size()];
        if (f.emf)
            Set(s.records[i], 0, type, 4);
        else
            Set(s.records[i], 4, type, 2);
        break;
    }
    default: { // one number of a record set to an edge value
        Bytes& r = s.records[i];
        if (r.size() > fixed + 1) {
            static const std::uint32_t edges[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
            const std::size_t at = fixed + rng() % (r.size() - fixed - 1);
            Set(r, at, edges[rng() % (sizeof edges / sizeof *edges)], rng() % 2 ? 2 : 4);
        }
        break;
    }
    }
    const Bytes out = Join(f, s);
    if (out.size() > maxSize)
        return LLVMFuzzerMutate(data, size, maxSize);
    std::memcpy(data, out.data(), out.size());
    return out.size();
}

} // namespace metafile_fuzz
