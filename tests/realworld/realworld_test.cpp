// Archives as real writers make them (tests/fixtures/gen/realworld.py),
// through setupzip and the extract-all driver, against the tree each writer
// was given.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "launcher/unzipall.h"
#include "tests/support/test_support.h"
#include "tools/setupzip/setupzip.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

struct Outcome {
    int Status;
    std::string Out;
    std::string Err;
};

// Runs the tool in this process and catches its status and both streams. Three arguments are a
// shorthand of command, archive and destination: {"extract", A, D} becomes extract -d D A, while
// {"list", A, D} loses D. Longer lists, such as one with -o and -d, pass as they are.
Outcome RunTool(std::vector<std::string> args)
{
    // A destination: given with -d to extract, dropped for the others.
    if (args.size() == 3 && args[0] == "extract")
        args = {"extract", "-d", args[2], args[1]};
    else if (args.size() == 3)
        args.pop_back();
    // Run takes its arguments as main does, with the program's name first.
    args.insert(args.begin(), "setupzip");
    // The pointers lead into the strings of args, which must not change from here until Run
    // returns.
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    int status = setupzip::Run(static_cast<int>(argv.size()), argv.data(), out, err, false);
    return {status, out.str(), err.str()};
}

std::string Archive(const std::string& name) { return GenPath("realworld/" + name); }

// Every regular file below root with its content.
std::map<std::string, std::string> Tree(const std::string& root)
{
    // The map runs from "/"-separated name to content, so comparing two maps finds missing, extra
    // and changed files at once. Folders without files do not show. The name is appended directly,
    // so root has to end in a separator.
    std::map<std::string, std::string> tree;
    for (const std::string& name : ListTree(root)) tree[name] = ReadFile(root + Native(name));
    return tree;
}

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

}  // namespace

TEST(RealWorld, EveryWritersTreeComesOutWhole)
{
    std::map<std::string, std::string> source = Tree(Archive("src") + platform::PathSep);
    // Checked first, because an empty source would equal the tree of an extraction that wrote
    // nothing.
    ASSERT_EQ(3u, source.size());
    for (const char* name : {"python-pipe-stored.zip", "python-pipe-deflated.zip", "zip64.zip", "plain.zip",
                             "elf-front.zip", "elf-front-adjusted.zip"}) {
        SCOPED_TRACE(name);
        // A new folder for each archive, so no file of an earlier round can stand in for one that
        // failed to come out.
        ScratchDir dir;
        Outcome tested = RunTool({"test", Archive(name)});
        EXPECT_EQ(0, tested.Status) << tested.Err;
        Outcome r = RunTool({"extract", Archive(name), dir / "tool"});
        EXPECT_EQ(0, r.Status) << r.Err;
        EXPECT_EQ(source, Tree(dir / "tool/"));
        // The launcher's driver keeps its recognition: a plain archive starts with a local header.
        if (std::string(name).find("front") == std::string::npos) {
            // Same archive, second way in: the driver's result is judged by the files alone, into
            // a folder of its own beside the tool's.
            unzipall::ExtractAll(Archive(name).c_str(), (dir / "driver/").c_str());
            EXPECT_EQ(source, Tree(dir / "driver/"));
        }
    }
    // zip - - on a pipe: one entry named "-", sizes only in the descriptor and ZIP64 field.
    ScratchDir dir;
    EXPECT_EQ(0, RunTool({"extract", Archive("zip-stream.zip"), dir / "s"}).Status);
    // The content came from sub/b.txt, but the stream had no name to pass on, so the tree must
    // hold just "-".
    EXPECT_EQ((std::map<std::string, std::string>{{"-", source["sub/b.txt"]}}), Tree(dir / "s/"));
}

TEST(RealWorld, DescriptorsWithoutTheirSignature)
{
    std::map<std::string, std::string> source = Tree(Archive("src") + platform::PathSep);
    ScratchDir dir;
    Outcome r = RunTool({"extract", Archive("descriptor-no-signature.zip"), dir / "d"});
    EXPECT_EQ(0, r.Status) << r.Err;
    std::map<std::string, std::string> want = {{"a.txt", source["a.txt"]}, {"sub/b.txt", source["sub/b.txt"]}};
    EXPECT_EQ(want, Tree(dir / "d/"));
    // ExtractEntry alone, without the central record, reads the descriptor itself.
    zipread::Archive list;
    // The directory is read here only to learn where each local header starts.
    list.Open(Archive("descriptor-no-signature.zip").c_str());
    ASSERT_EQ(2u, list.size());
    for (size_t i = 0; i < 2; ++i) {
        std::string out = dir / ("alone" + std::to_string(i));
        // Writes to a path given outright, so the entry's own name plays no part; sub/b.txt ends
        // up in a file called alone1.
        EXPECT_EQ(packdefs::ExtractOk, unzip::ExtractEntry(Archive("descriptor-no-signature.zip").c_str(), out.c_str(),
                                                           0, list[i].LocalHeaderPos, 0, 0));
        // Relies on the order of the entries in the archive: a.txt first, sub/b.txt second.
        EXPECT_EQ(source[i == 0 ? "a.txt" : "sub/b.txt"], ReadFile(out));
    }
}

TEST(RealWorld, OurOwnLauncherIsReadThroughThePackageItCarries)
{
    // The launcher holds its package inside the program (a resource of type
    // ZIP on Windows), with the end record's bytes also in its own code.
    std::string setup = GenPath(platform::PathSep == '\\' ? "../launcher/Setup.exe" : "../launcher/Setup");
    std::string package = GenPath("../launcher/demo_package.zip");
    // Both files come from the launcher's build, which may not have run; then there is nothing to
    // compare and the test is skipped.
    if (!FileExists(setup) || !FileExists(package)) GTEST_SKIP() << "no launcher with the demo package built";
    ScratchDir dir;
    Outcome listed = RunTool({"list", setup});
    EXPECT_EQ(0, listed.Status) << listed.Err;
    // The program's own bytes count as a prefix, as with any archive that has something in front.
    EXPECT_TRUE(Has(listed.Out, "bytes in front of the archive")) << listed.Out;
    Outcome r = RunTool({"extract", setup, dir / "setup"});
    EXPECT_EQ(0, r.Status) << r.Err;
    EXPECT_EQ(0, RunTool({"extract", package, dir / "package"}).Status);
    // Keeps the next comparison honest: two empty trees would be equal too.
    EXPECT_FALSE(Tree(dir / "package/").empty());
    // The package on its own is the measure for what is read out of the launcher.
    EXPECT_EQ(Tree(dir / "package/"), Tree(dir / "setup/"));
}

TEST(RealWorld, ListSaysHowManyBytesLieInFront)
{
    // The archive with a program in front is longer than the plain one by just that program, so
    // the difference of the two sizes is the number the tool must print for both variants.
    size_t program = static_cast<size_t>(fs::file_size(Archive("elf-front.zip")) - fs::file_size(Archive("plain.zip")));
    for (const char* name : {"elf-front.zip", "elf-front-adjusted.zip"}) {
        Outcome r = RunTool({"list", Archive(name)});
        EXPECT_EQ(0, r.Status) << name;
        EXPECT_TRUE(Has(r.Out, std::to_string(program) + " bytes in front of the archive")) << name << r.Out;
        EXPECT_TRUE(Has(r.Out, "4 files")) << r.Out;  // with the folder entry sub/
    }
    // Without a prefix the remark must be missing altogether, not say 0 bytes.
    EXPECT_FALSE(Has(RunTool({"list", Archive("plain.zip")}).Out, "in front"));
}

TEST(RealWorld, NamesBecomeUtf8)
{
    ScratchDir dir;
    Outcome r = RunTool({"extract", Archive("names.zip"), dir / "n"});
    EXPECT_EQ(0, r.Status) << r.Err;
    // CP437 without the flag, UTF-8 with it, a Unicode Path field with a
    // matching CRC (as unzip reads it) and one with a stale CRC, ignored.
    std::vector<std::string> want = {"caf\u00e9.txt", "na\u00efve-\u65e5\u672c.txt", "stale.txt", "\u00c4\u00d6-dir/\u00df\u03b1.txt",
                                     "\u00fcber.txt"};
    // ListTree returns its names sorted, and the vectors are compared element by element, so the
    // expected names need the same byte order.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, ListTree(dir / "n/"));
}

TEST(RealWorld, ADirectoryThatEndsEarlyIsAnErrorAndALongHeaderIsNot)
{
    ScratchDir dir;
    // All three commands get the destination; RunTool drops it for list and test.
    for (const char* command : {"list", "test", "extract"}) {
        Outcome r = RunTool({command, Archive("damaged-directory.zip"), dir / "d"});
        EXPECT_EQ(setupzip::ExitBadArchive, r.Status) << command;
        EXPECT_TRUE(Has(r.Err, "damaged")) << r.Err;
    }
    zipread::Archive list;
    list.Open(Archive("damaged-directory.zip").c_str());
    // The reader still hands out the four entries it could read and reports the early end through
    // Complete. The tool turns that into ExitBadArchive even for list.
    EXPECT_EQ(4u, list.size());
    EXPECT_FALSE(list.Complete());

    Outcome tested = RunTool({"test", Archive("long-central-header.zip")});
    EXPECT_EQ(0, tested.Status) << tested.Err;
    EXPECT_TRUE(Has(tested.Err, "4 entries tested, all good")) << tested.Err;
    zipread::Archive whole;
    whole.Open(Archive("long-central-header.zip").c_str());
    EXPECT_EQ(4u, whole.size());
    // The counterpart to the damaged archive: the same four entries, but here the directory is
    // read to its end, so Complete must be true.
    EXPECT_TRUE(whole.Complete());
}

TEST(RealWorld, ArchivesBeyondTwoGibibytesAreRead)
{
    // A sparse file of 2.5 GB whose last bytes are an end record.
    ScratchDir dir;
    std::string big = dir / "big.zip";
    WriteFile(big, "");
    // Growing the file by resize_file fills it with zeros without writing them. 2,500,000,000 lies
    // above 2,147,483,647, the largest signed 32-bit position.
    fs::resize_file(big, 2500000000u);
    {
        // Opened for reading and writing together, since opening for output alone would cut the
        // file back to nothing.
        std::fstream f(big, std::ios::in | std::ios::out | std::ios::binary);
        // An end record without a comment is 22 bytes long. Only its 4 signature bytes are
        // written; the 18 after them stay zero, which reads as no entries, no directory and no
        // comment.
        f.seekp(2500000000 - 22);
        f.write("PK\x05\x06", 4);
    }
    for (const char* command : {"list", "test"}) {
        Outcome r = RunTool({command, big});
        EXPECT_EQ(0, r.Status) << r.Err;
    }
    EXPECT_TRUE(Has(RunTool({"test", big}).Err, "0 entries tested, all good"));
}

TEST(RealWorld, TheOverlapBombIsRefusedHavingWrittenNothing)
{
    ScratchDir dir;
    for (const char* command : {"test", "extract"}) {
        Outcome r = RunTool({command, Archive("overlap-bomb.zip"), dir / "t"});
        // Even test, which unpacks nothing to disk, has to refuse the archive as a whole and not
        // just one entry.
        EXPECT_EQ(setupzip::ExitBadArchive, r.Status);
        EXPECT_TRUE(Has(r.Err, "0001: overlapping entries: possible zip bomb")) << r.Err;  // the first that overlaps
    }
    // The driver's result is not looked at; what counts is that its folder stays empty as well.
    unzipall::ExtractAll(Archive("overlap-bomb.zip").c_str(), (dir / "d/").c_str());
    EXPECT_TRUE(ListTree(dir / "t/").empty());
    EXPECT_TRUE(ListTree(dir / "d/").empty());
}

#ifndef _WIN32
TEST(RealWorld, UnixModesAndLinksThatStayInside)
{
    ScratchDir dir;
    std::string dest = dir / "u/";
    Outcome r = RunTool({"extract", Archive("unix.zip"), dest});
    // Three links are refused, so the status is not 0 although everything else is extracted.
    EXPECT_EQ(1, r.Status);
    EXPECT_TRUE(Has(r.Err, "outside-link: skipped: a symbolic link that leads outside")) << r.Err;
    EXPECT_TRUE(Has(r.Err, "absolute-link: skipped")) << r.Err;
    EXPECT_TRUE(Has(r.Err, "climbing-link: skipped")) << r.Err;
    // symlink_status looks at the link itself. A plain exists would follow it and call a dangling
    // link missing, hiding that it had been created.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest + "climbing-link")));
    // A target may climb as long as it stays within the destination: from sub/, ".." is the
    // destination itself and "../plain.txt" a file directly in it.
    EXPECT_EQ("..", fs::read_symlink(dest + "sub/to-top").string());
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest + "outside-link")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest + "absolute-link")));
    EXPECT_EQ("sub/plain.txt", fs::read_symlink(dest + "inside-link").string());
    EXPECT_EQ("../plain.txt", fs::read_symlink(dest + "sub/up-link").string());

    // umask can only be read by setting it, so it is set to 0 and put back at once. The expected
    // modes need it: 0755 gives 0755 under a mask of 022, but 0700 under 077.
    mode_t mask = ::umask(0);
    ::umask(mask);
    auto mode = [&](const char* name) { return static_cast<unsigned>(fs::status(dest + name).permissions()); };
    EXPECT_EQ(0755u & ~mask, mode("run.sh"));
    EXPECT_EQ(0444u & ~mask, mode("readonly.txt"));
    // permissions() includes the setuid bit 04000, so equality with 0755 shows that it was
    // dropped.
    EXPECT_EQ(0755u & ~mask, mode("setuid.sh")) << "never setuid";
    EXPECT_EQ(0644u & ~mask, mode("sub/plain.txt"));
}

TEST(RealWorld, NeverWritesThroughALink)
{
    ScratchDir dir;
    std::string dest = dir / "dest/";
    fs::create_directories(dest);
    fs::create_directories(dir / "elsewhere");
    WriteFile(dir / "victim", "victim");
    // A relative target counts from the folder the link is in, so dest/a.txt leads to the file
    // victim beside dest.
    fs::create_symlink("../victim", dest + "a.txt");         // at an entry's own path: replaced
    fs::create_symlink("../elsewhere", dest + "sub");        // a folder on the way: not followed
    fs::create_symlink(dest, dir / "linked-dest");           // the destination itself may be a link
    // The second round reaches the same folder through linked-dest; by then a.txt is the regular
    // file the first round left.
    for (int round = 0; round < 2; ++round) {
        // -o: the link at a.txt is an existing file to replace (itself, not what it leads to).
        Outcome r = RunTool({"extract", "-o", "-d", round == 0 ? dest : dir / "linked-dest/", Archive("plain.zip")});
        // The entries below sub/ are refused while a.txt is written, which makes a partial
        // failure.
        EXPECT_EQ(1, r.Status);
        EXPECT_TRUE(Has(r.Err, "a folder on its path is a symbolic link")) << r.Err;
        EXPECT_EQ("victim", ReadFile(dir / "victim"));
        EXPECT_TRUE(ListTree(dir / "elsewhere/").empty());
        // The link must be gone, not written through: the file victim keeps its text and a.txt has
        // become a file of its own.
        EXPECT_FALSE(fs::is_symlink(dest + "a.txt"));
        EXPECT_EQ("hello\n", ReadFile(dest + "a.txt"));
    }
    // The tool has replaced the link, so it is set up again for the launcher's driver, which has
    // to behave the same.
    fs::remove(dest + "a.txt");
    fs::create_symlink("../victim", dest + "a.txt");
    unzipall::ExtractAll(Archive("plain.zip").c_str(), dest.c_str());
    EXPECT_EQ("victim", ReadFile(dir / "victim"));
    EXPECT_TRUE(ListTree(dir / "elsewhere/").empty());
    EXPECT_EQ("hello\n", ReadFile(dest + "a.txt"));
}
#endif
