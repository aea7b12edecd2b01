// Pieces of the method 6 decoder that tests reach directly; ExplodeEntry
// itself is declared with the other decoders.
#pragma once

#include <cstdint>

namespace unzip {

// Reads one byte-aligned tree description through NextInputByte into
// lengths[0..count-1] (count 64 or 256). Returns 0, or ExtractBadArchive when
// the description gives more or fewer lengths than count.
int ReadTreeDescription(uint16_t* lengths, uint16_t count);

}  // namespace unzip
