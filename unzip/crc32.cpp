// CRC-32 of ZIP (reflected polynomial 0xEDB88320), folded into CrcValue.
#include "unzip/engine_state.h"

#include <array>

namespace unzip {

namespace {

constexpr std::array<uint32_t, 256> MakeCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> CrcTable = MakeCrcTable();

}  // namespace

void FoldCrc(const uint8_t* data, int32_t n)
{
    uint32_t crc = EngineState.CrcValue;
    for (int32_t i = 0; i < n; ++i) crc = CrcTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    EngineState.CrcValue = crc;
}

}  // namespace unzip
