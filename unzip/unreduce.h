// The pieces of the methods 2 to 5 decoder besides UnreduceEntry itself.
#pragma once

#include <cstdint>

namespace unzip {

// Per compression factor (index 1 to 4; entry 0 unused): the bits of the
// byte after an escape that hold the match length, and the shift and mask
// that take the high part of the distance from it.
extern const int32_t ReduceLengthMask[5];
extern const int32_t ReduceDistanceShift[5];
extern const int32_t ReduceDistanceMask[5];
// Bits that name an index into a follower set of each length.
extern const uint8_t FollowerIndexBits[256];

// Reads the 256 follower sets at the start of the compressed data into
// FollowerCounts and FollowerTable (which must be allocated and zeroed).
void ReadFollowerSets();

}  // namespace unzip
