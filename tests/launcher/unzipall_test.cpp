#include <gtest/gtest.h>

#include "launcher/unzipall.h"
#include "tests/support/test_support.h"

using namespace testing_support;

namespace {

std::string ArchiveIn(const ScratchDir& dir, const std::vector<ZipEntry>& entries)
{
    std::string path = dir / "in.zip";
    WriteFile(path, BuildZip(entries));
    return path;
}

}  // namespace

TEST(ExtractAll, InfoZipArchiveGivesTheSourceTree)
{
    ScratchDir dir;
    std::string dest = dir / "out/";
    unzipall::ExtractAll(GenPath("stored/stored.zip").c_str(), dest.c_str());
    std::vector<std::string> expected = {"big.bin", "empty.txt", "sub/nested.txt", "text.txt"};
    ASSERT_EQ(expected, ListTree(dest));
    for (const std::string& name : expected)
        EXPECT_EQ(ReadFile(GenPath("stored/src/" + name)), ReadFile(dest + Native(name))) << name;
}

TEST(ExtractAll, WorksInDirectoryOrder)
{
    ScratchDir dir;
    std::string dest = dir / "t/";
    // Folder entry first, nested file without folder entries, a later
    // duplicate replacing the earlier one, and a file and a folder of the same
    // name where whichever comes first wins.
    unzipall::ExtractAll(ArchiveIn(dir, {Stored("a/", ""), Stored("a/b.txt", "b"), Stored("c.txt", "first"),
                                         Stored("x/y/z.txt", "deep"), Stored("c.txt", "second"),
                                         Stored("f", "file"), Stored("f/", ""), Stored("g/", ""),
                                         Stored("g", "file")})
                             .c_str(),
                         dest.c_str());
    EXPECT_TRUE(FolderExists(dest + "a"));
    EXPECT_EQ("b", ReadFile(dest + Native("a/b.txt")));
    EXPECT_EQ("deep", ReadFile(dest + Native("x/y/z.txt")));
    EXPECT_EQ("second", ReadFile(dest + "c.txt"));
    EXPECT_EQ("file", ReadFile(dest + "f"));
    EXPECT_TRUE(FolderExists(dest + "g"));
}

TEST(ExtractAll, SkipsDotDotAndFailedEntriesAndGoesOn)
{
    ScratchDir dir;
    std::string dest = dir / "d/";
    ZipEntry method7 = Stored("shrunk-by-a-method-we-lack.txt", "zzz");
    method7.Method = 7;
    ZipEntry badCrc = Stored("bad-crc.txt", "data");
    badCrc.Crc ^= 1;
    std::string outside = dir / "outside.txt";
    unzipall::ExtractAll(ArchiveIn(dir, {Stored("../escaped.txt", "no"), Stored("a/../../escaped2.txt", "no"),
                                         Stored("sub/../", ""), Stored("..", "no"), method7, badCrc,
                                         Stored(outside, "absolute"), Stored("ok.txt", "yes")})
                             .c_str(),
                         dest.c_str());
    EXPECT_FALSE(FileExists(dir / "escaped.txt"));
    EXPECT_FALSE(FileExists(dir / "escaped2.txt"));
    EXPECT_FALSE(FileExists(outside)) << "an absolute name lands below the destination or nowhere";
    EXPECT_FALSE(FileExists(dest + "shrunk-by-a-method-we-lack.txt"));
    EXPECT_FALSE(FileExists(dest + "bad-crc.txt"));
    EXPECT_EQ("yes", ReadFile(dest + "ok.txt"));
    for (const std::string& name : ListTree(dir.Path()))
        EXPECT_TRUE(name == "in.zip" || name.rfind("d/", 0) == 0) << name;
}

TEST(ExtractAll, NothingButTheDestinationForMissingOrForeignFiles)
{
    ScratchDir dir;
    WriteFile(dir / "text.zip", "not an archive at all");
    WriteFile(dir / "empty.zip", BuildZip({}));
    for (const char* archive : {"missing.zip", "text.zip", "empty.zip"}) {
        std::string dest = dir / (std::string(archive) + "-dest/a/b/c/");
        unzipall::ExtractAll((dir / archive).c_str(), dest.c_str());
        EXPECT_TRUE(FolderExists(dest)) << archive;
        EXPECT_TRUE(ListTree(dest).empty()) << archive;
    }
}

TEST(ExtractAll, ListArchiveEntriesKeepsNamesAndPositions)
{
    ScratchDir dir;
    ZipLayout layout;
    WriteFile(dir / "l.zip", BuildZip({Stored("p/q.txt", "1"), Stored("p/q.txt", "2")}, "", &layout));
    unzipall::EntryList list;
    unzipall::ListArchiveEntries((dir / "l.zip").c_str(), list);
    unzipall::EntryList expected = {{Native("p/q.txt"), layout.LocalOffsets[0]},
                                    {Native("p/q.txt"), layout.LocalOffsets[1]}};
    EXPECT_EQ(expected, list);
}

TEST(ForceFolder, MakesEveryLevelAndStopsAtRootsAndDoubledSeparators)
{
    ScratchDir dir;
    unzipall::ForceFolder(dir / "a/b/c/");
    EXPECT_TRUE(unzipall::FolderExists(dir / "a/b/c"));
    EXPECT_TRUE(unzipall::FolderExists(dir.Path()));
    EXPECT_FALSE(unzipall::FolderExists(dir / "missing"));
    WriteFile(dir / "file", "x");
    EXPECT_FALSE(unzipall::FolderExists(dir / "file"));

    // The copy without its last character still ends with a separator: its
    // own parent, so nothing is made at that level.
    std::string doubled = dir / "x/";
    doubled += platform::PathSep;
    unzipall::ForceFolder(doubled);
    EXPECT_FALSE(unzipall::FolderExists(dir / "x"));

    std::string root(1, platform::PathSep);
#ifdef _WIN32
    root = "C:\\";
#endif
    unzipall::ForceFolder(root);  // nothing to make, nothing to fail
}

TEST(ExtractAll, DotDotComponentsAreExactlyDotDot)
{
    struct Case {
        const char* Name;
        bool DotDot;
    };
    const Case cases[] = {{"..", true},  {"../a", true},     {"a/..", true},  {"a/../b", true},
                          {"a..b", false}, {"...", false}, {"..a/b", false}, {"a/b..", false}};
    for (const Case& c : cases) EXPECT_EQ(c.DotDot, unzipall::HasDotDotComponent(Native(c.Name))) << c.Name;
}
