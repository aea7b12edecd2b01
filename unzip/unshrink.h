// The pieces of the method 1 decoder besides UnshrinkEntry itself.
#pragma once

#include <cstdint>

namespace unzip {

// Appends b to the staging area at the start of OutWindow and writes the area
// out once it holds 767 bytes; false when that write fails.
bool PutStagedByte(uint8_t b);
// n calls of PutStagedByte in one; false at the first write that fails.
bool PutStagedBytes(const uint8_t* p, int n);
// Writes what the staging area holds; false when the write fails.
bool FlushStaged();
// Frees every code below FreeCodeHead that is no other code's prefix and puts
// the freed codes, lowest first, in front of the free list.
void ClearLeafCodes();

}  // namespace unzip
