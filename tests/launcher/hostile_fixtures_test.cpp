// Every archive in tests/fixtures/hostile/ (reproducers of faults that fuzzing
// found, see the README there) through the directory walk, the engine at the
// first local header, the driver and setupzip extract.
#include <filesystem>

#include <gtest/gtest.h>

#include "hostile_support.h"
#include "unzip/unzip.h"
#include "zipread/zipread.h"

using namespace testing_support;
using namespace hostile;

TEST(HostileFixtures, ReproducersOfFindings)
{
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

        packdefs::EntrySearchRec rec = {};
        int32_t walked = zipread::FindFirstEntry(path.c_str(), rec);
        for (int n = 0; walked == 0 && n < 100000; ++n) walked = zipread::FindNextEntry(rec);
        zipread::CloseEntrySearch(rec);
        EXPECT_EQ(nullptr, rec.DirBuffer) << name;

        int result = unzip::ExtractEntry(path.c_str(), (direct / "entry.out").c_str(), 0, 0, 0, 0);
        EXPECT_TRUE(result >= packdefs::ExtractOk && result <= packdefs::ExtractEncrypted) << name << ": " << result;

        ScratchDir dir;
        ExpectContained(ExtractBothWays(dir, archive), {}, name);
    }
    EXPECT_FALSE(ec) << ec.message();
    RecordProperty("reproducers", static_cast<int>(count));
}
