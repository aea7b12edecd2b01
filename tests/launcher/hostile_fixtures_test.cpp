// Every archive in tests/fixtures/hostile/ (reproducers of faults found by
// fuzzing and by hand, see the README there) through the directory walk, the
// engine at each listed local header and at offset 0, the driver and
// setupzip extract. Where a fault had a wrong result, the right one is pinned.
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "hostile_support.h"
#include "unzip/unzip.h"
#include "zipread/zipread.h"

using namespace testing_support;
using namespace hostile;
using namespace packdefs;

TEST(HostileFixtures, ReproducersOfFindings)
{
    // The engine's result for the first listed entry, where it matters.
    const std::map<std::string, int> pinned = {
        // Unshrink decoded filler past the archive's end for as long as the header's size allowed.
        {"shrunk-over-zero-filler.zip", ExtractSizeMismatch},
    };
    std::error_code ec;
    size_t count = 0;
    for (const auto& file : std::filesystem::directory_iterator(FixturePath("hostile"), ec)) {
        if (file.path().extension() != ".zip") continue;
        ++count;
        std::string name = file.path().filename().string();
        std::string archive = ReadFile(file.path().string());
        ScratchDir direct;
        std::string path = direct / "walk.zip";
        WriteFile(path, archive);

        std::vector<int32_t> offsets = {0};
        EntrySearchRec rec = {};
        for (int32_t r = zipread::FindFirstEntry(path.c_str(), rec); r == 0 && offsets.size() < 1000;
             r = zipread::FindNextEntry(rec))
            offsets.push_back(rec.LocalHeaderPos);
        zipread::CloseEntrySearch(rec);
        EXPECT_EQ(nullptr, rec.DirBuffer) << name;

        for (size_t i = 0; i < offsets.size(); ++i) {
            int result = unzip::ExtractEntry(path.c_str(), (direct / "entry.out").c_str(), 0, offsets[i], 0, 0);
            EXPECT_TRUE(result >= ExtractOk && result <= ExtractNoMemory) << name << ": " << result;
            auto want = pinned.find(name);
            if (i == 1 && want != pinned.end()) {
                EXPECT_EQ(want->second, result) << name;
            }
        }

        ScratchDir dir;
        ExpectContained(ExtractBothWays(dir, archive), {}, name);
    }
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_GE(count, pinned.size());
}
