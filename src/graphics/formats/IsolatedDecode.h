#pragma once
#include "graphics/Bitmap.h"
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// Runs a decoder of a library that was seen to crash, hang or overrun memory on hostile
// files (libheif 1.15, LibRaw 0.20) in a child process with limits on memory and time, and
// brings its bitmap or its French error back. A crash, a hang or memory exhaustion in the
// library then ends the child only and becomes EInvalidGraphic with the format's name.
//
// Fuzzing builds isolate too: the targets fuzz what the program runs, and a library fault
// contained in the child is not a finding of ours (the libraries are not instrumented anyway).
// Long enough for the largest pictures the limit allows (a 200-megapixel HEIC grid takes
// about 25 s here), short enough that a hostile file does not freeze the program for long.
constexpr int kIsolatedSeconds = 120;

std::unique_ptr<TBitmap> DecodeIsolated(const QString& formatName, const std::function<std::unique_ptr<TBitmap>()>& decode,
                                        int seconds = kIsolatedSeconds);

// Called by a decoder once it knows the size of the bitmap it will return: a thread of the
// child, and the parent, ready that bitmap's memory while the library decodes (taking its
// pages costs tens of milliseconds for a 12-megapixel picture, in a fresh child the more).
// A decoder that will hand its rows over with ReturnIsolatedRgbRows needs no bitmap of
// its own, and readies the parent's only (readyHere false). Does nothing outside a child.
void PrepareIsolatedBitmap(int width, int height, bool readyHere = true);

// In a decoding child, instead of returning a bitmap: the picture is these rows of 8-bit
// red, green, blue as the library left them, which the parent copies out and puts in blue,
// green, red order itself, in one pass over them (the child's own bitmap and its pass over
// the rows cost as much as the copy). The rows stay as they are until the child ends; the
// decoder then returns null. False, and nothing done, outside a child.
bool ReturnIsolatedRgbRows(const std::uint8_t* rows, std::size_t stride, int width, int height);

// Whether this process is a decoding child.
bool InIsolatedChild();

// Called by a decoder once it knows the picture's size: from then on the child may map
// this many bytes more than it has mapped now. Does nothing outside a child.
void LimitIsolatedMemory(std::int64_t bytes);
