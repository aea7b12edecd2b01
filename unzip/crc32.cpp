// CRC-32 of ZIP (reflected polynomial 0xEDB88320), folded into CrcValue.
// Sixteen bytes at a time through sixteen derived tables ("slicing by 16");
// the register ends exactly as the byte-at-a-time update would leave it.
#include "unzip/engine_state.h"

#include <array>

namespace unzip {

namespace {

using CrcTables = std::array<std::array<uint32_t, 256>, 16>;

constexpr CrcTables MakeCrcTables()
{
    CrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][i] = c;
    }
    // t[k][i]: the register after byte i followed by k zero bytes.
    for (int k = 1; k < 16; ++k)
        for (uint32_t i = 0; i < 256; ++i) t[k][i] = t[0][t[k - 1][i] & 0xFF] ^ (t[k - 1][i] >> 8);
    return t;
}

constexpr CrcTables Crc = MakeCrcTables();

}  // namespace

void FoldCrc(const uint8_t* data, int32_t n)
{
    uint32_t crc = EngineState.CrcValue;
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const uint8_t* p = data + i;
        uint32_t w0 = crc ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
        crc = Crc[15][w0 & 0xFF] ^ Crc[14][(w0 >> 8) & 0xFF] ^ Crc[13][(w0 >> 16) & 0xFF] ^ Crc[12][w0 >> 24] ^
              Crc[11][p[4]] ^ Crc[10][p[5]] ^ Crc[9][p[6]] ^ Crc[8][p[7]] ^ Crc[7][p[8]] ^ Crc[6][p[9]] ^
              Crc[5][p[10]] ^ Crc[4][p[11]] ^ Crc[3][p[12]] ^ Crc[2][p[13]] ^ Crc[1][p[14]] ^ Crc[0][p[15]];
    }
    for (; i < n; ++i) crc = Crc[0][(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    EngineState.CrcValue = crc;
}

}  // namespace unzip
