/*
 * Walks the boxes of a container from its first byte and extracts the bare codestream. A jxlc box
 * ends the walk with a view into the caller's bytes, which must therefore outlive the result; jxlp
 * parts are appended to a buffer the result owns. Other boxes are stepped over by their size, and
 * a malformed structure throws through Fail.
 */
#include "graphics/formats/JxlBoxes.h"
#include "graphics/Exceptions.h"
#include <cstring>

namespace {

[[noreturn]] void Fail(const QString& detail)
{
    throw EInvalidGraphic(QStringLiteral("Image JPEG XL incorrecte : %1").arg(detail));
}

std::uint64_t BigEndian(const std::uint8_t* p, int bytes)
{
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | p[i];
    return v;
}

} // namespace

JxlCodestream JxlCodestreamOf(const std::uint8_t* file, std::size_t size)
{
    JxlCodestream out;
    bool parts = false;
    std::uint32_t nextPart = 0;
    std::size_t pos = 0;
    while (pos < size) {
        const std::size_t left = size - pos;
        if (left < 8)
            Fail(QStringLiteral("fichier tronqué (en-tête de boîte coupé)"));
        std::uint64_t boxSize = BigEndian(file + pos, 4);
        std::size_t header = 8;
        if (boxSize == 1) {
            if (left < 16)
                Fail(QStringLiteral("fichier tronqué (en-tête de boîte coupé)"));
            boxSize = BigEndian(file + pos + 8, 8);
            header = 16;
        } else if (boxSize == 0) {
            boxSize = left; // to the end of the file
        }
        // Sizes count the header, so 2 to 7 (or below 16 in the 64-bit form) are refused;
        // otherwise payloadSize would wrap below zero.
        if (boxSize < header)
            Fail(QStringLiteral("boîte de taille impossible (%1 octets)").arg(boxSize));
        const bool cut = boxSize > left;
        // Adding only a size known to fit in what is left keeps the sum from overflowing.
        const std::size_t end = cut ? size : pos + std::size_t(boxSize);
        const std::uint8_t* type = file + pos + 4;
        const std::uint8_t* payload = file + pos + header;
        const std::size_t payloadSize = end - pos - header;
        if (std::memcmp(type, "jxlc", 4) == 0) {
            if (parts)
                Fail(QStringLiteral("flux de code en boîtes jxlc et jxlp à la fois"));
            out.data = payload;
            out.size = payloadSize;
            out.cut = cut;
            return out;
        }
        if (std::memcmp(type, "jxlp", 4) == 0) {
            if (payloadSize < 4)
                Fail(cut ? QStringLiteral("fichier tronqué") : QStringLiteral("boîte jxlp sans numéro de partie"));
            // The low 31 bits number the part from 0, the top bit marks the last: 0x80000002 is
            // part 2 and ends the stream.
            const std::uint32_t index = std::uint32_t(BigEndian(payload, 4));
            if ((index & 0x7FFFFFFFu) != nextPart)
                Fail(QStringLiteral("partie %1 du flux de code à la place de la partie %2").arg(index & 0x7FFFFFFFu).arg(nextPart));
            parts = true;
            ++nextPart;
            out.joined.insert(out.joined.end(), payload + 4, payload + payloadSize);
            out.cut = cut;
            if ((index & 0x80000000u) != 0 || cut)
                break;
        }
        pos = end;
    }
    if (!parts)
        Fail(QStringLiteral("aucun flux de code dans le conteneur"));
    // Leaving by break keeps pos at the start of the final part, below size; reaching size means
    // no part was flagged last or cut.
    if (pos >= size)
        Fail(QStringLiteral("la dernière partie du flux de code (jxlp) manque"));
    out.data = out.joined.data();
    out.size = out.joined.size();
    return out;
}

