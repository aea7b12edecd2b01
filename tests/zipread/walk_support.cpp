/*
 * Walks an archive with zipread's search calls and compares the result with a second reading of
 * the same bytes. WalkArchive collects the records; ExpectWalkMatchesCentral pairs them by
 * position with the central directory's entries. Mismatches surface as gtest failures.
 */
#include "walk_support.h"

#include <cstring>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "zipread/zipread.h"

using namespace testing_support;

Walk WalkArchive(const std::string& path, size_t limit)
{
    Walk walk;
    packdefs::EntrySearchRec rec;
    std::memset(&rec, 0, sizeof rec);
    int32_t r = walk.First = zipread::FindFirstEntry(path.c_str(), rec);
    while (r == 0 && walk.Entries.size() < limit) {
        walk.Entries.push_back(rec);
        // The search owns and releases this buffer, so the stored copy must not point to it.
        walk.Entries.back().DirBuffer = nullptr;
        r = zipread::FindNextEntry(rec);
    }
    // Zero here means limit cut the walk: with limit 2 and five entries, the third is fetched but
    // not stored.
    walk.Last = r;
    if (r != 0) {
        EXPECT_EQ(nullptr, rec.DirBuffer) << "a non-zero result must release the search";
    }
    zipread::CloseEntrySearch(rec);
    EXPECT_EQ(nullptr, rec.DirBuffer);
    return walk;
}

void ExpectWalkMatchesCentral(const Walk& walk, const std::string& archiveBytes)
{
    std::vector<CentralEntry> central = ReadCentral(archiveBytes);
    // Returns on a count mismatch, which keeps walk.Entries[i] in range.
    ASSERT_EQ(central.size(), walk.Entries.size());
    for (size_t i = 0; i < central.size(); ++i) {
        const CentralEntry& c = central[i];
        const packdefs::EntrySearchRec& r = walk.Entries[i];
        std::string name = Native(c.Name.substr(0, packdefs::MaxPathChars));
        EXPECT_EQ(name, r.EntryName) << i;
        EXPECT_EQ(c.LocalOffset, r.LocalHeaderPos) << c.Name;
        EXPECT_EQ(c.Method, r.CompMethod) << c.Name;
        EXPECT_EQ(c.Flags, r.GpFlags) << c.Name;
        EXPECT_EQ(c.Crc, r.Crc) << c.Name;
        EXPECT_EQ(c.CompressedSize, r.CompressedSize) << c.Name;
        EXPECT_EQ(c.UncompressedSize, r.UncompressedSize) << c.Name;
        EXPECT_EQ(c.DosDateTime, r.DosDateTime) << c.Name;
    }
}
