// The decoders that ExtractEntry dispatches to, one file each. Each starts
// from the state ExtractEntry prepares, writes through WriteOutput and returns
// an engine result code.
#pragma once

#include <cstdint>

namespace unzip {

int InflateEntry();                  // method 8
int ExplodeEntry();                  // method 6
int16_t UnshrinkEntry();             // method 1
int UnreduceEntry(uint16_t method);  // methods 2 to 5
int LzmaEntry();                     // method 14

}  // namespace unzip
