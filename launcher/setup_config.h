// A packed program's configuration: the resource SETUPCFG/1 that setupzip
// pack writes beside the package. Text, one "key=value" a line after the
// version line, so that a program can be looked at with any resource viewer:
//
//   setup-config 1
//   wait=yes                (or no: start the installer and end at once)
//   package-crc32=1a2b3c4d  (of the package resource's bytes)
//   silent-arg=/S           (any number, in order)
//
// A program without the resource is the plain launcher of old.
#pragma once

#include <cstddef>
#include <cstdint>

namespace setup {

inline constexpr char ConfigType[] = "SETUPCFG";
inline constexpr char ConfigHeader[] = "setup-config 1";
constexpr int ConfigId = 1;
constexpr uint32_t MaxSilentArgs = 16;

struct SilentArg {
    const char* Text;  // into the resource, not terminated
    uint32_t Length;
};

struct Config {
    bool Wait = true;
    bool HaveCrc = false;
    uint32_t PackageCrc = 0;
    uint32_t SilentCount = 0;
    SilentArg Silent[MaxSilentArgs] = {};
};

// Reads the configuration text; false when it is not one of this version
// (unknown keys of the same version are passed over).
bool ParseConfig(const char* text, size_t size, Config& config);

// Whether arg is one of the configured silent switches (ASCII letters in any
// case, as Windows programs take their switches).
bool IsSilentArg(const Config& config, const char* arg);

// The CRC-32 of the package bytes, as pack records it.
uint32_t PackageCrc(const void* data, size_t size);

}  // namespace setup
