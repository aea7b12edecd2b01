// The message pump, the percentage reports and the readers under them.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tests/unzip/file_rec_sink.h"
#include "unzip/engine_state.h"

using namespace testing_support;
using unzip::EngineState;

namespace {

// Engine fields as ExtractEntry leaves them before a decoder runs, with no file behind them.
void Prepare(int32_t packedSize, int32_t packedRead, uint16_t window, int16_t command)
{
    EngineState.PackedSize = packedSize;
    EngineState.PackedRead = packedRead;
    EngineState.ProgressWindow = window;
    EngineState.ProgressCommand = command;
    EngineState.LastPercent = 0;
    EngineState.AbortRequested = false;
    EngineState.InputExhausted = false;
}

}  // namespace

TEST(ReportProgress, NotifiesEachNewWholePercentage)
{
    ProgressRecorder window;
    struct Case {
        int32_t read, size;
        std::vector<uint16_t> notified;
    };
    const Case cases[] = {
        {500, 1000, {50}},
        {2000000, 3000000, {66}},  // truncated, not rounded, above the 32-bit product's range
        {1002, 1000, {100}},       // the two-byte allowance is capped
        {0, 1000, {}},             // 0 % equals the LastPercent set at the start
        {500, 0, {}},              // no size: nothing computed, nothing sent
    };
    for (const Case& c : cases) {
        window.Percents.clear();
        Prepare(c.size, c.read, window.Handle(), window.Command);
        unzip::ReportProgress();
        unzip::ReportProgress();  // the same percentage again: silent
        EXPECT_EQ(c.notified, window.Percents) << c.read << '/' << c.size;
    }
}

TEST(ReportProgress, TheLatestAnswerDecidesAboutAbort)
{
    ProgressRecorder window;
    window.Answer = [](uint16_t p, size_t i) { return i == 0 ? uint16_t(0xFFFF) : p; };
    Prepare(1000, 100, window.Handle(), window.Command);
    unzip::ReportProgress();
    EXPECT_TRUE(EngineState.AbortRequested);
    EXPECT_EQ(10, EngineState.LastPercent);  // the answer does not change what was notified
    EngineState.PackedRead = 200;
    unzip::ReportProgress();
    EXPECT_FALSE(EngineState.AbortRequested);

    // After a start notification answered with 0xFFFF, even 0 % is notified.
    window.Percents.clear();
    Prepare(1000, 0, window.Handle(), window.Command);
    EngineState.LastPercent = -1;
    unzip::ReportProgress();
    EXPECT_EQ(std::vector<uint16_t>{0}, window.Percents);
}

#ifndef _WIN32
TEST(ReportProgress, WithoutWindowTheKeyIsPolledAtEachChange)
{
    Prepare(1000, 100, 0, 27);
    platform::SetSimulatedKeyDown(27, true);
    unzip::ReportProgress();
    EXPECT_TRUE(EngineState.AbortRequested);
    platform::SetSimulatedKeyDown(27, false);
    unzip::ReportProgress();  // same percentage: not polled
    EXPECT_TRUE(EngineState.AbortRequested);
    EngineState.PackedRead = 300;
    unzip::ReportProgress();
    EXPECT_FALSE(EngineState.AbortRequested);

    // No window and no key: the percentage is still kept.
    Prepare(1000, 700, 0, 0);
    platform::SetSimulatedKeyDown(0, true);
    unzip::ReportProgress();
    EXPECT_EQ(70, EngineState.LastPercent);
    EXPECT_FALSE(EngineState.AbortRequested);
    platform::SetSimulatedKeyDown(0, false);
}
#endif

TEST(PumpMessages, DrainsTheQueueIncludingQuit)
{
    ProgressRecorder window;
    EngineState.ProgressWindow = window.Handle();
    platform::PostMessage(window.Handle(), platform::WmUser, 0, 0);
    platform::PostMessage(window.Handle(), platform::WmUser, 0, 0);
    platform::PostQuitMessage(0);
    unzip::PumpMessages();
    EXPECT_EQ(2, window.PostedDispatched);
    EXPECT_NE(0u, EngineState.LastActivityTick);
    platform::Message msg;
    EXPECT_FALSE(platform::PeekMessage(msg)) << "WM_QUIT must not reach the caller's loop";
    EngineState.ProgressWindow = 0;
}

class Readers : public ::testing::Test {
protected:
    // An archive file of the given bytes open as ArchiveFile, reader empty.
    void Open(const std::string& bytes, int32_t packedSize)
    {
        WriteFile(dir_ / "in.bin", bytes);
        platform::AssignFile(EngineState.ArchiveFile, (dir_ / "in.bin").c_str());
        platform::OpenForReading(EngineState.ArchiveFile);
        ASSERT_EQ(0, platform::IoResult());
        Prepare(packedSize, 0, 0, 0);
        unzip::ResetReader();
    }
    void TearDown() override
    {
        platform::CloseFile(EngineState.ArchiveFile);
        platform::IoResult();
    }
    ScratchDir dir_;
};

TEST_F(Readers, RefillStopsTwoBytesPastThePackedSize)
{
    struct Case {
        int32_t packedSize;
        std::vector<int32_t> readsAt;  // PackedRead before each refill that really reads
    };
    const Case cases[] = {{5000, {0, 2048, 4096}}, {4094, {0, 2048, 4096}}, {4096, {0, 2048, 4096}}, {4093, {0, 2048}}};
    std::string data = RandomBytes(10000, 1);
    for (const Case& c : cases) {
        Open(data, c.packedSize);
        std::vector<int32_t> readsAt;
        for (int i = 0; i < 5; ++i) {
            int32_t before = EngineState.PackedRead;
            unzip::FillInput();
            if (!EngineState.InputExhausted) readsAt.push_back(before);
        }
        EXPECT_EQ(c.readsAt, readsAt) << c.packedSize;
        // The filler is the last block again, in full.
        EXPECT_EQ(2047, EngineState.InputLast);
        EXPECT_EQ(0, EngineState.InputPos);
        EXPECT_EQ(static_cast<int32_t>(c.readsAt.size()) * 2048, EngineState.PackedRead);
        TearDown();
    }
}

TEST_F(Readers, RefillAtTheEndOfTheArchiveOffersTheOldBlock)
{
    Open("abc", 1000000);
    unzip::FillInput();
    EXPECT_EQ(3, EngineState.PackedRead);
    EXPECT_EQ(2, EngineState.InputLast);
    EXPECT_FALSE(EngineState.InputExhausted);
    unzip::FillInput();
    EXPECT_TRUE(EngineState.InputExhausted);
    EXPECT_EQ(3 + 2048, EngineState.PackedRead);
    EXPECT_EQ(2047, EngineState.InputLast);
    EXPECT_EQ('a', EngineState.InputBlock[0]);
}

TEST_F(Readers, BitsArePackedLeastSignificantFirst)
{
    Open(std::string("\xB5\x6C\x01\xFF", 4), 4);
    uint8_t b;
    unzip::NextInputByte(b);
    EXPECT_EQ(0xB5, b);
    unzip::RequireBits(3);  // takes one byte
    EXPECT_EQ(8, EngineState.BitCount);
    unzip::ConsumeBits(5);
    unzip::RequireBits(16);  // 3 bits left: two more bytes make 19
    EXPECT_EQ(19, EngineState.BitCount);
    EXPECT_EQ((0x6Cu >> 5) | (0x01u << 3) | (0xFFu << 11), EngineState.BitBuf);
    unzip::RequireBits(5);  // enough already
    EXPECT_EQ(19, EngineState.BitCount);
    unzip::ConsumeBits(EngineState.BitCount & 7);  // drops the 3 bits of the partly used byte
    EXPECT_EQ(16, EngineState.BitCount);
    EXPECT_EQ(0xFF01u, EngineState.BitBuf);
    unzip::ConsumeBits(EngineState.BitCount & 7);  // aligned already: nothing dropped
    EXPECT_EQ(16, EngineState.BitCount);
}

TEST(WriteOutput, FoldsWhatItWritesAndNothingForZero)
{
    ScratchDir dir;
    uint8_t window[unzip::OutWindowSize] = {};
    std::string text = "123456789";
    std::copy(text.begin(), text.end(), window);
    EngineState.OutWindow = window;
    FileRecSink sink;
    EngineState.Output = &sink;
    platform::AssignFile(sink.File, (dir / "out.bin").c_str());
    platform::CreateForWriting(sink.File);
    ASSERT_EQ(0, platform::IoResult());
    EngineState.CrcValue = 0xFFFFFFFF;
    EXPECT_TRUE(unzip::WriteOutput(0));
    EXPECT_EQ(0xFFFFFFFFu, EngineState.CrcValue);
    EXPECT_TRUE(unzip::WriteOutput(9));
    EXPECT_EQ(0xCBF43926u, ~EngineState.CrcValue);  // the CRC-32 check value
    unzip::FoldCrc(window, -5);
    EXPECT_EQ(0xCBF43926u, ~EngineState.CrcValue);
    platform::CloseFile(sink.File);
    EngineState.OutWindow = nullptr;
    EXPECT_EQ(text, ReadFile(dir / "out.bin"));

    // A write to a file that is not open fails but still counts into the CRC.
    EngineState.OutWindow = window;
    EngineState.CrcValue = 0xFFFFFFFF;
    EXPECT_FALSE(unzip::WriteOutput(9));
    EXPECT_EQ(0xCBF43926u, ~EngineState.CrcValue);
    EngineState.OutWindow = nullptr;
    EngineState.Output = nullptr;
}
