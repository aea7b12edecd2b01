// The VERSIONINFO resource: the numbers and texts Windows shows in a
// program's properties (and in its elevation prompt).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pe/bytes.h"

namespace pe {

using StringPairs = std::vector<std::pair<std::string, std::string>>;  // key, value (UTF-8)

struct VersionInfo {
    uint16_t FileVersion[4] = {0, 0, 0, 0};
    uint16_t ProductVersion[4] = {0, 0, 0, 0};
    StringPairs Strings;  // in the order written; US English, Unicode
};

// The resource's bytes; empty when they would not fit the 16-bit lengths
// of its blocks. Keys and values must be valid UTF-8.
Bytes BuildVersionInfo(const VersionInfo& info);

// Reads the numbers and the strings of the first string table back. "" or why not.
std::string ReadVersionInfo(const Bytes& data, VersionInfo& info);

}  // namespace pe
