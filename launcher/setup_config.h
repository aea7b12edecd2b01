// A packed program's configuration: the resource SETUPCFG/1 that setupzip
// pack writes beside the package. A small record, little-endian:
//
//   0  "SCFG"   magic
//   4  1        version
//   5  flags    bit 0: wait for the installer; bit 1: a package CRC-32 follows;
//               bit 2: the package lies in the program's file after its image
//   6  count    the silent switches
//   7  0
//   8  CRC-32 of the package's bytes
//  12  with bit 2 only: the package's file position and length, 8 bytes each
//  then the silent switches, each UTF-8 ended by a zero
//
// A program without the resource is the plain launcher of old; one without
// bit 2 carries its package as the resource ZIP/1.
#pragma once

#include <cstddef>
#include <cstdint>

namespace setup {

inline constexpr char ConfigType[] = "SETUPCFG";
inline constexpr char ConfigMagic[] = "SCFG\x01";  // the magic and the version
constexpr int ConfigId = 1;
constexpr uint32_t ConfigHeaderSize = 12;
constexpr uint8_t ConfigWait = 1, ConfigHaveCrc = 2, ConfigAfterImage = 4;
constexpr uint32_t ConfigPlacementSize = 16;
constexpr uint32_t MaxSilentArgs = 16;

struct Config {
    bool Wait = true;
    bool HaveCrc = false;
    uint32_t PackageCrc = 0;
    bool AfterImage = false;  // the package: PackageLength bytes at PackageAt in the program's file
    uint64_t PackageAt = 0;
    uint64_t PackageLength = 0;
    uint32_t SilentCount = 0;
    const char* Silent[MaxSilentArgs] = {};  // into the resource
};

// Reads the configuration; false when it is not one of this version or is cut short.
bool ParseConfig(const char* data, size_t size, Config& config);

// Whether arg is one of the configured silent switches (ASCII letters in any
// case, as Windows programs take their switches).
bool IsSilentArg(const Config& config, const char* arg);

// The CRC-32 of the package bytes, as pack records it.
uint32_t PackageCrc(const void* data, size_t size);

}  // namespace setup
