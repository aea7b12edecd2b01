/*
 * Checks that the engine's running CRC-32 comes out the same however the data is cut, and that a
 * length of zero or less leaves it unchanged.
 */
#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "unzip/engine_state.h"

using namespace testing_support;

// Folding in pieces of every length and alignment gives the CRC-32 of the whole.
TEST(FoldCrc, MatchesIndependentCrcInAnyPieces)
{
    std::string data = RandomBytes(1000, 9);
    for (size_t piece = 1; piece <= 41; piece += 2) {
        // The register is shared state, so each piece length starts it again at all ones; its
        // complement is the CRC-32.
        unzip::EngineState.CrcValue = 0xFFFFFFFFu;
        for (size_t at = 0; at < data.size(); at += piece) {
            size_t n = std::min(piece, data.size() - at);
            unzip::FoldCrc(reinterpret_cast<const uint8_t*>(data.data()) + at, static_cast<int32_t>(n));
        }
        EXPECT_EQ(Crc32(data), ~unzip::EngineState.CrcValue) << piece;
    }
    unzip::EngineState.CrcValue = 0x12345678u;
    unzip::FoldCrc(reinterpret_cast<const uint8_t*>(data.data()), 0);
    unzip::FoldCrc(reinterpret_cast<const uint8_t*>(data.data()), -5);
    EXPECT_EQ(0x12345678u, unzip::EngineState.CrcValue);
}
