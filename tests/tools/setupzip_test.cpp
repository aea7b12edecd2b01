/*
 * Runs the setupzip command line tool inside the test process and checks its exit status, both
 * output streams and the files it leaves. The archives are mostly built by hand with BuildZip,
 * damaged where a test needs it, and written to a scratch folder of the test's own. RunTool passes
 * the arguments on with a pretended terminal, so that prompts, progress bar and escaping can be
 * tried without a real one. Interrupts and injected faults are state of the whole process, so the
 * tests that set them put them back before they end.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "packdefs/packdefs.h"
#include "platform/console.h"
#include "platform/fault_injection.h"
#include "tests/support/test_support.h"
#include "tools/setupzip/setupzip.h"
#include "tools/setupzip/terminal_text.h"
#include "unzip/unzip.h"

using namespace testing_support;

namespace {

// General-purpose flag bit 11: the name is UTF-8 (without it, a name is read as CP437).
constexpr uint16_t kUtf8Flag = 0x0800;

struct Outcome {
    int Status;
    std::string Out;
    std::string Err;
};

// A terminal for the tool: what it reads from In when it asks, how wide it is.
struct FakeTerminal {
    // By default nothing is a terminal and nobody can be asked, as when the tool runs from a
    // script.
    bool ErrIsTerminal = false;
    bool OutIsTerminal = false;
    bool CanAsk = false;
    std::string Answers;
    int Columns = 80;
    // When this is set, everything the tool reports goes there and the Err of the Outcome stays
    // empty.
    std::streambuf* ErrBuffer = nullptr;  // in place of the string stream
};

// Runs the tool with the given arguments, without the program's name, and collects what it wrote.
// Answers are served to it as its input, and end of input follows the last of them.
Outcome RunTool(std::vector<std::string> args, const FakeTerminal& fake = FakeTerminal())
{
    args.insert(args.begin(), "setupzip");
    // These pointers lead into args, so args must stay unchanged until Run returns.
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    // A stream over a null buffer is allowed; it is used only when the test has supplied a buffer.
    std::ostream errOther(fake.ErrBuffer);
    std::istringstream in(fake.Answers);
    setupzip::Terminal term;
    term.Out = &out;
    term.Err = fake.ErrBuffer ? &errOther : &err;
    term.In = &in;
    term.ErrIsTerminal = fake.ErrIsTerminal;
    term.OutIsTerminal = fake.OutIsTerminal;
    term.CanAsk = fake.CanAsk;
    term.Columns = fake.Columns;
    // No waiting time between redraws, so the tests that look for a certain frame of the bar do
    // not hang on the speed of the machine.
    term.RedrawMs = 0;
    int status = setupzip::Run(static_cast<int>(argv.size()), argv.data(), term);
    return {status, out.str(), err.str()};
}

#ifndef _WIN32
// Also a dangling link.
bool PathExistsHere(const std::string& path)
{
    // With an error_code the call reports trouble instead of throwing. Only a missing path gives
    // not_found; a dangling link has a type of its own and so counts as present.
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}
#endif

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// Moves on by one character after each match, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Entries that are not good in the ways the engine reports, beside good ones.
std::vector<ZipEntry> MixedEntries()
{
    // The data is no bzip2 stream and need not be one: the entry has to be refused for its method,
    // before any decoding.
    ZipEntry bzip2 = Stored("bzip2.txt", "zzz");
    bzip2.Method = 12;
    ZipEntry aes = Stored("aes.txt", "zzz");
    // Method 99 together with flag bit 0 is how AES-encrypted entries are marked; the flag alone
    // means the traditional encryption, as in the next entry.
    aes.Method = 99;
    aes.Flags = 1;
    ZipEntry encrypted = Stored("secret.txt", "zzz");
    encrypted.Flags = 1;
    ZipEntry badCrc = Stored("bad-crc.txt", "data");
    badCrc.Crc = 0x12345678;
    // Eight entries, four of them bad in themselves. ../up.txt is sound as data and fails only
    // when it is to be written, so test and extract come to different counts.
    return {Stored("good/", ""), Stored("good/one.txt", "one"), bzip2, aes, encrypted, badCrc,
            Stored("../up.txt", "no"), Stored("two.txt", "two")};
}

}  // namespace

TEST(SetupZip, ListShowsTheCommentAndTheColumnsOfUnzipV)
{
    ScratchDir dir;
    // The comment carries a CR LF pair and an escape sequence: the pair must come out as a plain
    // newline, the escape character as ^[.
    WriteFile(dir / "c.zip", BuildZip({Stored("a.txt", "a"), Stored("sub/b.txt", "bb")},
                                      "Run SETUP.EXE\r\nthen reboot.\x1b[2J"));
    Outcome r = RunTool({"list", dir / "c.zip"});
    EXPECT_EQ(0, r.Status);
    EXPECT_TRUE(Has(r.Out, "\nRun SETUP.EXE\nthen reboot.^[[2J\n Length   Method")) << r.Out;

    r = RunTool({"list", GenPath("stored/stored.zip")});
    EXPECT_EQ(0, r.Status);
    EXPECT_TRUE(Has(r.Out, " Length   Method    Size  Cmpr    Date    Time   CRC-32   Name\n"));
    EXPECT_TRUE(Has(r.Out, "      45  Stored       45   0% 2024-03-15 10:20 eb50cc6a  text.txt\n"));
    EXPECT_TRUE(Has(r.Out, Native("sub/nested.txt")));
    EXPECT_TRUE(Has(r.Out, "   70057            70057   0%                            5 files\n"));
    EXPECT_TRUE(r.Err.empty());

    // "*" also matches "/", so *.txt alone would choose sub/b.txt too; the pattern after -x takes
    // it out again.
    r = RunTool({"list", "-s", dir / "c.zip", "*.txt", "-x", "sub/*"});
    EXPECT_EQ(0, r.Status);
    EXPECT_EQ("a.txt\n", r.Out);
}

TEST(SetupZip, ListStylesOfUnzipAndOneForScripts)
{
    ScratchDir dir;
    // Holds an escape sequence and a newline, so it tells apart the styles that escape names from
    // the one that prints them raw.
    const std::string odd = "odd\x1b[2J\nname.txt";
    ZipEntry big = Stored("sub/big.txt", std::string(1234, 'b'));
    WriteFile(dir / "a.zip", BuildZip({Stored("a.txt", "a"), Stored("sub/", ""), big, Stored(odd, "o")}));
    std::string a = dir / "a.zip";
    struct Case {
        std::vector<std::string> Args;
        std::string Out;
    };
    const std::string names = "a.txt\n" + Native("sub/") + "\n" + Native("sub/big.txt") + "\nodd^[[2J^Jname.txt\n";
    // The length 6 is needed because a string built from a bare literal would stop at the NUL.
    // Each raw name ends in a NUL, so the newline inside the odd name cannot be taken for its end.
    const std::string raw = std::string("a.txt\0", 6) + Native("sub/") + '\0' + Native("sub/big.txt") + '\0' + odd + '\0';
    // "sub/?*" asks for at least one character after the slash, which leaves out the folder entry
    // itself. In the long listing the folder counts as a file but adds no bytes: 1 + 0 + 1234 =
    // 1235 in 3 files.
    const Case cases[] = {
        {{"list", "-1", a}, names},
        {{"list", "-s", a}, names},
        {{"-q", "list", "-q1", a}, names},
        {{"list", "-0", a}, raw},
        {{"list", "--raw", a, "sub/?*", "odd*"}, Native("sub/big.txt") + '\0' + odd + '\0'},
        {{"list", "-l", a, "-x", "odd*"},
         "Archive:  " + a + "\n"
         "  Length      Date    Time    Name\n"
         "---------  ---------- -----   ----\n"
         "        1  2025-04-14 13:25   a.txt\n"
         "        0  2025-04-14 13:25   " + Native("sub/") + "\n"
         "     1234  2025-04-14 13:25   " + Native("sub/big.txt") + "\n"
         "---------                     -------\n"
         "     1235                     3 files\n"},
    };
    for (const Case& c : cases) {
        Outcome r = RunTool(c.Args);
        EXPECT_EQ(0, r.Status) << c.Args[1] << r.Err;
        EXPECT_EQ(c.Out, r.Out) << c.Args[1];
    }
    EXPECT_TRUE(Has(RunTool({"list", "-v", a}).Out, " Length   Method    Size  Cmpr"));
    // Raw names are for a script, never for a terminal.
    FakeTerminal term;
    // Only standard output matters for this refusal. -0 must end with a usage error and print
    // nothing, while -1, which escapes, still works there.
    term.OutIsTerminal = true;
    Outcome r = RunTool({"list", "-0", a}, term);
    EXPECT_EQ(setupzip::ExitUsage, r.Status);
    EXPECT_TRUE(r.Out.empty());
    EXPECT_EQ(names, RunTool({"list", "-1", a}, term).Out);
}

TEST(SetupZip, VerboseTestAndExtractTellEachEntryAsUnzipDoes)
{
    ScratchDir dir;
    ZipEntry bad = Stored("bad.txt", "bad");
    // Flipping one bit is enough to make the stored CRC differ from that of the data.
    bad.Crc ^= 1;
    ZipEntry deflated = Stored("d.txt", "");
    deflated.Method = 8;
    // The lowest bit of 0x03 marks the last block and the next two say fixed codes; the seven zero
    // bits after them are the end-of-block code.
    deflated.Data = std::string("\x03\x00", 2);  // an empty final fixed block
    deflated.UncompressedSize = 0;
    std::vector<ZipEntry> entries = {Stored("a-name-longer-than-twenty-two.txt", "a"), Stored("sub/", ""), bad,
                                     deflated};
    // Forty more small entries give four workers enough to do that their lines could come out of
    // order.
    for (int i = 0; i < 40; ++i) entries.push_back(Stored("sub/f" + std::to_string(i), "f"));
    WriteFile(dir / "a.zip", BuildZip(entries));
    std::string a = dir / "a.zip";
    // Both thread counts are held to the same text: lines appear in the archive's order, whichever
    // worker finishes first.
    for (const char* threads : {"1", "4"}) {
        Outcome t = RunTool({"test", "-v", "--threads", threads, a});
        EXPECT_EQ(setupzip::ExitEntriesFailed, t.Status) << threads;
        // Names are padded to 22 columns and followed by three spaces, so bad.txt with its 7
        // characters gets 18; a longer name is printed whole and pushes its result to the right.
        std::string lines = "Archive:  " + a + "\n"
                            "    testing: a-name-longer-than-twenty-two.txt   OK\n"
                            "    testing: " + Native("sub/") + "                     OK\n"
                            "    testing: bad.txt                  failed\n"
                            "    testing: d.txt                    OK\n"
                            "    testing: " + Native("sub/f0") + "                   OK\n";
        EXPECT_EQ(0u, t.Out.find(lines)) << threads << "\n" << t.Out;
        // One line for the archive and one for each of the 4 + 40 entries, the failed one
        // included.
        EXPECT_EQ(45u, Count(t.Out, "\n")) << threads;
        EXPECT_TRUE(Has(t.Err, "bad.txt: CRC-32 mismatch")) << t.Err;

        std::string dest = dir / ("out" + std::string(threads));
        Outcome x = RunTool({"extract", "-v", "--threads", threads, "-d", dest, a});
        EXPECT_EQ(setupzip::ExitEntriesFailed, x.Status) << threads;
        std::string shown = dest + Native("/");
        lines = "Archive:  " + a + "\n"
                " extracting: " + shown + "a-name-longer-than-twenty-two.txt  \n"
                "   creating: " + shown + Native("sub/") + "\n"
                "  inflating: " + shown + "d.txt  \n"
                " extracting: " + shown + Native("sub/f0") + "  \n";
        EXPECT_EQ(0u, x.Out.find(lines)) << threads << "\n" << x.Out;
        // One line fewer than for test: the entry with the wrong CRC gets no line here, only its
        // message on the error stream.
        EXPECT_EQ(44u, Count(x.Out, "\n")) << threads;
    }
}

TEST(SetupZip, JunkPathsPutsEveryFileStraightIntoTheDestination)
{
    ScratchDir dir;
    // Two entries end in one.txt and collide once their folders are dropped. ../up/three.txt is
    // refused for its full name, although three.txt alone would land inside the destination.
    std::vector<ZipEntry> entries = {Stored("a/", ""), Stored("a/b/one.txt", "first"), Stored("c/one.txt", "second"),
                                     Stored("c/two.txt", "two"), Stored("../up/three.txt", "no"), Stored("/abs/four.txt", "4")};
#ifndef _WIN32
    // Seen from d/e/ the target would still be inside the destination. With -j the link lands
    // directly in the destination, and from there ../outside leads out, so the target has to be
    // judged from the link's new place.
    ZipEntry link = Stored("d/e/link", "../outside");
    link.HostSystem = 3;
    // Host system 3 is Unix, where the upper 16 bits of the attributes hold the file mode; 0120777
    // is a symbolic link. The entry's data is the link's target.
    link.ExternalAttr = 0120777u << 16;
    entries.push_back(link);
    ZipEntry inside = Stored("d/e/near", "in/dest");  // dangling, but inside
    inside.HostSystem = 3;
    inside.ExternalAttr = 0120777u << 16;
    entries.push_back(inside);
#endif
    WriteFile(dir / "j.zip", BuildZip(entries));
    for (const char* threads : {"1", "4"}) {
        std::string dest = dir / ("out" + std::string(threads));
        Outcome r = RunTool({"extract", "-oj", "--threads", threads, "-d", dest, dir / "j.zip"});
        EXPECT_EQ(setupzip::ExitEntriesFailed, r.Status) << r.Err;
#ifndef _WIN32
        EXPECT_EQ("in/dest", std::filesystem::read_symlink(dest + "/near").string());
        EXPECT_FALSE(PathExistsHere(dest + "/link"));
        EXPECT_TRUE(Has(r.Err, "d/e/link: ")) << "a link that leads out from DEST is refused: " << r.Err;
#endif
        // Neither link shows in this list, as ListTree names regular files only.
        EXPECT_EQ(std::vector<std::string>({"four.txt", "one.txt", "two.txt"}), ListTree(dest)) << threads;
        EXPECT_EQ("second", ReadFile(dest + Native("/one.txt"))) << "the later entry of a name wins with -o";
        EXPECT_TRUE(Has(r.Err, Native("../up/three.txt") + ": skipped")) << r.Err;
        EXPECT_FALSE(FileExists(dir / "three.txt"));
    }
    // Without -o the second one.txt is an existing file, kept and named.
    Outcome r = RunTool({"extract", "-j", "-d", dir / "kept", dir / "j.zip", "*one.txt"});
    EXPECT_EQ(setupzip::ExitEntriesFailed, r.Status);
    // The pattern matches both one.txt entries. The first creates the file, and the second finds
    // it there.
    EXPECT_EQ("first", ReadFile(dir / "kept/one.txt"));
    EXPECT_TRUE(Has(r.Err, "one.txt: exists; kept")) << r.Err;
}

TEST(SetupZip, Zip64SizesAreShownAsTheyAre)
{
    // The central record says 0xFFFFFFFF and gives 5 GiB and 3 GiB in its ZIP64 field.
    const uint64_t length = 5ull << 30, packed = 3ull << 30;
    ZipEntry e = Stored("huge.bin", "abc");
    // The field's header: id 1 and a length of 16, both little-endian, for two sizes of 8 bytes.
    // The uncompressed size comes first, then the compressed one.
    e.Extra = std::string("\x01\x00\x10\x00", 4);
    for (uint64_t v : {length, packed})
        for (int i = 0; i < 8; ++i) e.Extra += static_cast<char>(v >> (8 * i));
    ZipLayout layout;
    std::string archive = BuildZip({e, Stored("small.txt", "s")}, "", &layout);
    // In a central record the compressed size is at offset 20 and the uncompressed one at 24.
    // Filling both with 0xFF sends the reader to the ZIP64 field. The huge entry comes first, so
    // its record starts right at CentralOffset.
    for (size_t at : {20, 24})
        for (size_t i = 0; i < 4; ++i) archive[static_cast<size_t>(layout.CentralOffset) + at + i] = '\xff';
    ScratchDir dir;
    WriteFile(dir / "z64.zip", archive);
    Outcome r = RunTool({"list", dir / "z64.zip"});
    EXPECT_EQ(0, r.Status) << r.Err;
    // 5 << 30 is 5368709120 and 3 << 30 is 3221225472; two fifths are saved, hence 40%.
    EXPECT_TRUE(Has(r.Out, "5368709120  Stored 3221225472  40% ")) << r.Out;
    // The one byte of small.txt is added to both sums, which shows that the totals are not kept in
    // 32 bits either.
    EXPECT_TRUE(Has(r.Out, "5368709121         3221225473  40%")) << r.Out;
    r = RunTool({"list", "-l", dir / "z64.zip"});
    EXPECT_TRUE(Has(r.Out, "5368709120  ")) << r.Out;
    EXPECT_TRUE(Has(r.Out, "\n5368709121                     2 files\n")) << r.Out;
}

TEST(SetupZip, AMarkedSizeWithoutItsZip64FieldIsNamedAndTheRestExtracted)
{
    ZipLayout layout;
    std::string archive = BuildZip({Stored("marked.bin", "abc"), Stored("good.txt", "g")}, "", &layout);
    // Marks only the compressed size of the first record, and there is no extra field to supply
    // the real one.
    for (size_t i = 0; i < 4; ++i) archive[static_cast<size_t>(layout.CentralOffset) + 20 + i] = '\xff';
    ScratchDir dir;
    WriteFile(dir / "damaged.zip", archive);
    Outcome r = RunTool({"extract", "-d", dir / "out", dir / "damaged.zip"});
    // The damage stays with its own entry: good.txt is still written, and the status reports the
    // failure.
    EXPECT_EQ(setupzip::ExitEntriesFailed, r.Status) << r.Err;
    EXPECT_TRUE(Has(r.Err, "marked.bin: a size or offset marked for ZIP64 without its ZIP64 field: damaged")) << r.Err;
    EXPECT_EQ("g", ReadFile(dir / "out/good.txt"));
    EXPECT_FALSE(FileExists(dir / "out/marked.bin"));
}

TEST(SetupZip, AnEmptyArchiveIsAnArchiveWithoutEntries)
{
    ScratchDir dir;
    // With no entries the archive consists of its end record alone.
    WriteFile(dir / "empty", BuildZip({}));  // no "." in its name either
    EXPECT_EQ(0, RunTool({"list", dir / "empty"}).Status);
    Outcome r = RunTool({"test", dir / "empty"});
    EXPECT_EQ(0, r.Status) << r.Err;
    EXPECT_TRUE(Has(r.Err, "0 entries tested, all good"));
    EXPECT_EQ(0, RunTool({"extract", "-d", dir / "out", dir / "empty"}).Status);
}

TEST(SetupZip, TestWritesNothingAndNamesEveryEntryThatIsNotGood)
{
    ScratchDir dir;
    WriteFile(dir / "mixed.zip", BuildZip(MixedEntries()));
    WriteFile(dir / "one.zip", BuildZip({Stored("only.txt", "x")}));
#ifndef _WIN32
    // No temporary folder is needed: TMPDIR may point nowhere.
    const char* oldTmp = std::getenv("TMPDIR");
    // Copied before setenv runs, since the pointer from getenv may no longer hold the old value
    // afterwards.
    std::string saved = oldTmp ? oldTmp : "";
    setenv("TMPDIR", (dir / "nowhere/at/all").c_str(), 1);
#endif
    Outcome r = RunTool({"test", dir / "mixed.zip"});
    Outcome one = RunTool({"test", dir / "one.zip"});
    Outcome good = RunTool({"test", GenPath("stored/stored.zip")});
#ifndef _WIN32
    // Restored as soon as the tool has run, and removed if it was not set before, because the
    // environment is shared with the tests that follow.
    if (oldTmp) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
#endif
    EXPECT_EQ(setupzip::ExitEntriesFailed, r.Status);
    EXPECT_TRUE(Has(r.Err, "bzip2.txt: compression method 12 (bzip2) is not supported\n")) << r.Err;
    EXPECT_TRUE(Has(r.Err, "aes.txt: encrypted (AES)"));
    EXPECT_TRUE(Has(r.Err, "secret.txt: encrypted (traditional PKWARE encryption)"));
    // The expected value comes from the CRC of the test support code, not from the engine's own.
    EXPECT_TRUE(Has(r.Err, "bad-crc.txt: CRC-32 mismatch: the archive says 12345678, the data gives " +
                               [] { char b[9]; std::snprintf(b, 9, "%08x", Crc32("data")); return std::string(b); }()));
    // ../up.txt is not named either: test judges the data of an entry, not where it would be
    // written.
    EXPECT_FALSE(Has(r.Err, "one.txt") || Has(r.Err, "two.txt") || Has(r.Err, "up.txt"));
    // The four are the bzip2, AES, encrypted and wrong-CRC entries.
    EXPECT_TRUE(Has(r.Err, "4 of 8 entries not good"));
    EXPECT_TRUE(r.Out.empty());
    // Only the two archives are in the scratch folder, so nothing was unpacked beside them.
    EXPECT_EQ(std::vector<std::string>({"mixed.zip", "one.zip"}), ListTree(dir.Path()));

    EXPECT_EQ(0, one.Status);
    EXPECT_TRUE(Has(one.Err, ": 1 entry tested, all good\n")) << one.Err;
    EXPECT_EQ(0, good.Status);
    EXPECT_TRUE(Has(good.Err, "5 entries tested, all good"));
    EXPECT_TRUE(RunTool({"-q", "test", GenPath("stored/stored.zip")}).Err.empty());
}

TEST(SetupZip, ExtractWritesOnlyBelowTheDestination)
{
    ScratchDir dir;
    std::vector<ZipEntry> entries = MixedEntries();
    entries.push_back(Stored("/absolute/x.txt", "abs"));
    // The name alone is four characters longer than the limit, so it is too long below any
    // destination.
    entries.push_back(Stored(std::string(packdefs::MaxPathChars, 'l') + ".txt", "long"));
    WriteFile(dir / "mixed.zip", BuildZip(entries));
    std::string dest = dir / "out";
    // The option follows the archive here; elsewhere it comes first. Both orders are accepted.
    Outcome r = RunTool({"extract", dir / "mixed.zip", "-d", dest});
    EXPECT_EQ(setupzip::ExitEntriesFailed, r.Status);
    // The leading slash of /absolute/x.txt is dropped and the rest placed below the destination;
    // it counts as good.
    std::vector<std::string> expected = {"absolute/x.txt", "good/one.txt", "two.txt"};
    EXPECT_EQ(expected, ListTree(dest));
    EXPECT_EQ("abs", ReadFile(dest + Native("/absolute/x.txt")));
    EXPECT_FALSE(FileExists(dir / "up.txt"));
    EXPECT_TRUE(Has(r.Err, Native("../up.txt") + ": skipped"));
    EXPECT_TRUE(Has(r.Err, "longer than " SETUP_MAX_PATH_TEXT));
    // The four bad entries, ../up.txt, which leads outside, and the name that is too long.
    EXPECT_TRUE(Has(r.Err, "6 of 10 entries not good"));

    Outcome good = RunTool({"-q", "extract", "-d", dir / "stored/", GenPath("stored/stored.zip")});
    EXPECT_EQ(0, good.Status);
    EXPECT_TRUE(good.Err.empty() && good.Out.empty());
    EXPECT_EQ(ReadFile(GenPath("stored/src/big.bin")), ReadFile(dir / "stored/big.bin"));
}

TEST(SetupZip, EntriesChosenByNameAndPattern)
{
    ScratchDir dir;
    WriteFile(dir / "a.zip", BuildZip({Stored("readme.txt", "r"), Stored("doc/", ""), Stored("doc/a.txt", "a"),
                                       Stored("doc/b.md", "b"), Stored("bin/tool.exe", "t"), Stored("[x].txt", "x")}));
    struct Case {
        std::vector<std::string> Args;
        std::vector<std::string> Files;
        int Status;
    };
    // The order matters: the check after the loop expects case 7, the pattern that matches
    // nothing, to have been given the folder out7.
    const Case cases[] = {
        {{"readme.txt"}, {"readme.txt"}, 0},
        {{"*.txt"}, {"[x].txt", "doc/a.txt", "readme.txt"}, 0},  // "*" crosses "/"
        {{"doc/?.*"}, {"doc/a.txt", "doc/b.md"}, 0},
        {{"[r-s]*", "bin/*"}, {"bin/tool.exe", "readme.txt"}, 0},
        {{"[!r]*.txt"}, {"[x].txt", "doc/a.txt"}, 0},
        {{"*", "-x", "doc/*", "*.exe"}, {"[x].txt", "readme.txt"}, 0},
        {{"-x", "*.txt"}, {"bin/tool.exe", "doc/b.md"}, 0},
        {{"readme"}, {}, setupzip::ExitEntriesFailed},  // a name matches whole names only
        {{"readme.txt", "missing.txt"}, {"readme.txt"}, setupzip::ExitEntriesFailed},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string dest = dir / ("out" + std::to_string(n++));
        std::vector<std::string> args = {"extract", "-d", dest, dir / "a.zip"};
        // The patterns, and -x with its own, go behind the archive's name.
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        Outcome r = RunTool(args);
        EXPECT_EQ(c.Status, r.Status) << c.Args[0] << "\n" << r.Err;
        EXPECT_EQ(c.Files, ListTree(dest)) << c.Args[0];
        // In this table a failing status comes only from a pattern without a match, and the
        // message must say so. In the last case readme.txt is extracted all the same.
        if (c.Status) {
            EXPECT_TRUE(Has(r.Err, "caution: no entry matched ")) << r.Err;
        }
    }
    EXPECT_FALSE(FolderExists(dir / "out7")) << "nothing chosen, nothing made";
}

TEST(SetupZip, ExistingFilesAreKeptUnlessReplacedByAGoodEntry)
{
    ScratchDir dir;
    ZipEntry badCrc = Stored("bad.txt", "new bad");
    badCrc.Crc ^= 1;
    WriteFile(dir / "a.zip", BuildZip({Stored("a.txt", "new a"), Stored("b.txt", "new b"), badCrc}));
    std::string dest = dir / "out/";
    // Puts the three old files back, because each part below starts from the same state.
    auto reset = [&] {
        std::filesystem::create_directories(dest);
        WriteFile(dest + "a.txt", "old a");
        WriteFile(dest + "b.txt", "old b");
        WriteFile(dest + "bad.txt", "old bad");
    };
    std::string archive = dir / "a.zip";

    // No terminal to ask on, neither -o nor -n: kept, each named once, a status that says so.
    reset();
    // Keeping a file that nobody decided on counts as a failure here, whereas -n below asks for it
    // and ends with 0.
    Outcome r = RunTool({"extract", "-d", dest, archive, "a.txt", "b.txt"});
    EXPECT_EQ(setupzip::ExitEntriesFailed, r.Status);
    EXPECT_EQ(1u, Count(r.Err, "a.txt: exists; kept"));
    EXPECT_EQ("old a", ReadFile(dest + "a.txt"));
    EXPECT_EQ("old b", ReadFile(dest + "b.txt"));

    r = RunTool({"extract", "-n", "-d", dest, archive, "a.txt"});
    EXPECT_EQ(0, r.Status) << r.Err;
    EXPECT_EQ("old a", ReadFile(dest + "a.txt"));
    // In a group of short options -d has to come last, because its value is the next argument.
    r = RunTool({"extract", "-qnd", dest, archive, "a.txt"});  // -q -n -d DEST
    EXPECT_EQ(0, r.Status) << r.Err;
    EXPECT_TRUE(r.Err.empty()) << r.Err;
    EXPECT_EQ("old a", ReadFile(dest + "a.txt"));

    // -o: replaced, except by an entry that fails, which leaves the old file and nothing beside it.
    r = RunTool({"extract", "-o", "-d", dest, archive});
    EXPECT_EQ(setupzip::ExitEntriesFailed, r.Status);
    EXPECT_EQ("new a", ReadFile(dest + "a.txt"));
    // The data of bad.txt is checked before the old file is given up, so a wrong CRC costs the
    // user nothing.
    EXPECT_EQ("old bad", ReadFile(dest + "bad.txt"));
    // Three names and no more: the temporary file of the failed entry was removed.
    EXPECT_EQ(std::vector<std::string>({"a.txt", "b.txt", "bad.txt"}), ListTree(dest));

    // On a terminal the tool asks, as unzip does.
    struct Case {
        std::string Answers;
        std::string A, B;
        std::vector<std::string> Files;
    };
    // Each answer is one line. "what" is no valid answer, so the tool asks again; r then takes the
    // next line, c.txt, as the new name, and n is left for b.txt. A stands for all that follow, so
    // b.txt raises no second question.
    const Case cases[] = {
        {"y\nn\n", "new a", "old b", {"a.txt", "b.txt"}},
        {"A\n", "new a", "new b", {"a.txt", "b.txt"}},
        {"N\n", "old a", "old b", {"a.txt", "b.txt"}},
        {"what\nr\nc.txt\nn\n", "old a", "old b", {"a.txt", "b.txt", "c.txt"}},
        {"", "old a", "old b", {"a.txt", "b.txt"}},  // no answer: keep
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(dest);
        reset();
        // Not among the entries asked for, and it would otherwise turn up in every expected list.
        std::filesystem::remove(dest + "bad.txt");
        FakeTerminal term;
        term.CanAsk = true;
        term.Answers = c.Answers;
        r = RunTool({"extract", "-d", dest, archive, "a.txt", "b.txt"}, term);
        // Whatever was answered, even nothing at all, the status is 0: keeping a file at the
        // prompt is not a failure.
        EXPECT_EQ(0, r.Status) << c.Answers << r.Err;
        EXPECT_TRUE(Has(r.Err, "replace " + dest + "a.txt? [y]es, [n]o, [A]ll, [N]one, [r]ename: ")) << r.Err;
        EXPECT_EQ(c.A, ReadFile(dest + "a.txt")) << c.Answers;
        EXPECT_EQ(c.B, ReadFile(dest + "b.txt")) << c.Answers;
        EXPECT_EQ(c.Files, ListTree(dest)) << c.Answers;
        if (c.Files.size() == 3) {
            EXPECT_EQ("new a", ReadFile(dest + "c.txt"));
        }
    }
}

TEST(SetupZip, WorkersLeaveWhatStandsInAnEntrysWayToItsTurn)
{
    // An old file, a folder and an earlier entry of the same name where
    // entries go: with and without -o, two workers end as one thread does.
    ScratchDir dir;
    std::vector<ZipEntry> entries;
    for (int i = 0; i < 40; ++i) entries.push_back(Stored("f" + std::to_string(i) + ".txt", "new " + std::to_string(i)));
    // The second entry of this name comes last, far from the first, so two workers have every
    // chance to get the order wrong.
    entries.push_back(Stored("f5.txt", "later 5"));
    WriteFile(dir / "a.zip", BuildZip(entries));
    // No option: kept, each with a word, as there is no terminal to ask on.
    for (std::string mode : {"-n", "-o", ""}) {
        Outcome seen[2];
        std::string out[2];
        // Run 0 uses one thread and sets the measure; run 1 uses two and must match it.
        for (int k = 0; k < 2; ++k) {
            out[k] = dir / ("out" + mode + std::to_string(k) + "/");
            // Makes a folder named f7.txt where the entry's file should go. Not even -o may
            // replace it.
            std::filesystem::create_directories(out[k] + "f7.txt");
            WriteFile(out[k] + "f3.txt", "old 3");
            std::vector<std::string> args = {"extract", "--threads", k ? "2" : "1", "-d", out[k], dir / "a.zip"};
            // Goes in directly after the command; the empty mode adds no argument.
            if (!mode.empty()) args.insert(args.begin() + 1, mode);
            seen[k] = RunTool(args);
            // The two destinations differ in their last digit, so they are replaced by the same
            // word before the messages are compared. The loop ends because OUT/ does not contain
            // the path being searched for.
            for (size_t at; (at = seen[k].Err.find(out[k])) != std::string::npos;) seen[k].Err.replace(at, out[k].size(), "OUT/");
        }
        EXPECT_EQ(seen[0].Status, seen[1].Status) << mode;
        EXPECT_EQ(seen[0].Err, seen[1].Err) << mode;
        EXPECT_TRUE(Has(seen[1].Err, "f7.txt: not extracted: a folder is in its place")) << seen[1].Err;
        EXPECT_EQ(ListTree(out[0]), ListTree(out[1])) << mode;
        // f6.txt stands in nobody's way and serves as the ordinary case.
        for (const char* name : {"f3.txt", "f5.txt", "f6.txt"})
            EXPECT_EQ(ReadFile(out[0] + name), ReadFile(out[1] + name)) << mode << " " << name;
        EXPECT_EQ(mode == "-o" ? "new 3" : "old 3", ReadFile(out[1] + "f3.txt")) << mode;
        // With -o the later entry replaces the earlier one. Otherwise the file made by the first
        // f5.txt counts as existing and is kept.
        EXPECT_EQ(mode == "-o" ? "later 5" : "new 5", ReadFile(out[1] + "f5.txt")) << mode;
    }
}

// Entries named as the next temporary files would be, a file already at the
// first such name, and old files replaced with -o: every file comes out whole
// from its own entry and no temporary file is left. On one thread the
// temporary files are numbered from 0x20 on, so that each name is met; on two
// they are random as always (a worker's temporary file that another thread
// renames an entry of its name onto is not guarded against: one chance in
// 2^32 for each such entry).
TEST(SetupZip, TemporaryNamesAreNeverShared)
{
    ScratchDir dir;
    // Builds a name in the tool's own pattern: 0x21 gives ~sz00000021.tmp.
    auto temporary = [](int n) {
        char name[32];
        std::snprintf(name, sizeof name, "~sz%08x.tmp", n);
        return std::string(name);
    };
    std::vector<ZipEntry> entries;
    // The archive has 24 entries with temporary names, from 0x21 to 0x38, and after every sixth of
    // them an ordinary one: 28 in all.
    for (int i = 0; i < 24; ++i) {
        entries.push_back(Stored(temporary(0x21 + i), RandomBytes(20000, uint32_t(i))));
        if (i % 6 == 0) entries.push_back(Stored("x" + std::to_string(i) + ".bin", RandomBytes(30000, uint32_t(100 + i))));
    }
    WriteFile(dir / "a.zip", BuildZip(entries));
    for (const char* threads : {"1", "2"}) {
        std::string out = dir / ("out" + std::string(threads) + "/");
        std::filesystem::create_directories(out);
        // Number 0x20 is taken by this file, so the tool has to move on to 0x21, which is the name
        // of the first entry.
        WriteFile(out + temporary(0x20), "not the archive's");
        for (int i = 0; i < 24; i += 6) WriteFile(out + "x" + std::to_string(i) + ".bin", "old");
        if (threads[0] == '1') platform::fault::SetTemporaryNumbers(0x20);
        Outcome r = RunTool({"extract", "-o", "--threads", threads, "-d", out, dir / "a.zip"});
        // Ends the fixed numbering whichever branch ran, so that later extractions get random
        // names again.
        platform::fault::SetTemporaryNumbers(-1);
        EXPECT_EQ(0, r.Status) << threads << r.Err;
        // The file that was in the way belongs to someone else and must be neither overwritten nor
        // removed.
        EXPECT_EQ("not the archive's", ReadFile(out + temporary(0x20))) << threads;
        // Compared inside EXPECT_TRUE so that a failure prints the entry's name and not thousands
        // of random bytes.
        for (const ZipEntry& e : entries) EXPECT_TRUE(ReadFile(out + e.Name) == e.Data) << threads << " " << e.Name;
        // The 28 files of the archive and the one that was there before; any more would be a
        // temporary file left behind.
        EXPECT_EQ(entries.size() + 1, ListTree(out).size()) << threads;
    }
}

TEST(SetupZip, TheArchiveBeingReadIsNeverWritten)
{
    ScratchDir dir;
    std::string archive = BuildZip({Stored("self.zip", "not the archive"), Stored("after.txt", "after")});
    WriteFile(dir / "self.zip", archive);
    // The destination is the archive's own folder, and -o would allow replacing self.zip, so only
    // a check for the archive itself can stop the write.
    Outcome r = RunTool({"extract", "-o", "-d", dir.Path(), dir / "self.zip"});
    EXPECT_EQ(setupzip::ExitEntriesFailed, r.Status);
    EXPECT_TRUE(Has(r.Err, "self.zip: not extracted: that is the archive being read")) << r.Err;
    EXPECT_EQ(archive, ReadFile(dir / "self.zip"));
    // The refusal concerns one entry; reading goes on in the untouched archive.
    EXPECT_EQ("after", ReadFile(dir / "after.txt"));
}

TEST(SetupZip, WriteFailuresGiveTheReasonAndTheirOwnStatus)
{
    ScratchDir dir;
    WriteFile(dir / "a.zip", BuildZip({Stored("sub/x.txt", "x"), Stored("y.txt", "y")}));
    std::filesystem::create_directories(dir / "out");
    // A regular file blocks the folder that sub/x.txt needs.
    WriteFile(dir / "out/sub", "a file where a folder should be");
    Outcome r = RunTool({"extract", "-d", dir / "out", dir / "a.zip"});
    EXPECT_EQ(setupzip::ExitWriteFailed, r.Status);
    // The operator / binds tighter than +, so dir / "out/sub" is formed first and then joined into
    // the message.
    EXPECT_TRUE(Has(r.Err, Native("sub/x.txt") + ": cannot make the folder " + dir / "out/sub" + ": a file is in its place"))
        << r.Err;
    // An entry that cannot be written does not keep the next one from being extracted.
    EXPECT_EQ("y", ReadFile(dir / "out/y.txt"));

    // Now the destination itself is a file, so no entry can be written at all.
    WriteFile(dir / "file", "not a folder");
    r = RunTool({"extract", "-d", dir / "file", dir / "a.zip"});
    EXPECT_EQ(setupzip::ExitWriteFailed, r.Status);
    EXPECT_TRUE(Has(r.Err, "cannot make the folder " + dir / "file" + ": a file is in its place")) << r.Err;
}

TEST(SetupZip, NoControlCharacterOfANameReachesTheTerminal)
{
    ScratchDir dir;
    // Printed raw, this name would clear the screen, move the cursor to the top, show a false
    // report of success and hide the text after it.
    const std::string forged = "\x1b[2J\x1b[1;1Hsetupzip: 3 entries extracted, all good\x1b[8m\a\r\n.txt";
    ZipEntry bad = Stored(forged, "x");
    bad.Crc ^= 1;
    // A right-to-left override, U+202E, which would turn around the display of what follows. The
    // literal is in two parts because the e of exe would otherwise be read as another hex digit.
    ZipEntry bidi = Stored("\xe2\x80\xae" "exe.txt", "z");
    // Without the flag the three bytes would be read as three CP437 characters, and the override
    // would not be tried at all.
    bidi.Flags = kUtf8Flag;
    WriteFile(dir / "evil.zip", BuildZip({Stored("ok-" + forged, "y"), bad, bidi}));
    FakeTerminal term;
    // Turns the progress bar on as well, since it shows entry names too.
    term.ErrIsTerminal = true;
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"list", dir / "evil.zip"},
             {"list", "-s", dir / "evil.zip"},
             {"test", dir / "evil.zip"},
             {"extract", "-d", dir / "out", dir / "evil.zip"},
             {"extract", "-d", dir / "out", dir / "evil.zip"},  // again: the files exist
         }) {
        Outcome r = RunTool(args, term);
        for (const std::string* text : {&r.Out, &r.Err}) {
            // A carriage return is not searched for, because the bar itself returns to the start
            // of its line with it.
            EXPECT_EQ(std::string::npos, text->find_first_of("\x1b\a")) << args[0] << ": " << *text;
            EXPECT_FALSE(Has(*text, "\xe2\x80\xae")) << args[0];
        }
        EXPECT_TRUE(Has(r.Out + r.Err, "^[[2J^[[1;1Hsetupzip: 3 entries extracted, all good^[[8m^G^M^J.txt")) << args[0];
    }
}

TEST(SetupZip, CtrlCStopsTheEntryThroughTheEnginesAbort)
{
    ScratchDir dir;
    // 24 MiB give the bar room for many steps, so the entry is still being written at 20%.
    WriteFile(dir / "big.zip", BuildZip({Stored("big.bin", std::string(24 << 20, 'b')), Stored("after.txt", "a")}));
    // Ctrl-C comes when the bar shows a fifth of the entry done, its file
    // (under its temporary name) half written.
    struct Interrupter : std::stringbuf {
        std::string Seen;
        bool PartialSeen = false;
        std::string Partial;
        // A stream buffer gets text in two ways, single characters here and runs through xsputn,
        // and both must end up in Seen.
        int overflow(int c) override { return sync_char(c); }
        std::streamsize xsputn(const char* s, std::streamsize n) override
        {
            Seen.append(s, static_cast<size_t>(n));
            // The request is made once: after that InterruptRequested holds and the folder is not
            // looked at again.
            if (!platform::InterruptRequested() && Has(Seen, " 20%")) {
                // Noted before the interrupt, while the unfinished file is still there. Without
                // this the empty folder at the end could also mean that nothing had been started.
                PartialSeen = !ListTree(Partial).empty();
                platform::RequestInterrupt();
            }
            return n;
        }
        int sync_char(int c)
        {
            Seen += static_cast<char>(c);
            return c;
        }
    } buffer;
    // Must be set before the tool runs, as the buffer looks into this folder while the tool is
    // writing.
    buffer.Partial = dir / "out";
    FakeTerminal term;
    term.ErrIsTerminal = true;
    term.ErrBuffer = &buffer;
    // One thread: the bar shows the entry's percent as it goes.
    Outcome r = RunTool({"extract", "--threads", "1", "-d", dir / "out", dir / "big.zip"}, term);
    EXPECT_EQ(setupzip::ExitInterrupted, r.Status);
    EXPECT_TRUE(buffer.PartialSeen) << "the entry was under way";
    // The half-written file was removed, and after.txt was not begun.
    EXPECT_TRUE(ListTree(dir / "out").empty());
    EXPECT_TRUE(Has(buffer.Seen, "setupzip: interrupted\n"));
    // The request is remembered for the whole process; left standing, it would stop the next
    // test's run as well.
    platform::ClearInterrupt();
}

TEST(SetupZip, CtrlCStopsEveryWorker)
{
    ScratchDir dir;
    std::vector<ZipEntry> entries;
    // 8 MiB for each file, so an interrupt after 1 MiB falls well before the end of either.
    const size_t big = size_t(8) << 20;
    for (const char* name : {"big1.bin", "big2.bin"}) entries.push_back(Stored(name, std::string(big, 'b')));
    entries.push_back(Stored("after.txt", "a"));
    WriteFile(dir / "big.zip", BuildZip(entries));
    // Ctrl-C as a worker creates its first file, or once 1 MB was written in
    // the middle of one. An entry done before the workers heard of it stays;
    // none may be left half written.
    for (bool onCreate : {true, false}) {
        std::string out = dir / (onCreate ? "on-create" : "after-1MB");
        if (onCreate)
            platform::fault::SetInterruptOnCreate(true);
        else
            platform::fault::SetInterruptAfter(1 << 20);
        Outcome r = RunTool({"extract", "--threads", "2", "-d", out, dir / "big.zip"});
        // Faults and interrupt are both cleared before the checks, so the second round starts
        // clean.
        platform::fault::Reset();
        platform::ClearInterrupt();
        EXPECT_EQ(setupzip::ExitInterrupted, r.Status) << out << r.Err;
        for (const char* name : {"big1.bin", "big2.bin"}) {
            std::string path = out + Native("/") + name;
            // Either there is no file or it has its full size. Which of the two depends on how far
            // each worker had come, so both are accepted.
            EXPECT_TRUE(!FileExists(path) || ReadFile(path).size() == big) << out << name << " left half written";
        }
        EXPECT_TRUE(Has(r.Err, "setupzip: interrupted\n")) << out;
    }
}

TEST(SetupZip, TheBarKeepsToOneLineOfTheTerminal)
{
    ScratchDir dir;
    // Three bytes but two columns each, so a bar that counted bytes or characters would get the
    // width wrong.
    std::string wide = "\xe6\xbc\xa2\xe5\xad\x97";  // two characters of two columns each
    std::vector<ZipEntry> entries;
    for (int i = 0; i < 6; ++i) {
        // The name takes 12 + 60 + 4 + 1 + 4 = 81 columns and does not fit even the widest
        // terminal tried, so it has to be cut each time.
        entries.push_back(Stored("deep/folder/" + std::string(60, 'n') + wide + std::to_string(i) + ".bin",
                                 std::string(70000, 'x')));
        entries.back().Flags = kUtf8Flag;
    }
    WriteFile(dir / "w.zip", BuildZip(entries));
    for (int columns : {80, 40, 12}) {
        FakeTerminal term;
        term.ErrIsTerminal = true;
        term.Columns = columns;
        Outcome r = RunTool({"test", dir / "w.zip"}, term);
        EXPECT_EQ(0, r.Status);
        // Everything after the last carriage return is left out, since that is the closing report.
        // The rest splits at the returns into single frames.
        std::stringstream frames(r.Err.substr(0, r.Err.rfind('\r')));
        std::string frame;
        size_t count = 0;
        while (std::getline(frames, frame, '\r')) {
            if (frame.empty()) continue;
            ++count;
            size_t width = 0;  // the frame is ASCII apart from the wide characters
            for (size_t i = 0; i < frame.size(); ++i) {
                unsigned char c = static_cast<unsigned char>(frame[i]);
                // 0xE6 and 0xE5 are the first bytes of the two wide characters: two columns are
                // added and the two bytes that follow are skipped.
                if (c == 0xE6 || c == 0xE5) width += 2, i += 2;
                else width += 1;
            }
            // Less than the width, not equal to it: a terminal may wrap once its last column is
            // filled, and the next return would then start on the wrong line.
            EXPECT_LT(width, static_cast<size_t>(columns)) << frame;
            EXPECT_EQ(std::string::npos, frame.find('\n')) << frame;
        }
        // At least one frame for each of the six entries, even at 12 columns.
        EXPECT_GE(count, 6u) << columns;
        if (columns == 80) {
            EXPECT_TRUE(Has(r.Err, "]  50%  3/6")) << r.Err;
            EXPECT_TRUE(Has(r.Err, "...")) << "long names cut";
        }
    }
    // Quiet and not on a terminal: no bar is drawn, so there is no carriage return.
    EXPECT_FALSE(Has(RunTool({"-q", "test", dir / "w.zip"}, FakeTerminal()).Err, "\r"));
}

TEST(SetupZip, NamesEscapedAndCutForTheTerminal)
{
    struct Case {
        std::string Raw, Shown;
    };
    const Case escaped[] = {
        {"a\x1b[31mb\x07", "a^[[31mb^G"},
        {"del\x7f", "del^?"},
        {"c1 \xc2\x9b" "2J", "c1 \\u009b2J"},            // CSI as a character
        {"cp437 \x9b\xe9", "cp437 \\x9b\\xe9"},       // bytes that are not UTF-8
        {"cut \xe6\xbc", "cut \\xe6\\xbc"},            // a character cut short
        {"caf\xc3\xa9 \xe6\xbc\xa2", "caf\xc3\xa9 \xe6\xbc\xa2"},  // UTF-8 stays
    };
    for (const Case& c : escaped) EXPECT_EQ(c.Shown, setupzip::EscapeText(c.Raw)) << c.Shown;

    const std::string han = "\xe6\xbc\xa2";  // two columns
    // Two letters and three characters of two columns: 2 + 6 = 8, although the string has 11
    // bytes.
    EXPECT_EQ(8u, setupzip::DisplayWidth("ab" + han + han + han));
    // The end of a name is kept and three dots take the place of its start, which leaves 5 of the
    // 8 columns. In the last row zzzz fills 4, and the wide character before it would need 2 more.
    const Case cut[] = {
        {"short", "short"},
        {"abcdefghij", "...fghij"},
        {"xyz" + han + han + han, "..." + han + han},  // 9 columns into 8
        {"abcd" + han + "zzzz", "...zzzz"},            // a wide character that does not fit is left out
    };
    for (const Case& c : cut) EXPECT_EQ(c.Shown, setupzip::CutToWidth(c.Raw, 8)) << c.Raw;
    // The dots leave one column of the 4. The accent takes none, so it fits along with its e and
    // must not be parted from it.
    EXPECT_EQ("...e\xcc\x81", setupzip::CutToWidth("abcdefe\xcc\x81", 4)) << "a combining mark stays with its letter";
}

TEST(SetupZip, ArchivesThatCannotBeReadGetOneLine)
{
    ScratchDir dir;
    WriteFile(dir / "text.zip", "just some text, no archive");
    // The entry's local part takes 30 + 1 + 1 = 32 bytes, so the cut at 40 keeps it whole and
    // leaves 8 bytes of the directory and no end record.
    WriteFile(dir / "cut.zip", BuildZip({Stored("a", "b")}).substr(0, 40));
    platform::MakeFolder((dir / "folder.zip").c_str());
    struct Case {
        std::string Path;
        const char* Says;
    };
#ifdef _WIN32
    const char* missing = "cannot open";
#else
    const char* missing = ": No such file or directory\n";  // the system's words, not Windows'
#endif
    const Case cases[] = {{dir / "missing.zip", missing},
                          {dir / "text.zip", "not a ZIP archive"},
                          {dir / "cut.zip", "no end of central directory record"},
                          {dir / "folder.zip", "is a folder"}};
    for (const Case& c : cases) {
        for (const char* command : {"list", "test", "extract"}) {
            Outcome r = RunTool({command, "-d", dir / "dest", c.Path});
            // -d belongs to extract; for the other two commands the result is replaced by that of
            // a run without it, and only this one is checked.
            if (std::string(command) != "extract") r = RunTool({command, c.Path});
            EXPECT_EQ(setupzip::ExitBadArchive, r.Status) << c.Path << " " << command;
            // The reason must be the whole report, without a summary or a second message.
            EXPECT_EQ(1u, Count(r.Err, "\n")) << r.Err;
            EXPECT_TRUE(Has(r.Err, c.Says)) << r.Err;
        }
    }
    // The archive is looked at before the destination is made, so a failed run leaves no empty
    // folder.
    EXPECT_FALSE(FolderExists(dir / "dest"));
}

TEST(SetupZip, CommandLine)
{
    Outcome help = RunTool({"--help"});
    EXPECT_EQ(0, help.Status);
    EXPECT_TRUE(Has(help.Out, "setupzip extract [-d DEST] [-o | -n] [-j] [-v] [--threads N] ARCHIVE [PATTERN ...] [-x PATTERN ...]"));
    EXPECT_TRUE(Has(help.Out, "130 interrupted"));
    // --version names every method the engine decodes, from the engine.
    Outcome version = RunTool({"--version"});
    EXPECT_EQ(0u, version.Out.find("setupzip "));
    EXPECT_TRUE(Has(version.Out, "\nmethods decoded: 0 stored, 1 shrink, ")) << version.Out;
    EXPECT_TRUE(Has(version.Out, ", 8 deflate")) << version.Out;
    EXPECT_TRUE(Has(version.Out, "ZIP64"));
    int methods = 0;
    // Each set bit of the mask is one method the engine decodes, so this is the number of names
    // the version text has to list.
    for (int m = 0; m < 31; ++m) methods += (unzip::SupportedMethodsMask() >> m) & 1;
    // A list of n names has n - 1 separators. The text is cut before the ZIP64 line so that commas
    // further on are not counted.
    EXPECT_EQ(size_t(methods - 1), Count(version.Out.substr(0, version.Out.find("\nZIP64")), ", "));
    // Each line breaks one rule: no command or an unknown one, no archive, an option before or
    // with the wrong command, -o together with -n, an option without its value or pattern, or a
    // thread count that is zero or no number.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {}, {"list"}, {"unpack", "a.zip"}, {"-x", "list", "a.zip"}, {"list", "-o", "a.zip"},
             {"extract", "-o", "-n", "a.zip"}, {"extract", "-p", "-d", "x", "a.zip"}, {"extract", "-d"},
             {"test", "a.zip", "-x"}, {"extract", "--threads", "0", "a.zip"}, {"test", "-jx", "a.zip"},
             {"extract", "--threads"}, {"test", "--threads=x", "a.zip"}, {"list", "--threads", "2", "a.zip"}}) {
        Outcome r = RunTool(args);
        EXPECT_EQ(setupzip::ExitUsage, r.Status) << (args.empty() ? "" : args[0]);
        // Every refusal points to the help.
        EXPECT_TRUE(Has(r.Err, "setupzip --help"));
    }
    // Help after a command; short options together, as unzip takes them.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"extract", "--help"}, {"list", "-h"}, {"test", "-qh", "a.zip"}}) {
        Outcome r = RunTool(args);
        EXPECT_EQ(0, r.Status) << args[1];
        EXPECT_TRUE(Has(r.Out, "Usage: setupzip list")) << args[1];
    }
    // Grouping must not get round the rules: an unknown letter is still refused, -x cannot be
    // followed by more letters, and -on conflicts as -o -n does.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"extract", "-qz", "a.zip"}, {"extract", "-xq", "a.zip"}, {"extract", "-on", "a.zip"},
             {"extract", "-pv", "a.zip"}, {"test", "-j", "a.zip"}, {"list", "-p", "a.zip"}, {"list", "--threads=2", "a.zip"}}) {
        Outcome r = RunTool(args);
        EXPECT_EQ(setupzip::ExitUsage, r.Status) << args[1];
    }
    // The message names the single letter and also the group it was found in, so the user can see
    // which part is meant.
    EXPECT_TRUE(Has(RunTool({"extract", "-qz", "a.zip"}).Err, "unknown option -z (in -qz) for extract"));
    // -j chose threads once: a number after it is refused with the new spelling.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"extract", "-j", "4", "a.zip"}, {"test", "-j4", "a.zip"}}) {
        Outcome r = RunTool(args);
        EXPECT_EQ(setupzip::ExitUsage, r.Status) << args[1];
        // Holds for both spellings, the number as the next argument and the number joined to the
        // letter.
        EXPECT_TRUE(Has(r.Err, "the number of threads is --threads 4")) << r.Err;
    }
}
