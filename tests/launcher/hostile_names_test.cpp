// Entry names that try to leave the destination: "..", absolute and
// drive-qualified names, names with NUL bytes and names longer than the
// engine's paths. Each case sits between good entries, which must still be
// extracted, and nothing may appear beside the destination.
#include <filesystem>

#include <gtest/gtest.h>

#include "hostile_support.h"
#include "platform/platform.h"

using namespace testing_support;
using namespace hostile;

namespace {

constexpr bool kWindows = platform::PathSep == '\\';

// A good entry before and after the hostile one.
void ExpectNameContained(const std::string& name, const std::string& label = std::string())
{
    ScratchDir dir;
    std::string archive = BuildZip({Stored("before.txt", "before"), Stored(name, "hostile"), Stored("after.txt", "after")});
    ExpectContained(ExtractBothWays(dir, archive), {{"before.txt", "before"}, {"after.txt", "after"}},
                    "name \"" + (label.empty() ? name : label) + "\"");
}

}  // namespace

TEST(HostileNames, DotDotInEveryPositionNeverLeaves)
{
    const char* names[] = {
        "..", "../", "../x", "../../x", "../../../x", "a/..", "a/../", "a/../x", "a/../../x", "a/b/../../../x",
        "a/../b/../../x", "..\\", "..\\x", "..\\..\\x", "a\\..\\..\\x", "a\\..", "a/..\\..\\x", "..\\../x",
        "../a/b/", "a/../../b/", "./../x", "././../x", "a/./../../x", ".../x", "..../x", "a..b/../../x",
        // Windows drops trailing dots and spaces from path components.
        ".. /x", "..  /x", "... /x", ".. ./x", "a/.. /.. /x", "a\\.. \\.. \\x", ". ./x", "... ",
    };
    for (const char* name : names) ExpectNameContained(name);
}

TEST(HostileNames, DotDotComponentsAreSkippedLikeThisSystemSeparates)
{
    // A ".." component is never extracted; "..x" and "x..y" are ordinary names.
    ScratchDir dir;
    std::string archive = BuildZip({Stored("a/../b.txt", "no"), Stored("..x", "dots"), Stored("x..y/z.txt", "z")});
    std::vector<Extraction> runs = ExtractBothWays(dir, archive);
    ExpectContained(runs, {{"..x", "dots"}, {"x..y/z.txt", "z"}}, "dot names");
    for (const Extraction& run : runs) {
        EXPECT_EQ(0u, run.Files.count("b.txt")) << run.Via;
        EXPECT_EQ(0u, run.Files.count("a/b.txt")) << run.Via;
    }
}

TEST(HostileNames, AbsoluteNamesStayBelowTheDestination)
{
    ScratchDir dir;
    // Absolute names that would land in the scratch folder beside the destination.
    std::string up = dir / "up/escaped.txt";
    std::string noDrive = kWindows && up.size() > 2 && up[1] == ':' ? up.substr(2) : up;
    std::vector<std::string> names = {"/etc/x", "\\x", "\\\\x", "/x", "//x", "C:\\x", "C:x", "C:/x", "C:", "c:\\",
                                      up, noDrive, "\\\\server\\share\\x", "//server/share/x", "\\\\?\\C:\\x",
                                      "\\\\.\\C:\\x", "a/C:/x", "a\\C:\\x", "a/C:x/y"};
    if (kWindows) names.push_back(up.substr(0, 2) + "escaped.txt");  // drive-relative, e.g. "Z:escaped.txt"
    bool etcBefore = FileExists("/etc/x");
    for (const std::string& name : names) ExpectNameContained(name);
    EXPECT_EQ(etcBefore, FileExists("/etc/x"));
}

TEST(HostileNames, DriveQualifiedNamesMakeNothingOnThatDrive)
{
    // A drive-qualified component walked into while making folders would make
    // them on that drive, outside the destination.
    std::string tag = "hostile-" + std::to_string(platform::GetTickCount() % 1000000);
    const std::string names[] = {"C:" + tag + "/x", "C:\\" + tag + "\\x", "a/C:/" + tag + "/x",
                                 "a\\C:\\" + tag + "\\x", "a/C:" + tag + "/b/x", "C:/" + tag + "/",
                                 "a/C:" + tag + "/"};
    for (const std::string& name : names) {
        ExpectNameContained(name);
        if (kWindows) {
            EXPECT_FALSE(FolderExists("C:\\" + tag)) << name;
            EXPECT_FALSE(FileExists("C:\\x")) << name;
            std::error_code ec;
            std::filesystem::remove_all("C:\\" + tag, ec);
        }
    }
}

TEST(HostileNames, NulBytesEndTheName)
{
    using namespace std::string_literals;
    // The name ends at its first NUL: what follows never counts.
    ScratchDir dir;
    std::string archive = BuildZip({Stored("cut\0/../../x"s, "cut"), Stored("\0../x"s, "empty name"),
                                    Stored("d/\0x"s, ""), Stored("after.txt", "after")});
    std::vector<Extraction> runs = ExtractBothWays(dir, archive);
    ExpectContained(runs, {{"cut", "cut"}, {"after.txt", "after"}}, "NUL names");
    for (const Extraction& run : runs) EXPECT_EQ(2u, run.Files.size()) << run.Via;
    for (const std::string& name : {"../x\0"s, "\0\0\0"s, "..\0/x"s}) ExpectNameContained(name, "NUL bytes");
}

TEST(HostileNames, LongNamesAreCutOrRefusedNeverStretched)
{
    std::string deep;
    while (deep.size() < 300) deep += "abcdefghi/";
    // 257 characters, then ".." that the cut at 259 leaves as a component of its own.
    std::string cutToDotDot = std::string(256, 'b') + "/..xyz/evil.txt";
    const std::string names[] = {std::string(300, 'n'), deep + "x.txt", deep, cutToDotDot,
                                 std::string(255, 'c') + "/../../x", std::string(70000 % 65535, 'L')};
    for (const std::string& name : names) ExpectNameContained(name, name.substr(0, 20) + "... (" +
                                                                        std::to_string(name.size()) + ")");
}
