#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tools/setupzip/setupzip.h"

using namespace testing_support;

namespace {

struct Outcome {
    int Status;
    std::string Out;
    std::string Err;
};

Outcome RunTool(std::vector<std::string> args, bool terminal = false)
{
    args.insert(args.begin(), "setupzip");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    int status = setupzip::Run(static_cast<int>(argv.size()), argv.data(), out, err, terminal);
    return {status, out.str(), err.str()};
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Entries that are not good in the ways the engine reports, beside good ones.
std::vector<ZipEntry> MixedEntries()
{
    ZipEntry unsupported = Stored("method99.txt", "zzz");
    unsupported.Method = 99;
    ZipEntry encrypted = Stored("secret.txt", "zzz");
    encrypted.Flags = 1;
    ZipEntry badCrc = Stored("bad-crc.txt", "data");
    badCrc.Crc ^= 1;
    return {Stored("good/", ""), Stored("good/one.txt", "one"), unsupported, encrypted, badCrc,
            Stored("../up.txt", "no"), Stored("two.txt", "two")};
}

}  // namespace

TEST(SetupZip, ListShowsTheColumnsOfUnzipV)
{
    Outcome r = RunTool({"list", GenPath("stored/stored.zip")});
    EXPECT_EQ(0, r.Status);
    EXPECT_NE(std::string::npos, r.Out.find(" Length   Method    Size  Cmpr    Date    Time   CRC-32   Name\n"));
    EXPECT_NE(std::string::npos,
              r.Out.find("      45  Stored       45   0% 2024-03-15 10:20 eb50cc6a  text.txt\n"));
    EXPECT_NE(std::string::npos, r.Out.find(Native("sub/nested.txt")));
    EXPECT_NE(std::string::npos,
              r.Out.find("   70057            70057   0%                            5 files\n"));
    EXPECT_TRUE(r.Err.empty());
}

TEST(SetupZip, TestNamesEveryEntryThatIsNotGood)
{
    ScratchDir dir;
#ifndef _WIN32
    // The private temporary folder must be gone afterwards.
    std::string tmp = dir / "tmp";
    platform::MakeFolder(tmp.c_str());
    const char* oldTmp = std::getenv("TMPDIR");
    std::string saved = oldTmp ? oldTmp : "";
    setenv("TMPDIR", tmp.c_str(), 1);
#endif
    WriteFile(dir / "mixed.zip", BuildZip(MixedEntries()));
    Outcome r = RunTool({"test", dir / "mixed.zip"});
#ifndef _WIN32
    if (oldTmp) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the private temporary folder is left behind";
#endif
    EXPECT_EQ(setupzip::ExitEntriesFailed, r.Status);
    EXPECT_NE(std::string::npos, r.Err.find("method99.txt: unsupported compression method"));
    EXPECT_NE(std::string::npos, r.Err.find("secret.txt: encrypted entry"));
    EXPECT_NE(std::string::npos, r.Err.find("bad-crc.txt: CRC-32 mismatch"));
    EXPECT_NE(std::string::npos, r.Err.find(Native("../up.txt") + ": skipped"));
    EXPECT_EQ(std::string::npos, r.Err.find("one.txt"));
    EXPECT_EQ(std::string::npos, r.Err.find("two.txt"));
    EXPECT_NE(std::string::npos, r.Err.find("4 of 7 entries not good"));
    EXPECT_TRUE(r.Out.empty());

    Outcome good = RunTool({"test", GenPath("stored/stored.zip")});
    EXPECT_EQ(0, good.Status);
    EXPECT_NE(std::string::npos, good.Out.find("5 entries tested, all good"));
    EXPECT_TRUE(RunTool({"-q", "test", GenPath("stored/stored.zip")}).Out.empty());
}

TEST(SetupZip, ExtractWritesOnlyBelowTheDestination)
{
    ScratchDir dir;
    std::vector<ZipEntry> entries = MixedEntries();
    entries.push_back(Stored("/absolute/x.txt", "abs"));
    entries.push_back(Stored(std::string(250, 'l') + ".txt", "long"));
    WriteFile(dir / "mixed.zip", BuildZip(entries));
    std::string dest = dir / "out";
    Outcome r = RunTool({"extract", dir / "mixed.zip", dest});
    EXPECT_EQ(setupzip::ExitEntriesFailed, r.Status);
    std::vector<std::string> expected = {"absolute/x.txt", "good/one.txt", "two.txt"};
    EXPECT_EQ(expected, ListTree(dest));
    EXPECT_EQ("abs", ReadFile(dest + Native("/absolute/x.txt")));
    EXPECT_FALSE(FileExists(dir / "up.txt"));
    EXPECT_NE(std::string::npos, r.Err.find("longer than 259 characters"));
    EXPECT_NE(std::string::npos, r.Err.find("5 of 9 entries not good"));

    Outcome good = RunTool({"-q", "extract", GenPath("stored/stored.zip"), dir / "stored/"});
    EXPECT_EQ(0, good.Status);
    EXPECT_TRUE(good.Err.empty() && good.Out.empty());
    EXPECT_EQ(ReadFile(GenPath("stored/src/big.bin")), ReadFile(dir / "stored/big.bin"));
}

TEST(SetupZip, ProgressBarOnlyOnATerminalAndWithoutQ)
{
    ScratchDir dir;
    std::string archive = GenPath("stored/stored.zip");
    Outcome bar = RunTool({"extract", archive, dir / "a"}, true);
    EXPECT_EQ(0, bar.Status);
    EXPECT_NE(std::string::npos, bar.Err.find("\r["));
    EXPECT_NE(std::string::npos, bar.Err.find("100% 2/5 big.bin"));
    EXPECT_GE(Count(bar.Err, "% 2/5 big.bin"), 2u) << "the engine's notifications drive it";
    EXPECT_EQ(std::string::npos, RunTool({"-q", "extract", archive, dir / "b"}, true).Err.find('\r'));
    EXPECT_EQ(std::string::npos, RunTool({"extract", archive, dir / "c"}, false).Err.find('\r'));
}

TEST(SetupZip, ArchivesThatCannotBeReadGetOneLine)
{
    ScratchDir dir;
    WriteFile(dir / "text.zip", "just some text, no archive");
    WriteFile(dir / "cut.zip", BuildZip({Stored("a", "b")}).substr(0, 40));
    platform::MakeFolder((dir / "folder.zip").c_str());
    struct Case {
        std::string Path;
        const char* Says;
    };
    const Case cases[] = {{dir / "missing.zip", "cannot open"},
                          {dir / "text.zip", "not a ZIP archive"},
                          {dir / "cut.zip", "no end of central directory record"},
                          {dir / "folder.zip", "is a folder"}};
    for (const Case& c : cases) {
        for (const char* command : {"list", "test", "extract"}) {
            std::vector<std::string> args = {command, c.Path};
            if (std::string(command) == "extract") args.push_back(dir / "dest");
            Outcome r = RunTool(args);
            EXPECT_EQ(setupzip::ExitBadArchive, r.Status) << c.Path << " " << command;
            EXPECT_EQ(1u, Count(r.Err, "\n")) << r.Err;
            EXPECT_NE(std::string::npos, r.Err.find(c.Says)) << r.Err;
        }
    }
    EXPECT_FALSE(FolderExists(dir / "dest"));
}

TEST(SetupZip, CommandLine)
{
    EXPECT_EQ(0, RunTool({"--help"}).Status);
    EXPECT_NE(std::string::npos, RunTool({"--help"}).Out.find("setupzip [-q] extract ARCHIVE [DEST]"));
    EXPECT_EQ(0, RunTool({"--version"}).Status);
    EXPECT_EQ(0u, RunTool({"--version"}).Out.find("setupzip "));
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {}, {"list"}, {"unpack", "a.zip"}, {"-x", "list", "a.zip"}, {"list", "a.zip", "b"},
             {"extract", "a.zip", "b", "c"}}) {
        Outcome r = RunTool(args);
        EXPECT_EQ(setupzip::ExitUsage, r.Status);
        EXPECT_NE(std::string::npos, r.Err.find("setupzip --help"));
    }
}
