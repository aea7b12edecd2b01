// The walk that refuses a path through a linked folder, with the folder it
// found real kept from one name to the next.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <filesystem>
#include <string>

#include "extract/entry_path.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using testing_support::ScratchDir;

// A kept folder spares only the walk down to it: a link made below it, a
// link beside it whose name starts alike, and a folder that was not there
// when it was walked (now a link) are all still refused.
TEST(KnownFolder, SparesOnlyWhatWasFoundRealAndStillRefusesEveryLinkOnThePath)
{
    ScratchDir dir;
    std::string dest = dir / "dest/";
    fs::create_directories(dest + "a/b");
    fs::create_directories(dir / "elsewhere");
    extract::KnownFolder known;
    char out[packdefs::MaxPathChars + 1];

    ASSERT_EQ(nullptr, extract::JoinEntryPath(dest.c_str(), "a/b/f1", out, &known));
    EXPECT_EQ(dest + "a/b", std::string(known.Path, known.Length));
    ASSERT_EQ(nullptr, extract::JoinEntryPath(dest.c_str(), "absent/f", out, &known));
    EXPECT_EQ(dest + "a/b", std::string(known.Path, known.Length)) << "a folder not there is not kept";

    fs::create_symlink("../../../elsewhere", dest + "a/b/c");
    fs::create_symlink("../../elsewhere", dest + "a/bc");
    fs::create_symlink("../elsewhere", dest + "absent");
    for (const char* name : {"a/b/c/f", "a/bc/f", "absent/f", "a/b/c/d/f"}) {
        EXPECT_STREQ("skipped: a folder on its path is a symbolic link",
                     extract::JoinEntryPath(dest.c_str(), name, out, &known))
            << name;
    }
    ASSERT_EQ(nullptr, extract::JoinEntryPath(dest.c_str(), "a/b/f2", out, &known));
    EXPECT_EQ(dest + "a/b/f2", std::string(out));
}
#endif
