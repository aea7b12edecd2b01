// The packed program's configuration, read in place from its resource.
#include "launcher/setup_config.h"

#include <cstring>

#include "unzip/engine_state.h"

namespace setup {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool Is(const char* p, size_t n, const char* word) { return std::strlen(word) == n && std::memcmp(p, word, n) == 0; }

// Eight hexadecimal digits, either case.
bool ParseHex32(const char* p, size_t n, uint32_t& value)
{
    if (n != 8) return false;
    value = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = Lower(p[i]);
        uint32_t digit = c >= '0' && c <= '9' ? uint32_t(c - '0') : c >= 'a' && c <= 'f' ? uint32_t(c - 'a' + 10) : 16;
        if (digit == 16) return false;
        value = value << 4 | digit;
    }
    return true;
}

}  // namespace

bool ParseConfig(const char* text, size_t size, Config& config)
{
    config = Config();
    const char* end = text + size;
    bool first = true;
    for (const char* line = text; line < end;) {
        const char* stop = static_cast<const char*>(std::memchr(line, '\n', size_t(end - line)));
        if (!stop) stop = end;
        size_t n = size_t(stop - line);
        if (n > 0 && line[n - 1] == '\r') --n;
        if (first) {
            if (!Is(line, n, ConfigHeader)) return false;
            first = false;
        } else if (n > 0) {
            const char* eq = static_cast<const char*>(std::memchr(line, '=', n));
            if (!eq) return false;
            size_t keyLength = size_t(eq - line);
            const char* value = eq + 1;
            size_t valueLength = n - keyLength - 1;
            if (Is(line, keyLength, "wait")) {
                if (Is(value, valueLength, "yes")) config.Wait = true;
                else if (Is(value, valueLength, "no")) config.Wait = false;
                else return false;
            } else if (Is(line, keyLength, "package-crc32")) {
                if (!ParseHex32(value, valueLength, config.PackageCrc)) return false;
                config.HaveCrc = true;
            } else if (Is(line, keyLength, "silent-arg")) {
                if (valueLength == 0 || config.SilentCount == MaxSilentArgs) return false;
                config.Silent[config.SilentCount++] = {value, static_cast<uint32_t>(valueLength)};
            }
        }
        line = stop + 1;
    }
    return !first;
}

bool IsSilentArg(const Config& config, const char* arg)
{
    size_t n = std::strlen(arg);
    for (uint32_t i = 0; i < config.SilentCount; ++i) {
        const SilentArg& silent = config.Silent[i];
        if (silent.Length != n) continue;
        size_t k = 0;
        while (k < n && Lower(silent.Text[k]) == Lower(arg[k])) ++k;
        if (k == n) return true;
    }
    return false;
}

uint32_t PackageCrc(const void* data, size_t size)
{
    return ~unzip::UpdateCrc32(0xFFFFFFFFu, static_cast<const uint8_t*>(data), size);
}

}  // namespace setup
