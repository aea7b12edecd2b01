// Words for an entry that did not come out good.
#pragma once

#include <cstdint>
#include <string>

#include "tools/setupzip/archive.h"

namespace setupzip {

// Why the engine's result for the entry is not good. crcFound: the CRC-32 the
// engine computed.
std::string EntryProblem(const packdefs::ArchiveEntry& e, int result, uint32_t crcFound, uint64_t decoded = 0);
// A compression method's name in words ("deflate", "bzip2"; "unknown").
const char* MethodWords(uint16_t method);

}  // namespace setupzip
