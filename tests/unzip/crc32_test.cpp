// The engine's CRC-32 against a bitwise one, over every length and alignment
// that the fast paths split differently.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "unzip/crc32_run.h"
#include "unzip/engine_state.h"

using namespace testing_support;

TEST(Crc32, AgreesWithTheBitwiseDefinition)
{
    std::string data = RandomBytes(70000, 42);
    auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    for (size_t offset = 0; offset < 16; offset += 5) {
        for (size_t n : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(15), size_t(63), size_t(64), size_t(65),
                         size_t(79), size_t(80), size_t(127), size_t(128), size_t(200), size_t(255), size_t(256),
                         size_t(300), size_t(1000), size_t(4096), size_t(65533)}) {
            uint32_t expected = Crc32(data.substr(offset, n));
            EXPECT_EQ(expected, ~unzip::UpdateCrc32(0xFFFFFFFF, bytes + offset, n)) << offset << '+' << n;
            EXPECT_EQ(expected, ~unzip::UpdateCrc32Portable(0xFFFFFFFF, bytes + offset, n)) << offset << '+' << n;
        }
    }
    // Split anywhere, the running register gives the same result.
    uint32_t crc = unzip::UpdateCrc32(0xFFFFFFFF, bytes, 1000);
    crc = unzip::UpdateCrc32(crc, bytes + 1000, 69000);
    EXPECT_EQ(Crc32(data), ~crc);
}

// A run taken in 16-byte pieces, in larger steps through the lanes, and read
// out with any tail, gives the CRC-32 of everything so far; the register it
// starts from counts as well.
TEST(Crc32, RunOfPiecesAgreesWithTheWhole)
{
    std::string data = RandomBytes(70000, 7);
    auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    const uint32_t preset = unzip::UpdateCrc32(0xFFFFFFFF, bytes, 5);
    for (bool pieces : {false, true}) {
        if (pieces && !unzip::CrcPiecesAvailable()) continue;
        unzip::CrcRun run;
        unzip::CrcRunBegin(run, preset);
        size_t done = 5;
        EXPECT_EQ(~Crc32(data.substr(0, 9)), unzip::CrcRunValue(run, bytes + done, 4));
#ifdef SETUP_CRC_PIECES
        if (pieces) {
            unzip::CrcRunStart(run, bytes + done);
            done += 16;
        }
#endif
        // Steps of one piece, of several below the lanes' threshold and of many.
        for (size_t step : {16, 16, 48, 240, 256, 16, 4096, 32, 17408, 16}) {
            unzip::CrcRunAdd(run, bytes + done, step);
            done += step;
            EXPECT_EQ(pieces, run.Started);
            for (size_t tail : {0, 1, 15, 16, 100})
                EXPECT_EQ(~Crc32(data.substr(0, done + tail)), unzip::CrcRunValue(run, bytes + done, tail))
                    << pieces << ' ' << done << '+' << tail;
        }
    }
}
