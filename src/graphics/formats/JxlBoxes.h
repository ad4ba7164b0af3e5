#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// The codestream of a JPEG XL container file: a view of one `jxlc` box, or the `jxlp` parts
// joined in order. libjxl 0.7 does not read boxes with the 64-bit size form, so the reader
// walks every container itself and gives libjxl the bare codestream, which carries all the
// picture (colours and orientation included; the other boxes hold metadata). A box running
// past the end of the file gives what it holds, marked cut.
struct JxlCodestream {
    const std::uint8_t* data = nullptr; // into the file, or into joined
    std::size_t size = 0;
    std::vector<std::uint8_t> joined;
    bool cut = false; // its box runs past the end of the file
};

// The file's boxes from its start (the signature box included); EInvalidGraphic with a French
// text for boxes of impossible sizes, cut headers, jxlp parts out of order or without their
// last, and a file with no codestream.
JxlCodestream JxlCodestreamOf(const std::uint8_t* file, std::size_t size);
