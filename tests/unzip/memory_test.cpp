// The decoders' own allocations (reduce's follower table, the heap tables of
// inflate's careful loop): without them an entry fails with a result code
// that says so, and the engine stays usable.
#include <gtest/gtest.h>

#include <cstddef>
#include <new>

#include "tests/unzip/legacy_support.h"
#include "unzip/decode_table.h"
#include "unzip/engine_state.h"
#include "unzip/inflate_internal.h"

namespace {

// Which nothrow array allocation of FailSize bytes to refuse (1 = the next); 0 = none.
int FailCountdown = 0;
std::size_t FailSize = 0;

}  // namespace

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    if (FailCountdown > 0 && size == FailSize && --FailCountdown == 0) return nullptr;
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

using namespace packdefs;
using namespace testing_support;

namespace {

// Extracts entry with the nth nothrow array allocation of size bytes refused;
// refused tells whether that allocation was made at all.
Extraction ExtractRefusing(const ZipEntry& entry, std::size_t size, int nth, bool& refused)
{
    FailSize = size;
    FailCountdown = nth;
    Extraction x = ExtractBuilt(entry);
    refused = FailCountdown == 0;
    FailCountdown = 0;
    return x;
}

TEST(UnreduceMemory, MissingFollowerTableFailsCleanly)
{
    ZipEntry entry = RawEntry("legacy/single_reduce1_dle.zip", "dle_0x90_mix.bin");
    // The output window comes first, then the 32768-byte follower table.
    bool refused = false;
    Extraction x = ExtractRefusing(entry, 32768, 2, refused);
    EXPECT_TRUE(refused) << "the follower table was not taken with new (std::nothrow)";
    EXPECT_EQ(ExtractWriteFailed, x.Result);
    EXPECT_EQ("", x.Content);
    EXPECT_FALSE(unzip::EngineState.EngineBusy);
    EXPECT_EQ(nullptr, unzip::EngineState.FollowerTable);

    EXPECT_EQ(ExtractOk, ExtractBuilt(entry).Result);
}

// The careful loop builds the fixed code's tables on the heap; its first, the
// literal root, is refused. Not a damaged archive and not a read failure.
TEST(InflateMemory, MissingTableIsNoMemory)
{
    ZipEntry entry = Stored("a.txt", "a");
    entry.Method = 8;
    entry.Data = std::string("\x4b\x04\x00", 3);  // "a" in one fixed block
    entry.CompressedSize = 3;
    entry.UncompressedSize = 1;
    unzip::InflateFastPathEnabled = false;
    bool refused = false;
    // The 7-bit root and its header.
    Extraction x = ExtractRefusing(entry, ((1u << 7) + 1) * sizeof(unzip::TableSlot), 1, refused);
    EXPECT_TRUE(refused) << "the table was not taken with new (std::nothrow)";
    EXPECT_EQ(ExtractNoMemory, x.Result);
    EXPECT_EQ("", x.Content);
    EXPECT_EQ("a", ExtractBuilt(entry).Content);
    unzip::InflateFastPathEnabled = true;
}

}  // namespace
