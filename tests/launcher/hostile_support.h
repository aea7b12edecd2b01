// Hostile archives through the extract-all driver and through setupzip
// extract, each into a destination inside a folder that must otherwise stay
// as it was: whatever appears beside the destination was written outside it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace hostile {

struct Extraction {
    std::string Via;                           // "ExtractAll" or "setupzip extract"
    int Status = 0;                            // setupzip's exit status; 0 for the driver
    std::map<std::string, std::string> Files;  // regular files below the destination, "/"-separated
    std::vector<std::string> Outside;          // anything that appeared in the scratch folder but outside
};

// Writes archive to dir/in.zip and extracts it both ways, each time into a
// fresh dir/up/around/dest/ with the current folder at dir/up/around/.
std::vector<Extraction> ExtractBothWays(const testing_support::ScratchDir& dir, const std::string& archive);

// Nothing outside, a defined status (setupzip: 0, 1 or 3), and every file of
// want extracted with its content. what names the case in failures.
// Nothing below the destination or outside it, and setupzip exits with 3.
void ExpectNothingWritten(const std::vector<Extraction>& runs, const std::string& what);

void ExpectContained(const std::vector<Extraction>& runs, const std::map<std::string, std::string>& want,
                     const std::string& what);

// Every extracted file holds the content of some entry of the original
// archive (or nothing): damage may lose entries, never yield wrong data.
void ExpectOnlyTrueContents(const std::vector<Extraction>& runs, const std::vector<std::string>& contents,
                            const std::string& what);

// Field access in archive bytes.
uint32_t Get32(const std::string& s, size_t at);
void Put16At(std::string& s, size_t at, uint32_t v);
void Put32At(std::string& s, size_t at, uint32_t v);
// Offset of the index-th central header of an archive built by BuildZip.
size_t CentralHeaderAt(const std::string& archive, const testing_support::ZipLayout& layout, size_t index);

// The entry entryName of a peer-made archive, taken raw (compressed data,
// method, flags, CRC, sizes), renamed to name.
testing_support::ZipEntry RawEntryOf(const std::string& archive, const std::string& entryName,
                                     const std::string& name);

}  // namespace hostile
