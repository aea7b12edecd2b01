#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "launcher/parallel_extract.h"
#include "launcher/unzipall.h"
#include "packdefs/packdefs.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

using namespace testing_support;

namespace {

// The file is always in.zip, so a second call with the same folder replaces the first archive;
// unpack one before building the next. Callers pass the result's c_str() straight on, which holds
// because the temporary lives until the end of the full call expression.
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
    // The whole listing is compared, so an extra file fails as well as a missing one. ListTree
    // names files only and uses forward slashes, hence Native() below.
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
    // "f" came first as a file, so the later "f/" must not replace it; "g" below is the reverse
    // case.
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
    // Flipping one bit guarantees a checksum that differs from the right one, whatever the data.
    badCrc.Crc ^= 1;
    std::string outside = dir / "outside.txt";
    unzipall::ExtractAll(ArchiveIn(dir, {Stored("../escaped.txt", "no"), Stored("a/../../escaped2.txt", "no"),
                                         Stored("sub/../", ""), Stored("..", "no"), method7, badCrc,
                                         Stored(outside, "absolute"), Stored("ok.txt", "yes")})
                             .c_str(),
                         dest.c_str());
    EXPECT_FALSE(FileExists(dir / "escaped.txt"));
    // From d/, the name a/../../escaped2.txt goes down one level and up two, so it would land
    // beside d/ in the scratch folder.
    EXPECT_FALSE(FileExists(dir / "escaped2.txt"));
    EXPECT_FALSE(FileExists(outside)) << "an absolute name lands below the destination or nowhere";
    EXPECT_FALSE(FileExists(dest + "shrunk-by-a-method-we-lack.txt"));
    EXPECT_FALSE(FileExists(dest + "bad-crc.txt"));
    EXPECT_EQ("yes", ReadFile(dest + "ok.txt"));
    // Catches an escape under a name not foreseen above: everything in the scratch folder must be
    // the archive itself or start with "d/". rfind with position 0 is a prefix test.
    for (const std::string& name : ListTree(dir.Path()))
        EXPECT_TRUE(name == "in.zip" || name.rfind("d/", 0) == 0) << name;
}

TEST(ExtractAll, NothingButTheDestinationForMissingOrForeignFiles)
{
    ScratchDir dir;
    WriteFile(dir / "text.zip", "not an archive at all");
    WriteFile(dir / "empty.zip", BuildZip({}));
    for (const char* archive : {"missing.zip", "text.zip", "empty.zip"}) {
        // Each archive gets its own destination, four levels deep and not yet there, so a folder
        // left by one round cannot satisfy the next.
        std::string dest = dir / (std::string(archive) + "-dest/a/b/c/");
        unzipall::ExtractAll((dir / archive).c_str(), dest.c_str());
        EXPECT_TRUE(FolderExists(dest)) << archive;
        EXPECT_TRUE(ListTree(dest).empty()) << archive;
    }
}

TEST(ForceFolder, MakesEveryLevelAndStopsAtRootsAndDoubledSeparators)
{
    ScratchDir dir;
    extract::ForceFolder((dir / "a/b/c/").c_str());
    EXPECT_TRUE(extract::FolderExists((dir / "a/b/c").c_str()));
    EXPECT_TRUE(extract::FolderExists(dir.Path().c_str()));
    EXPECT_FALSE(extract::FolderExists((dir / "missing").c_str()));
    WriteFile(dir / "file", "x");
    EXPECT_FALSE(extract::FolderExists((dir / "file").c_str()));

    // The copy without its last character still ends with a separator: its
    // own parent, so nothing is made at that level.
    std::string doubled = dir / "x/";
    doubled += platform::PathSep;
    extract::ForceFolder(doubled.c_str());
    EXPECT_FALSE(extract::FolderExists((dir / "x").c_str()));

    std::string root(1, platform::PathSep);
#ifdef _WIN32
    root = "C:\\";
#endif
    extract::ForceFolder(root.c_str());  // nothing to make, nothing to fail

    // The reporting form names the first folder that could not be made (a
    // file in its place) and tries nothing below it.
    size_t failed = 0;
    std::string below = dir / "file/sub/deeper/";
    EXPECT_FALSE(extract::MakeFolders(below.c_str(), &failed));
    EXPECT_EQ(dir / "file", below.substr(0, failed));
    EXPECT_TRUE(extract::MakeFolders((dir / "a/b/d/").c_str(), &failed));
    EXPECT_TRUE(extract::FolderExists((dir / "a/b/d").c_str()));
}

TEST(ExtractAll, DotDotComponentsAreExactlyDotDot)
{
    struct Case {
        const char* Name;
        bool DotDot;
    };
    const Case cases[] = {{"..", true},  {"../a", true},     {"a/..", true},  {"a/../b", true},
                          {"a..b", false}, {"...", false}, {"..a/b", false}, {"a/b..", false}};
    for (const Case& c : cases) EXPECT_EQ(c.DotDot, extract::HasDotDotComponent(Native(c.Name).c_str())) << c.Name;
}

// The reporting form: how many entries were not written, the first one's name
// and reason, and nothing at all for a clean archive.
TEST(ExtractAllReported, CountsFailuresAndNamesTheFirst)
{
    ScratchDir dir;
    ZipEntry method7 = Stored("first-failure.txt", "zzz");
    method7.Method = 7;
    ZipEntry badCrc = Stored("bad-crc.txt", "data");
    badCrc.Crc ^= 1;
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
        size_t failed;
        const char* firstName;
        int firstReason;
    };
    const Case cases[] = {
        {"clean", {Stored("a/", ""), Stored("a/b.txt", "b"), Stored("c.txt", "c")}, 0, "", 0},
        {"unsupported, damaged, unsafe",
         {Stored("ok.txt", "yes"), method7, badCrc, Stored("../escaped.txt", "no")},
         3, "first-failure.txt", packdefs::ExtractUnsupported},
        {"unsafe first", {Stored("../escaped.txt", "no"), Stored("ok.txt", "yes")}, 1, "../escaped.txt",
         extract::EntryUnsafeName},
        {"folder over a file", {Stored("f", "file"), Stored("f/", "")}, 1, "f/", extract::EntryFolderFailed},
    };
    for (const Case& c : cases) {
        std::string dest = dir / (std::string(c.what) + "/");
        unzipall::ExtractReport report;
        unzipall::ExtractAllReported(ArchiveIn(dir, c.entries).c_str(), dest.c_str(), report);
        EXPECT_EQ(report.Entries, c.entries.size()) << c.what;
        EXPECT_EQ(report.Failed, c.failed) << c.what;
        EXPECT_EQ(std::string(report.FirstFailedName), Native(c.firstName)) << c.what;
        EXPECT_EQ(report.FirstReason, c.firstReason) << c.what;
        EXPECT_TRUE(report.Complete) << c.what;
    }
    unzipall::ExtractReport report;
    unzipall::ExtractAllReported((dir / "missing.zip").c_str(), (dir / "none/").c_str(), report);
    EXPECT_EQ(report.Entries, 0u);
    EXPECT_EQ(report.Failed, 0u);
}

// The engine refuses a path longer than it handles without asking the
// system; the report still names the cause.
TEST(ExtractAllReported, PathTooLongIsNamed)
{
    ScratchDir dir;
    std::string dest = dir / (std::string(200, 'd') + "/");
    size_t over = packdefs::MaxPathChars + 41;
    std::string name = std::string(over - dest.size() > 10 ? over - dest.size() : 10, 'n');
    unzipall::ExtractReport report;
    unzipall::ExtractAllReported(ArchiveIn(dir, {Stored(name, "x")}).c_str(), dest.c_str(), report);
    EXPECT_EQ(report.Failed, 1u);
    EXPECT_EQ(report.FirstReason, packdefs::ExtractWriteFailed);
    EXPECT_EQ(report.FirstSystemError, platform::ErrorFilenameTooLong);
}

// A destination is a folder whether or not it ends with the separator: the
// entries go inside it, never beside it with the folder's name in front.
TEST(ExtractAll, TakesADestinationWithoutItsSeparatorAsTheFolder)
{
    struct Case {
        const char* Given;   // below the scratch folder
        const char* Folder;  // where the entries must land
        int Workers;
    };
    const Case cases[] = {
        {"c5", "c5", 1},
        {"c5/", "c5", 1},
        {"made/deeper", "made/deeper", 1},
        {"existing", "existing", 1},
        {"par", "par", 2},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        std::string archive = ArchiveIn(dir, {Stored("README.txt", "r"), Stored("sub/a.txt", "a")});
        platform::MakeFolder((dir / "existing").c_str());
        std::string given = dir / c.Given;
        unzipall::ExtractReport report;
        unzipall::ExtractAllParallel(archive.c_str(), given.c_str(), report, c.Workers);
        EXPECT_EQ(0u, report.Failed) << c.Given;
        std::string folder = c.Folder;
        std::vector<std::string> expected = {folder + "/README.txt", folder + "/sub/a.txt", "in.zip"};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, ListTree(dir.Path())) << c.Given;
    }
}

// A file is written under a temporary name and only then takes its path:
// when it cannot (a folder holds the path), the failure is named with the
// system's reason, the folder stays, and the temporary file goes.
TEST(ExtractAllReported, AFileThatCannotTakeItsPathIsNamed)
{
    ScratchDir dir;
    std::string archive = ArchiveIn(dir, {Stored("f/", ""), Stored("f/g", "g"), Stored("f", "file"), Stored("h", "h")});
    unzipall::ExtractReport report;
    unzipall::ExtractAllReported(archive.c_str(), (dir / "out/").c_str(), report);
    EXPECT_EQ(report.Failed, 1u);
    EXPECT_EQ(std::string(report.FirstFailedName), "f");
    EXPECT_EQ(report.FirstReason, packdefs::ExtractWriteFailed);
    EXPECT_NE(report.FirstSystemError, 0);
    EXPECT_EQ(std::vector<std::string>({"f/g", "h"}), ListTree(dir / "out"));
}
