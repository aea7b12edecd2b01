// The packed program's configuration, read in place from its resource.
#include "launcher/setup_config.h"

#include <cstring>

#include "unzip/engine_state.h"

namespace setup {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

uint64_t Get64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

}  // namespace

bool ParseConfig(const char* data, size_t size, Config& config)
{
    config = Config();
    if (size < ConfigHeaderSize || std::memcmp(data, ConfigMagic, 5) != 0) return false;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data);
    config.Wait = (p[5] & ConfigWait) != 0;
    config.HaveCrc = (p[5] & ConfigHaveCrc) != 0;
    config.PackageCrc = uint32_t(p[8]) | uint32_t(p[9]) << 8 | uint32_t(p[10]) << 16 | uint32_t(p[11]) << 24;
    uint32_t count = p[6];
    if (count > MaxSilentArgs) return false;
    const char* at = data + ConfigHeaderSize;
    if (p[5] & ConfigAfterImage) {
        if (size < ConfigHeaderSize + ConfigPlacementSize) return false;
        config.AfterImage = true;
        config.PackageAt = Get64(p + ConfigHeaderSize);
        config.PackageLength = Get64(p + ConfigHeaderSize + 8);
        at += ConfigPlacementSize;
    }
    const char* end = data + size;
    for (uint32_t i = 0; i < count; ++i) {
        const char* stop = static_cast<const char*>(std::memchr(at, 0, size_t(end - at)));
        if (!stop || stop == at) return false;
        config.Silent[i] = at;
        at = stop + 1;
    }
    config.SilentCount = count;
    return true;
}

bool IsSilentArg(const Config& config, const char* arg)
{
    for (uint32_t i = 0; i < config.SilentCount; ++i) {
        const char* a = arg;
        const char* s = config.Silent[i];
        while (*s && Lower(*s) == Lower(*a)) ++s, ++a;
        if (!*s && !*a) return true;
    }
    return false;
}

uint32_t PackageCrc(const void* data, size_t size)
{
    return ~unzip::UpdateCrc32(0xFFFFFFFFu, static_cast<const uint8_t*>(data), size);
}

}  // namespace setup
