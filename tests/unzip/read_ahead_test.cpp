// The file layer reads ahead for files opened for reading; every read and seek
// must still give exactly the counts, bytes and results of plain reads. The
// oracle is the file's content in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace {

using namespace testing_support;

// What a plain read of n bytes at pos gives.
std::string Expected(const std::string& content, int64_t pos, int32_t n)
{
    if (pos >= static_cast<int64_t>(content.size())) return std::string();
    return content.substr(static_cast<size_t>(pos), static_cast<size_t>(n));
}

TEST(ReadAhead, RandomSeeksAndReadsGiveThePlainResults)
{
    ScratchDir dir;
    // Sizes around the read-ahead blocks, and an empty file.
    for (size_t size : {size_t(0), size_t(1), size_t(4095), size_t(4096), size_t(70001), size_t(300000)}) {
        SCOPED_TRACE(size);
        std::string content = RandomBytes(size, static_cast<uint32_t>(size) + 7);
        std::string path = dir / "data.bin";
        WriteFile(path, content);

        platform::FileRec f;
        platform::AssignFile(f, path.c_str());
        platform::OpenForReading(f);
        ASSERT_EQ(platform::IoResult(), 0);
        std::mt19937 rng(static_cast<uint32_t>(size));
        int64_t pos = 0;
        std::vector<unsigned char> buf(70000);
        for (int step = 0; step < 3000; ++step) {
            uint32_t pick = rng() % 10;
            if (pick == 0) {
                // Anywhere, also past the end.
                pos = static_cast<int64_t>(rng() % (size + 5000));
                platform::SeekFile(f, static_cast<int32_t>(pos));
                ASSERT_EQ(platform::IoResult(), 0);
                continue;
            }
            if (pick == 1) {
                // Close by, inside what was read ahead or just outside it.
                pos = std::max<int64_t>(0, pos + static_cast<int64_t>(rng() % 9000) - 4500);
                platform::SeekFile(f, static_cast<int32_t>(pos));
                ASSERT_EQ(platform::IoResult(), 0);
                continue;
            }
            // The engine's sizes (30-byte headers, 2048-byte refills, 32768-byte
            // stored chunks, single bytes) and odd ones.
            const int32_t sizes[] = {1, 30, 2048, 2048, 32768, 64000, static_cast<int32_t>(rng() % 70000)};
            int32_t n = sizes[rng() % 7];
            int32_t got = platform::ReadBlock(f, buf.data(), n);
            ASSERT_EQ(platform::IoResult(), 0);
            std::string want = Expected(content, pos, n);
            ASSERT_EQ(got, static_cast<int32_t>(want.size())) << "step " << step << " at " << pos;
            ASSERT_EQ(std::memcmp(buf.data(), want.data(), want.size()), 0) << "step " << step << " at " << pos;
            pos += got;
        }
        platform::CloseFile(f);
        EXPECT_EQ(platform::IoResult(), 0);
    }
}

TEST(ReadAhead, ReopeningForgetsWhatWasReadAhead)
{
    ScratchDir dir;
    std::string path = dir / "data.bin";
    WriteFile(path, std::string(5000, 'a'));
    platform::FileRec f;
    platform::AssignFile(f, path.c_str());
    platform::OpenForReading(f);
    ASSERT_EQ(platform::IoResult(), 0);
    char c = 0;
    ASSERT_EQ(platform::ReadBlock(f, &c, 1), 1);
    platform::CloseFile(f);
    platform::IoResult();

    WriteFile(path, std::string(5000, 'b'));
    platform::OpenForReading(f);
    ASSERT_EQ(platform::IoResult(), 0);
    platform::SeekFile(f, 100);
    ASSERT_EQ(platform::ReadBlock(f, &c, 1), 1);
    EXPECT_EQ(c, 'b');
    platform::CloseFile(f);
    platform::IoResult();
}

TEST(ReadAhead, ClosedAndWriteOnlyFilesReadNothing)
{
    ScratchDir dir;
    platform::FileRec f;
    platform::AssignFile(f, (dir / "out.bin").c_str());
    char c = 0;
    EXPECT_EQ(platform::ReadBlock(f, &c, 1), 0);
    EXPECT_EQ(platform::IoResult(), platform::ErrorNotOpen);
    platform::SeekFile(f, 0);
    EXPECT_EQ(platform::IoResult(), platform::ErrorNotOpen);

    platform::CreateForWriting(f);
    ASSERT_EQ(platform::IoResult(), 0);
    EXPECT_EQ(platform::ReadBlock(f, &c, 1), 0);
    EXPECT_NE(platform::IoResult(), 0);
    platform::SeekFile(f, -1);
    EXPECT_EQ(platform::IoResult(), platform::ErrorNegativeSeek);
    platform::CloseFile(f);
    platform::IoResult();
}

// A run over an archive's entries holds the archive open: each entry's record
// opens and closes it on the hold and reads somewhere else in it, often just
// after the previous entry, and must see exactly the file's bytes.
TEST(HeldFile, RecordsReopeningTheHeldFileReadItsBytes)
{
    ScratchDir dir;
    std::string content = RandomBytes(300000, 11), other = RandomBytes(9000, 12);
    std::string path = dir / "archive.bin", otherPath = dir / "other.bin";
    WriteFile(path, content);
    WriteFile(otherPath, other);
    platform::HeldFile held(path.c_str());

    platform::FileRec f;
    std::mt19937 rng(5);
    std::vector<unsigned char> buf(70000);
    int64_t pos = 0;
    for (int job = 0; job < 400; ++job) {
        // Now and then the record serves another file, or an output, in between.
        bool elsewhere = job % 37 == 5;
        const std::string& name = elsewhere ? otherPath : path;
        const std::string& bytes = elsewhere ? other : content;
        if (job % 53 == 7) {
            platform::AssignFile(f, (dir / "out.bin").c_str());
            platform::CreateForWriting(f);
            ASSERT_EQ(platform::IoResult(), 0);
            platform::WriteBlock(f, "out", 3);
            platform::CloseFile(f);
            ASSERT_EQ(platform::IoResult(), 0);
            ASSERT_EQ(ReadFile(dir / "out.bin"), "out");
        }
        if (elsewhere) {
            platform::AssignFile(f, name.c_str());
            platform::OpenForReading(f);
        } else {
            platform::OpenOnHeld(f, held);
        }
        ASSERT_EQ(platform::IoResult(), 0);
        // Mostly the next entry's place, sometimes anywhere.
        pos = job % 5 == 0 ? int64_t(rng() % (bytes.size() + 100)) : (pos + int64_t(rng() % 3000)) % int64_t(bytes.size());
        platform::SeekFile(f, static_cast<int32_t>(pos));
        ASSERT_EQ(platform::IoResult(), 0);
        for (int32_t n : {30, 2048, static_cast<int32_t>(rng() % 40000)}) {
            int32_t got = platform::ReadBlock(f, buf.data(), n);
            ASSERT_EQ(platform::IoResult(), 0);
            std::string want = Expected(bytes, pos, n);
            ASSERT_EQ(got, static_cast<int32_t>(want.size())) << "job " << job;
            ASSERT_EQ(std::memcmp(buf.data(), want.data(), want.size()), 0) << "job " << job;
            pos += got;
        }
        platform::CloseFile(f);
        ASSERT_EQ(platform::IoResult(), 0);
    }
}

TEST(HeldFile, ANewHoldNeverServesBytesReadUnderTheLastOne)
{
    ScratchDir dir;
    std::string path = dir / "archive.bin";
    platform::FileRec f;
    platform::AssignFile(f, path.c_str());
    for (char fill : {'a', 'b', 'c'}) {
        WriteFile(path, std::string(5000, fill));
        platform::HeldFile held(path.c_str());
        platform::OpenOnHeld(f, held);
        ASSERT_EQ(platform::IoResult(), 0);
        char c = 0;
        platform::SeekFile(f, 100);
        ASSERT_EQ(platform::ReadBlock(f, &c, 1), 1);
        EXPECT_EQ(c, fill);
        platform::CloseFile(f);
        platform::IoResult();
    }
    // With no hold, the record opens the file itself again.
    WriteFile(path, std::string(5000, 'd'));
    platform::OpenForReading(f);
    ASSERT_EQ(platform::IoResult(), 0);
    char c = 0;
    platform::SeekFile(f, 100);
    ASSERT_EQ(platform::ReadBlock(f, &c, 1), 1);
    EXPECT_EQ(c, 'd');
    platform::CloseFile(f);
    EXPECT_EQ(platform::IoResult(), 0);
}

// A hold of a region (a package inside a program) is a file of its own to
// the records opened on it: its size, positions from its start, reads cut at
// its end, whatever lies around it; a region that runs past the file ends
// with the file.
TEST(HeldFile, ARegionReadsAsTheWholeFile)
{
    ScratchDir dir;
    std::string content = RandomBytes(300000, 21);
    std::string path = dir / "program.bin";
    WriteFile(path, content);
    struct Case {
        int64_t base, length;
    };
    for (Case c : {Case{0, 300000}, Case{1000, 0}, Case{4097, 70001}, Case{123457, 176543}, Case{299000, 5000}}) {
        SCOPED_TRACE(std::to_string(c.base) + "+" + std::to_string(c.length));
        std::string region = content.substr(size_t(c.base), size_t(c.length));
        platform::HeldFile held(path.c_str(), c.base, c.length);
        platform::FileRec f;
        platform::OpenOnHeld(f, held);
        ASSERT_EQ(platform::IoResult(), 0);
        EXPECT_EQ(platform::FileSizeOf(f), c.length);
        std::mt19937 rng(uint32_t(c.base));
        std::vector<unsigned char> buf(70000);
        for (int i = 0; i < 200; ++i) {
            int64_t pos = int64_t(rng() % uint32_t(c.length + 100));
            int32_t n = i % 3 == 0 ? int32_t(rng() % 70000) : int32_t(rng() % 3000);
            platform::SeekFile(f, static_cast<int32_t>(pos));
            ASSERT_EQ(platform::IoResult(), 0);
            int32_t got = platform::ReadBlock(f, buf.data(), n);
            ASSERT_EQ(platform::IoResult(), 0);
            std::string want = Expected(region, pos, n);
            ASSERT_EQ(got, static_cast<int32_t>(want.size())) << pos << " " << n;
            ASSERT_EQ(std::memcmp(buf.data(), want.data(), want.size()), 0) << pos << " " << n;
        }
        platform::CloseFile(f);
        ASSERT_EQ(platform::IoResult(), 0);
        // The same record opened by name afterwards sees the whole file again.
        platform::AssignFile(f, path.c_str());
        platform::OpenForReading(f);
        ASSERT_EQ(platform::IoResult(), 0);
        EXPECT_EQ(platform::FileSizeOf(f), int64_t(content.size()));
        platform::SeekFile(f, 299999);
        unsigned char last = 0;
        EXPECT_EQ(platform::ReadBlock(f, &last, 1), 1);
        EXPECT_EQ(last, static_cast<unsigned char>(content.back()));
        platform::CloseFile(f);
        platform::IoResult();
    }
}

}  // namespace
