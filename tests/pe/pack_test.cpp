// setupzip pack end to end in-process: the programs it writes parsed back with
// the pe library, the package checked with Info-ZIP unzip where it is at hand.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "launcher/setup.h"
#include "pe/icons.h"
#include "pe/pe_image.h"
#include "pe/resource_tree.h"
#include "pe/string_table.h"
#include "pe/version_info.h"
#include "pe/write_resources.h"
#include "platform/file_times.h"
#include "tests/support/test_support.h"
#include "tools/setupzip/pack.h"
#include "tools/setupzip/setupzip.h"
#include "unzip/engine_state.h"

using namespace testing_support;

namespace {

namespace fs = std::filesystem;

// Runs the packer in-process through setupzip::Run and judges what it wrote by reading the file
// back. A typical test puts inputs in a ScratchDir, calls Pack, checks the status and messages in
// the Outcome, then passes the written program to Load and the carried archive from Package to the
// ZIP readers. Refusal tests instead look for the expected message and for the absence of an
// output file. Tests that steer the packer through environment variables share that state with the
// whole process, so they unset each variable right after the call, ahead of an assertion that
// could leave the test. Tests that need stubs or folder packing skip where this build lacks them.
struct Outcome {
    int Status;
    std::string Out;
    std::string Err;
};

// The architectures this setupzip carries a stub for (a Windows build: its own).
std::vector<std::string> StubArches()
{
    std::vector<std::string> arches;
    // FindStub needs somewhere to put the stub's bytes, but here just its answer counts.
    pe::Bytes stub;
    // The order matters to Pack, which takes the first element: with both stubs present the
    // default architecture is i686.
    for (const char* arch : {"i686", "x86_64"})
        if (setupzip::FindStub(arch, stub)) arches.push_back(arch);
    return arches;
}

// setupzip pack with args, for the first architecture with a stub unless args choose.
Outcome Pack(std::vector<std::string> args)
{
    std::vector<std::string> arches = StubArches();
    // A stub given by path settles the architecture too, so --arch is added for neither option.
    bool chosen = std::find(args.begin(), args.end(), "--arch") != args.end() ||
                  std::find(args.begin(), args.end(), "--stub") != args.end();
    // Without stubs the arguments go through unchanged, which lets the usage tests run in such a
    // build.
    if (!chosen && !arches.empty()) args.insert(args.begin(), {"--arch", arches[0]});
    // This goes in front of the --arch pair inserted above, so the packer sees setupzip, pack,
    // --arch, i686 and then the test's own arguments.
    args.insert(args.begin(), {"setupzip", "pack"});
    // The pointers refer to the strings inside args, so args must not be changed between here and
    // the end of Run.
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    // The last argument turns the progress bar off, which keeps Err to plain messages that tests
    // can search and count lines in.
    int status = setupzip::Run(static_cast<int>(argv.size()), argv.data(), out, err, false);
    return {status, out.str(), err.str()};
}

// Both conversions go by length, not by a terminating zero, so binary data with embedded zeros
// survives the trip in either direction.
pe::Bytes Bytes(const std::string& s) { return pe::Bytes(s.begin(), s.end()); }
std::string Text(const pe::Bytes& b) { return std::string(b.begin(), b.end()); }

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body;
// inside a helper it would leave the helper and the test would run on.
#define NEED_STUBS()                                                                  \
    if (StubArches().empty()) GTEST_SKIP() << "this setupzip was built without stubs"
// Needed where the source is a folder. Tests that hand over an archive from BuildZip do without
// it.
#define NEED_FOLDER_PACKING()                                                         \
    if (!setupzip::HaveFolderPacking()) GTEST_SKIP() << "this setupzip packs no folders"

// A publisher's folder: the installer, text that deflates, bytes that do not,
// a non-ASCII name, an empty folder.
void MakeTree(const ScratchDir& dir, const std::string& root)
{
    fs::create_directories(dir / (root + "/data/sub"));
    fs::create_directories(dir / (root + "/empty"));
    // Random bytes after the two letters keep the installer from shrinking, so it ends up stored,
    // as the LZMA test expects.
    WriteFile(dir / (root + "/Setup.exe"), "MZ" + RandomBytes(3000, 1));
    // Long enough to shrink under both methods; the tests look for method 8 or 14 on this entry.
    WriteFile(dir / (root + "/readme.txt"), TextBytes(20000, 2));
    WriteFile(dir / (root + "/data/random.bin"), RandomBytes(5000, 3));
    // The name holds the two UTF-8 bytes C3 A9, which the flag check looks for. The content is six
    // bytes, too short to gain from compression.
    WriteFile(dir / (root + "/data/sub/caf\xC3\xA9.txt"), "caf\xC3\xA9\n");
}

// Both members come from one file: Load parses the image first and then reads the resources out of
// it.
struct Program {
    pe::Image Image;
    pe::ResourceList Resources;
};

// The pe readers return an error text, empty on success. The checks are EXPECT and not ASSERT
// because ASSERT cannot be used in a function that returns a value, so after a failure the caller
// goes on with whatever was parsed.
Program Load(const std::string& path)
{
    Program p;
    EXPECT_EQ(pe::ReadImage(Bytes(ReadFile(path)), p.Image), "") << path;
    EXPECT_EQ(pe::ReadResources(p.Image, p.Resources), "") << path;
    return p;
}

// Finds the archive under the resource type named ZIP with the number 1. A missing resource gives
// empty bytes and no failure, which the test of a package placed after the image relies on.
pe::Bytes Package(const Program& p)
{
    const pe::Resource* zip = pe::FindResource(p.Resources, pe::NameKey(u"ZIP"), pe::IdKey(1));
    return zip ? zip->Data : pe::Bytes();
}

// Gives the value of the first pair with this key. The marker text for a missing key tells it
// apart from a key that is present with an empty value.
std::string VersionString(const pe::VersionInfo& info, const std::string& key)
{
    for (const auto& pair : info.Strings)
        if (pair.first == key) return pair.second;
    return "(none)";
}

// The headers a loader and a signer rely on, checked against the sections:
// apart in memory and in the file, the resources in their own section (the
// only one of its name) and the relocations in theirs after it moved.
void ExpectSoundHeaders(const pe::Image& image)
{
    // Pointers are sorted in place of copies, so the image's own table keeps its order; they stay
    // valid as long as image.Sections is not changed.
    std::vector<const pe::Section*> sections;
    for (const pe::Section& s : image.Sections) sections.push_back(&s);
    // Each section is compared with its neighbour in memory, which needs them in address order
    // whatever order the table has.
    std::sort(sections.begin(), sections.end(),
              [](const pe::Section* a, const pe::Section* b) { return a->VirtualAddress < b->VirtualAddress; });
    // End of the file bytes seen so far. It is carried past sections without file data, so the
    // next one that has some is still compared with the right end.
    uint64_t rawEnd = 0;
    for (size_t i = 0; i < sections.size(); ++i) {
        const pe::Section& s = *sections[i];
        if (i > 0) {
            const pe::Section& before = *sections[i - 1];
            // The next section may start no earlier than the aligned end of the one before. With
            // an alignment of 0x1000, a section at 0x1000 of size 0x1234 ends at 0x2234, so the
            // next must be at 0x3000 or above.
            EXPECT_GE(s.VirtualAddress, pe::AlignUp(before.VirtualAddress + before.VirtualSize, image.SectionAlignment))
                << s.Name;
            // A section of uninitialised data takes no bytes in the file, so its file position
            // says nothing and is left out of the comparison.
            if (s.RawSize != 0) {
                EXPECT_GE(s.RawPointer, rawEnd) << s.Name;
            }
        }
        // Widened before the addition, because the sum of two 32-bit header fields could wrap and
        // make an overlap look like a gap.
        if (s.RawSize != 0) rawEnd = uint64_t{s.RawPointer} + s.RawSize;
        // A resource section that was moved or replaced must not stay in the table under this
        // name.
        EXPECT_NE(s.Name, ".oldrsrc");
    }
    // Sections whose bytes ran past the end of the file would make a truncated program.
    EXPECT_LE(rawEnd, image.File.size());
    // The symbol table's file position lies 8 bytes into the COFF header, after the machine, the
    // section count and the time stamp. Zero means there is no table.
    uint32_t symbols = pe::Get32(&image.File[image.CoffHeader + 8]);  // the linker puts them after the sections
    if (symbols != 0) {
        // When the sections grow or shrink, the symbols behind them move, and this field has to
        // follow or it would point into section data.
        EXPECT_EQ(symbols, rawEnd);
    }
    const pe::Section* last = sections.back();
    // SizeOfImage must cover the last section rounded up to the alignment: one at 0x5000 of size
    // 0x10 gives 0x6000 with an alignment of 0x1000.
    EXPECT_EQ(pe::Get32(&image.File[pe::SizeOfImagePos(image)]),
              pe::AlignUp(last->VirtualAddress + last->VirtualSize, image.SectionAlignment));
    // Ties a data directory to the section of the same purpose: it starts exactly where the
    // section does and fits inside it. Counting the matches catches a missing section as well as a
    // duplicate, neither of which the checks in the loop would notice.
    auto inSection = [&](const char* name, pe::DataDirectory dir) {
        size_t n = 0;
        for (const pe::Section& s : image.Sections) {
            if (s.Name != name) continue;
            ++n;
            EXPECT_EQ(dir.Address, s.VirtualAddress) << name;
            EXPECT_LE(dir.Size, s.VirtualSize) << name;
        }
        EXPECT_EQ(n, 1u) << name;
    };
    inSection(".rsrc", pe::GetDirectory(image, pe::DirectoryResource));
    // Directory 5 is the base relocation table in the PE format.
    inSection(".reloc", pe::GetDirectory(image, 5));
    // A signature covers the bytes of the file it was made for, so a rewritten program must not
    // claim one.
    EXPECT_EQ(pe::GetDirectory(image, pe::DirectorySecurity).Size, 0u);
    // The position is passed along because the PE checksum leaves out its own field; otherwise
    // storing the result would change it.
    EXPECT_EQ(pe::Get32(&image.File[pe::CheckSumPos(image)]), pe::ComputeCheckSum(image.File, pe::CheckSumPos(image)));
}

#ifndef _WIN32
// Info-ZIP unzip's view of the package: tested, then extracted and compared with the folder.
void ExpectUnzipGivesTree(const ScratchDir& dir, const pe::Bytes& package, const std::string& root)
{
    // Skipping here leaves this helper and marks the test as skipped, but the caller continues
    // with its next statement. The ASSERT checks below behave the same way.
    if (std::system("unzip -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs Info-ZIP unzip";
    std::string zip = dir / "package.zip";
    WriteFile(zip, Text(package));
    // This pass has unzip decode each entry and compare its CRC before anything is extracted.
    ASSERT_EQ(std::system(("unzip -tqq '" + zip + "' >/dev/null").c_str()), 0);
    std::string out = dir / "unzipped";
    // Callers loop over the architectures with one scratch folder, so the second round extracts
    // over the first; -o keeps unzip from stopping to ask.
    ASSERT_EQ(std::system(("unzip -qq -o '" + zip + "' -d '" + out + "'").c_str()), 0);
    std::vector<std::string> files = ListTree(dir / root);
    // Comparing the lists first catches files that are extra or missing, which the loop over the
    // source's files alone would not fully show.
    EXPECT_EQ(ListTree(out), files);
    for (const std::string& f : files) EXPECT_EQ(ReadFile(out + "/" + f), ReadFile(dir / (root + "/" + f))) << f;
    // The comparison of file contents says nothing about a folder without files, so it is looked
    // for by itself.
    EXPECT_TRUE(FolderExists(out + "/empty"));
}
#endif

TEST(Pack, AFolderBecomesAProgramForEitherArchitectureCarryingItAsZip1)
{
    NEED_STUBS();
    NEED_FOLDER_PACKING();
    ScratchDir dir;
    MakeTree(dir, "src");
    for (const std::string& arch : StubArches()) {
        SCOPED_TRACE(arch);
        std::string out = dir / ("Setup-" + arch + ".exe");
        // The method is named, not left to the default, because the entries' method numbers are
        // checked below.
        Outcome r = Pack({"-o", out, "--arch", arch, "--method", "deflate", dir / "src"});
        ASSERT_EQ(r.Status, 0) << r.Err;
        Program p = Load(out);
        // The machine field shows that the stub really was the one asked for, which matters when
        // both are carried.
        EXPECT_EQ(p.Image.Machine, arch == "i686" ? pe::MachineI386 : pe::MachineAmd64);
        ExpectSoundHeaders(p.Image);
        EXPECT_TRUE(pe::FindResource(p.Resources, pe::IdKey(pe::TypeManifest), pe::IdKey(1))) << "the manifest is kept";
        const pe::Resource* version = pe::FindResource(p.Resources, pe::IdKey(pe::TypeVersion), pe::IdKey(1));
        ASSERT_TRUE(version);
        pe::VersionInfo info;
        EXPECT_EQ(pe::ReadVersionInfo(version->Data, info), "");
        // No --product was given, yet the name must be present; its value is left open here.
        EXPECT_NE(VersionString(info, "ProductName"), "(none)");
        std::u16string text;
        EXPECT_TRUE(pe::GetString(p.Resources, setup::QuestionCaptionStringId, text));
        EXPECT_EQ(text, u"Setup") << "no product: a neutral question";
        EXPECT_TRUE(pe::GetString(p.Resources, setup::QuestionTextStringId, text));
        EXPECT_EQ(text, u"Setup will now install the program to your computer.\r\rContinue Setup?");

        pe::Bytes package = Package(p);
        std::vector<CentralEntry> entries = ReadCentral(Text(package));
        std::vector<std::string> names;
        for (const CentralEntry& e : entries) names.push_back(e.Name);
        // Entries come in byte order, so the capital S of Setup.exe precedes the lower-case names.
        // Folders have entries of their own, ending in a slash, and each stands before what it
        // contains.
        EXPECT_EQ(names, (std::vector<std::string>{"Setup.exe", "data/", "data/random.bin", "data/sub/",
                                                   "data/sub/caf\xC3\xA9.txt", "empty/", "readme.txt"}));
        for (const CentralEntry& e : entries) {
            bool ascii = e.Name.find('\xC3') == std::string::npos;
            // Bit 0x0800 says that the name is UTF-8. It must be set for the accented name and
            // clear for the plain ASCII ones.
            EXPECT_EQ((e.Flags & 0x0800) != 0, !ascii) << e.Name;
            if (e.Name == "readme.txt") {
                // Method 8 is deflate.
                EXPECT_EQ(e.Method, 8);
            }
            if (e.Name == "data/random.bin") {
                // Method 0 is stored. Deflating 5000 random bytes would make the entry larger, so
                // the packer has to fall back.
                EXPECT_EQ(e.Method, 0) << "stored where deflate does not shrink";
            }
        }
#ifndef _WIN32
        ExpectUnzipGivesTree(dir, package, "src");
#endif
    }
}

// setupzip run in-process on the given arguments.
Outcome Setupzip(std::vector<std::string> args)
{
    // Adds just the program name, so the caller gives the command itself. Pack is the one that
    // supplies the pack command and a default architecture.
    args.insert(args.begin(), "setupzip");
    // As in Pack, these pointers are good as long as args is left alone.
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    int status = setupzip::Run(static_cast<int>(argv.size()), argv.data(), out, err, false);
    return {status, out.str(), err.str()};
}

TEST(Pack, LzmaProgramUnpacksByteForByte)
{
    NEED_STUBS();
    NEED_FOLDER_PACKING();
    if (!setupzip::HaveLzmaPacking()) GTEST_SKIP() << "this setupzip writes no LZMA";
    ScratchDir dir;
    MakeTree(dir, "src");
    // A second text, larger than the tree's readme, makes the LZMA stream do more than a short one
    // would.
    WriteFile(dir / "src/data/big.txt", TextBytes(300000, 4));
    std::string program = dir / "Setup.exe";
    Outcome r = Pack({"-o", program, "--method", "lzma", dir / "src"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    for (const CentralEntry& e : ReadCentral(Text(Package(Load(program))))) {
        // The two long texts should shrink. The installer and random.bin are random bytes and the
        // accented file is six bytes, so those three are expected stored.
        bool compressible = e.Name == "readme.txt" || e.Name == "data/big.txt";
        // Folder entries have no data, so their method is not checked.
        if (e.Name.back() == '/') continue;
        // Method 14 is LZMA. The fallback to stored works entry by entry, so one archive holds
        // both methods.
        EXPECT_EQ(e.Method, compressible ? 14 : 0) << e.Name;
    }
    // The engine reads the program as Setup will; 7-Zip, another reader of
    // method 14, agrees where it is at hand.
    Outcome tested = Setupzip({"test", program});
    // This reads the finished program itself, not an extracted archive, so it also shows that the
    // engine finds the package inside it.
    EXPECT_EQ(tested.Status, 0) << tested.Err;
    Outcome listed = Setupzip({"list", program});
    // Shows that the reader recognised the method by name and did not just accept the entries.
    EXPECT_NE(listed.Out.find("LZMA"), std::string::npos) << listed.Out;
    std::string out = dir / "out";
    Outcome extracted = Setupzip({"extract", "-q", "-d", out, program});
    ASSERT_EQ(extracted.Status, 0) << extracted.Err;
    std::vector<std::string> files = ListTree(dir / "src");
    EXPECT_EQ(ListTree(out), files);
    // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing 300000 bytes; the file
    // name is enough to find it.
    for (const std::string& f : files) EXPECT_TRUE(ReadFile(out + "/" + f) == ReadFile(dir / ("src/" + f))) << f;
#ifndef _WIN32
    // Without 7-Zip this last check is left out and the test still passes, since the engine has
    // already compared the contents.
    if (std::system("7z >/dev/null 2>&1") == 0) {
        std::string zip = dir / "package.zip";
        WriteFile(zip, Text(Package(Load(program))));
        EXPECT_EQ(std::system(("7z t '" + zip + "' >/dev/null").c_str()), 0);
    }
#endif
}

TEST(Pack, AZipArchiveIsCarriedAsItIs)
{
    NEED_STUBS();
    ScratchDir dir;
    // The installer's name is in capitals, so this also shows that pack looks for Setup.exe
    // without regard to case.
    std::string zip = BuildZip({Stored("SETUP.EXE", "MZ installer"), Stored("docs/a.txt", "a")});
    WriteFile(dir / "in.zip", zip);
    for (const std::string& arch : StubArches()) {
        SCOPED_TRACE(arch);
        // The second architecture writes to the same name, so pack must replace an existing
        // output.
        Outcome r = Pack({"-o", dir / "out.exe", "--arch", arch, dir / "in.zip"});
        ASSERT_EQ(r.Status, 0) << r.Err;
        Program p = Load(dir / "out.exe");
        ExpectSoundHeaders(p.Image);
        // Byte equality means the archive is not repacked: its order, methods and headers stay as
        // the publisher made them.
        EXPECT_EQ(Text(Package(p)), zip);
    }
}

// A two-image .ico: a 16x16 bitmap (its header's size first) and a 32x32 PNG.
std::string IconFile()
{
    // The explicit length 4 is needed because the literal contains zeros and would otherwise end
    // after its first byte. That byte, 0x28, is 40, the size of a bitmap header. The first image
    // is 4 + 40 = 44 bytes and the second 8 + 60 = 68.
    std::string a = std::string("\x28\0\0\0", 4) + RandomBytes(40, 7), b = "\x89PNG\r\n\x1A\n" + RandomBytes(60, 8);
    pe::Bytes ico;
    // The six-byte header: a reserved zero, type 1 for icons and the number of images.
    pe::Append16(ico, 0);
    pe::Append16(ico, 1);
    pe::Append16(ico, 2);
    // The image data starts after the header and two directory entries of 16 bytes, at 6 + 32 =
    // 38. The second image follows the 44 bytes of the first, at 82.
    uint32_t at = 6 + 2 * 16;
    for (const auto& img : {std::make_pair(16, &a), std::make_pair(32, &b)}) {
        // Width and height take one byte each and are equal here because both images are square.
        ico.push_back(static_cast<uint8_t>(img.first));
        ico.push_back(static_cast<uint8_t>(img.first));
        // No palette size, then a reserved byte.
        ico.push_back(0);
        ico.push_back(0);
        // One colour plane, then 32 bits per pixel.
        pe::Append16(ico, 1);
        pe::Append16(ico, 32);
        // Length and position of the image. The position must be written before it is advanced
        // past this image.
        pe::Append32(ico, static_cast<uint32_t>(img.second->size()));
        pe::Append32(ico, at);
        at += static_cast<uint32_t>(img.second->size());
    }
    // The images follow in the order of the directory entries, as the positions above assume. The
    // icon test calls this function twice and compares the results, so it must give the same bytes
    // each time.
    return Text(ico) + a + b;
}

TEST(Pack, OptionsGiveTheQuestionVersionInformationAndIcon)
{
    NEED_STUBS();
    ScratchDir dir;
    WriteFile(dir / "in.zip", BuildZip({Stored("Setup.exe", "MZ")}));
    WriteFile(dir / "app.ico", IconFile());
    // The accented letter must survive from UTF-8 to the UTF-16 string table. The text holds a
    // backslash and an n as two characters, which pack turns into a line break.
    Outcome r = Pack({"-o", dir / "out.exe", "--caption", "Glimmer \xC3\xA9 Setup", "--text", "Install it?\\nSure",
                      "--product", "Glimmer", "--company", "Corvane", "--version", "3.1.4.15", "--icon",
                      dir / "app.ico", dir / "in.zip"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    Program p = Load(dir / "out.exe");
    ExpectSoundHeaders(p.Image);

    std::u16string text;
    EXPECT_TRUE(pe::GetString(p.Resources, setup::QuestionCaptionStringId, text));
    EXPECT_EQ(text, u"Glimmer \u00E9 Setup");
    EXPECT_TRUE(pe::GetString(p.Resources, setup::QuestionTextStringId, text));
    EXPECT_EQ(text, u"Install it?\nSure");

    const pe::Resource* version = pe::FindResource(p.Resources, pe::IdKey(pe::TypeVersion), pe::IdKey(1));
    ASSERT_TRUE(version);
    pe::VersionInfo info;
    ASSERT_EQ(pe::ReadVersionInfo(version->Data, info), "");
    // The four parts of the version are kept as separate 16-bit numbers besides the text form
    // checked below.
    EXPECT_EQ(std::vector<uint16_t>(info.FileVersion, info.FileVersion + 4), (std::vector<uint16_t>{3, 1, 4, 15}));
    EXPECT_EQ(VersionString(info, "ProductName"), "Glimmer");
    EXPECT_EQ(VersionString(info, "CompanyName"), "Corvane");
    EXPECT_EQ(VersionString(info, "ProductVersion"), "3.1.4.15");

    // The icon is compared after parsing, not as raw bytes, because a program keeps the images as
    // separate resources with a group that refers to them.
    std::vector<pe::IconImage> wanted, got;
    ASSERT_EQ(pe::ReadIconFile(Bytes(IconFile()), wanted), "");
    const pe::Resource* group = nullptr;
    for (const pe::Resource& res : p.Resources)
        if (res.Type == pe::IdKey(pe::TypeGroupIcon)) {
            // A stub's own icon group left beside the new one could be the one Windows shows, so a
            // second group is a failure.
            EXPECT_FALSE(group) << "one icon group";
            group = &res;
        }
    ASSERT_TRUE(group);
    // The group names its images by number, so the whole resource list is needed to collect them.
    ASSERT_EQ(pe::ReadIconGroup(p.Resources, group->Data, got), "");
    ASSERT_EQ(got.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(got[i].Width, wanted[i].Width);
        EXPECT_EQ(got[i].BitCount, wanted[i].BitCount);
        EXPECT_EQ(got[i].Data, wanted[i].Data);
    }
}

TEST(Pack, APackedProgramAsStubHasItsPackageAndTextsReplacedInPlace)
{
    NEED_STUBS();
    ScratchDir dir;
    // These 50000 random bytes make the first program much larger than the second, so a leftover
    // of the old package would show in the file size.
    WriteFile(dir / "one.zip", BuildZip({Stored("Setup.exe", "MZ" + RandomBytes(50000, 4))}));
    std::string two = BuildZip({Stored("Setup.exe", "MZ two")});
    WriteFile(dir / "two.zip", two);
    ASSERT_EQ(Pack({"-o", dir / "first.exe", "--caption", "Old", "--version", "2.0", dir / "one.zip"}).Status, 0);
    // Because --stub is given, Pack adds no --arch; the architecture comes from the stub.
    Outcome r = Pack({"-o", dir / "second.exe", "--stub", dir / "first.exe", dir / "two.zip"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    Program first = Load(dir / "first.exe"), second = Load(dir / "second.exe");
    ExpectSoundHeaders(second.Image);
    // An unchanged number of sections shows that the resource section was rewritten, not that
    // another was added behind it.
    EXPECT_EQ(second.Image.Sections.size(), first.Image.Sections.size());
    EXPECT_LT(second.Image.File.size(), first.Image.File.size());
    EXPECT_EQ(Text(Package(second)), two);
    std::u16string text;
    EXPECT_TRUE(pe::GetString(second.Resources, setup::QuestionCaptionStringId, text));
    // The question is written anew on each run, so without options it falls back to the neutral
    // text.
    EXPECT_EQ(text, u"Setup") << "the first program's caption is not kept";
    pe::VersionInfo info;
    ASSERT_EQ(pe::ReadVersionInfo(pe::FindResource(second.Resources, pe::IdKey(pe::TypeVersion), pe::IdKey(1))->Data, info), "");
    // Unlike the question, the version information is replaced just when an option asks for it,
    // and the second run gave none.
    EXPECT_EQ(info.FileVersion[0], 2) << "the stub's own version information stays";
}

TEST(Pack, TheSameInputsGiveTheSameBytesAndSourceDateEpochCapsTheTimes)
{
    NEED_STUBS();
    NEED_FOLDER_PACKING();
    ScratchDir dir;
    MakeTree(dir, "src");
    // One name: it is the program's OriginalFilename.
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    // The default method is used and the two programs lie in different folders, so neither the
    // path nor the moment of packing may leak into the bytes.
    ASSERT_EQ(Pack({"-o", dir / "a/Setup.exe", dir / "src"}).Status, 0);
    ASSERT_EQ(Pack({"-o", dir / "b/Setup.exe", dir / "src"}).Status, 0);
    EXPECT_EQ(ReadFile(dir / "a/Setup.exe"), ReadFile(dir / "b/Setup.exe"));
#ifndef _WIN32
    const int64_t epoch = 631152000;  // 1990-01-01, before the files were made
    // The files were made today, later than this date, so the cap applies to each of their times.
    setenv("SOURCE_DATE_EPOCH", std::to_string(epoch).c_str(), 1);
    Outcome r = Pack({"-o", dir / "c.exe", dir / "src"});
    // Unset before the assertion, since a failing ASSERT leaves the test and the variable would
    // change the outputs of the tests after it.
    unsetenv("SOURCE_DATE_EPOCH");
    ASSERT_EQ(r.Status, 0) << r.Err;
    Program p = Load(dir / "c.exe");
    // The time stamp lies 4 bytes into the COFF header, so the program itself is dated by the
    // variable too, not just the package.
    EXPECT_EQ(pe::Get32(&p.Image.File[p.Image.CoffHeader + 4]), static_cast<uint32_t>(epoch));
    for (const CentralEntry& e : ReadCentral(Text(Package(p))))
        EXPECT_EQ(e.DosDateTime, platform::DosDateTimeOf(epoch)) << e.Name;
#endif
}

TEST(Pack, AStubsSignatureIsRemovedWithAWarning)
{
    NEED_STUBS();
    ScratchDir dir;
    pe::Bytes stub;
    // A bare stub has no signature, so the test builds one onto it. FindStub's bytes are parsed
    // first to reach the header fields.
    ASSERT_TRUE(setupzip::FindStub(StubArches()[0], stub));
    pe::Image image;
    ASSERT_EQ(pe::ReadImage(stub, image), "");
    // A certificate table at the end, as a signer leaves it.
    pe::DataDirectory cert;
    // For this one directory the address is a position in the file, not in memory. It must be a
    // multiple of 8: a file of 1001 bytes gets its table at 1008.
    cert.Address = static_cast<uint32_t>(pe::AlignUp(static_cast<uint32_t>(image.File.size()), 8));
    cert.Size = 64;
    // Filler stands in for a certificate, so the test depends on pack noticing the directory entry
    // and not on a signature that verifies.
    image.File.resize(cert.Address + cert.Size, 0x5A);
    pe::SetDirectory(image, pe::DirectorySecurity, cert);
    WriteFile(dir / "signed.exe", Text(image.File));
    WriteFile(dir / "in.zip", BuildZip({Stored("Setup.exe", "MZ")}));
    Outcome r = Pack({"-o", dir / "out.exe", "--stub", dir / "signed.exe", dir / "in.zip"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    // Removing the signature is worth a warning but no refusal: the status above is still 0.
    EXPECT_NE(r.Err.find("warning: the stub's signature was removed"), std::string::npos) << r.Err;
    // The header check demands an empty security directory and a checksum that fits, which covers
    // the removal itself.
    ExpectSoundHeaders(Load(dir / "out.exe").Image);
}

// Works on its own copy of the entry, so an entry shared between cases is not altered. The CRC
// given here replaces the one the entry had, leaving the content as it was.
ZipEntry WithCrc(ZipEntry e, uint32_t crc)
{
    e.Crc = crc;
    return e;
}

// Changes what the headers say and not the data: two stored bytes marked as method 9, or with flag
// bit 0 for encryption, are enough to test a refusal made from the headers.
ZipEntry WithMethodFlags(ZipEntry e, uint16_t method, uint16_t flags)
{
    e.Method = method;
    e.Flags = flags;
    return e;
}

TEST(Pack, EachRefusalNamesTheEntryAndTheReasonAndNothingIsWritten)
{
    NEED_STUBS();
    struct Case {
        const char* What;
        std::vector<ZipEntry> Entries;
        std::string Expected;
    };
    // Except in the case about the missing installer, each archive holds this entry, so the fault
    // being tested is the sole reason for refusal.
    ZipEntry setup = Stored("Setup.exe", "MZ");
    // Each expected text starts with the entry's name as the archive spells it, then the reason.
    // The first archive does contain a Setup.exe, but in a subfolder, which does not count. In the
    // trailing-space case the space stays visible in the quoted part.
    std::vector<Case> cases = {
        {"no installer", {Stored("setup.txt", "x"), Stored("sub/Setup.exe", "MZ")}, "Setup.exe: not at the package's root"},
        {"Deflate64", {setup, WithMethodFlags(Stored("big.bin", "xx"), 9, 0)}, "big.bin: compression method 9 (deflate64)"},
        {"encrypted", {setup, WithMethodFlags(Stored("secret.txt", "xx"), 0, 1)}, "secret.txt: encrypted"},
        {"bad CRC", {setup, WithCrc(Stored("bad.txt", "abc"), 1)}, "bad.txt: does not decode"},
        {"dot dot", {setup, Stored("a/../../evil.txt", "x")}, "a/../../evil.txt: a \"..\" component"},
        {"absolute", {setup, Stored("/etc/evil", "x")}, "/etc/evil: an absolute name"},
        {"drive", {setup, Stored("C:/evil", "x")}, "C:/evil: an absolute name"},
        {"device", {setup, Stored("logs/aux.txt", "x")}, "logs/aux.txt: \"aux.txt\" names a Windows device"},
        {"trailing dot", {setup, Stored("docs./a.txt", "x")}, "docs./a.txt: \"docs.\" ends with a dot or a space"},
        {"trailing space", {setup, Stored("a.txt ", "x")}, "a.txt : \"a.txt \" ends with a dot or a space"},
        {"forbidden", {setup, Stored("what?.txt", "x")}, "what?.txt: the character '?'"},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        WriteFile(dir / "in.zip", BuildZip(c.Entries));
        Outcome r = Pack({"-o", dir / "out.exe", dir / "in.zip"});
        EXPECT_EQ(r.Status, 1);
        // The command's prefix is part of the search, so the entry's name must come first in the
        // message.
        EXPECT_NE(r.Err.find("setupzip pack: " + c.Expected), std::string::npos) << r.Err;
        EXPECT_NE(r.Err.find("setupzip pack: nothing written"), std::string::npos) << r.Err;
        EXPECT_FALSE(FileExists(dir / "out.exe"));
        // The temporary name beside the output must be gone too, or a refused run would leave a
        // file the user did not ask for.
        EXPECT_FALSE(FileExists(dir / "out.exe.partial"));
    }
    // The name ends in .zip or not, what decides is the content: this file has no ZIP structure to
    // find.
    WriteFile(dir / "not.zip", "7z\xBC\xAF\x27\x1C" + RandomBytes(100, 9));
    Outcome r = Pack({"-o", dir / "out.exe", dir / "not.zip"});
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find("not a ZIP archive"), std::string::npos) << r.Err;
    EXPECT_FALSE(FileExists(dir / "out.exe"));
}

// The n-th central record's position, walking the directory.
size_t CentralAt(const std::string& zip, const ZipLayout& layout, size_t n)
{
    // A central record has 46 fixed bytes, then the name, the extra field and the comment, whose
    // lengths are at 28, 30 and 32. Setup.exe has 9 letters, so with no extra field or comment the
    // next record starts 46 + 9 = 55 bytes on. Counting is from 0, and n must not exceed the
    // number of entries, as nothing checks the bounds.
    size_t at = static_cast<size_t>(layout.CentralOffset);
    // The casts to uint8_t are needed because char may be signed, and a byte above 0x7F would
    // otherwise set the high bits of the length.
    auto get16 = [&](size_t p) { return size_t(uint8_t(zip[p])) | size_t(uint8_t(zip[p + 1])) << 8; };
    for (size_t i = 0; i < n; ++i) at += 46 + get16(at + 28) + get16(at + 30) + get16(at + 32);
    return at;
}

// A stored entry whose name is marked UTF-8.
ZipEntry Utf8(const std::string& name, const std::string& content)
{
    ZipEntry e = Stored(name, content);
    // Added to the flags already there, not assigned, so other bits of the entry stay set.
    e.Flags |= 0x0800;
    return e;
}

// Overwrites four bytes with the lowest first, as ZIP stores numbers: 0x1234 becomes 34 12 00 00.
// The string does not grow, so at + 4 must lie within it.
void Put32At(std::string& zip, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>(v >> (8 * i));
}

// What the launcher would refuse, fail on or unpack otherwise than the
// publisher meant, each found by pack with the entry and the reason.
TEST(Pack, ASourceTheLauncherWouldMeetBadlyIsRefused)
{
    NEED_STUBS();
    using Mutate = std::function<void(std::string&, const ZipLayout&)>;
    // BuildZip makes a sound archive from Entries, and Change then damages single bytes of it with
    // the help of the recorded positions. Cases whose fault is in the names alone need no Change.
    struct Case {
        const char* What;
        std::vector<ZipEntry> Entries;
        Mutate Change;  // may be empty
        std::string Expected;
    };
    ZipEntry setup = Stored("Setup.exe", "MZ");
    ZipEntry streamed = Stored("s.txt", "streamed");
    // With a descriptor and zero sizes in the local header, the real CRC and sizes follow the
    // data. That gives the two descriptor cases something to damage.
    streamed.Descriptor = true;
    streamed.LocalSizesZero = true;
    // Five entries, so that damage to record 4, the one for d.txt, leaves four readable ones, and
    // the message must name c.txt as the last.
    std::vector<ZipEntry> five = {setup, Stored("a.txt", "a"), Stored("b.txt", "b"), Stored("c.txt", "c"),
                                  Stored("d.txt", "d")};
    // Positions in the changes count from a local header: CRC at 14, compressed size at 18, name
    // at 30. For s.txt the descriptor starts at 30 + 5 + 8, five letters of name and eight bytes
    // of data, with its CRC 4 bytes in and the size at 8. Field 42 of a central record is the
    // local header's position, so copying entry 1's there makes two entries share data. Flipping
    // one bit guarantees a difference. Some name literals are split because a following letter d
    // would be read as part of the hex escape.
    std::vector<Case> cases = {
        {"directory damaged after the third entry", five,
         [](std::string& z, const ZipLayout& l) { z[CentralAt(z, l, 4)] = 'X'; },
         "its central directory is damaged after 4 entries (the last one read: c.txt)"},
        {"two entries share their data", {setup, Stored("a.txt", "aaaa"), Stored("b.txt", "bbbb")},
         [](std::string& z, const ZipLayout& l) { Put32At(z, CentralAt(z, l, 2) + 42, l.LocalOffsets[1]); },
         "its data overlaps another entry's"},
        {"descriptor CRC", {setup, streamed},
         [](std::string& z, const ZipLayout& l) { z[l.LocalOffsets[1] + 30 + 5 + 8 + 4] ^= 1; },
         "s.txt: its data descriptor's CRC differs from the central directory's"},
        {"descriptor size", {setup, streamed},
         [](std::string& z, const ZipLayout& l) { z[l.LocalOffsets[1] + 30 + 5 + 8 + 8] ^= 1; },
         "s.txt: its data descriptor's sizes differ"},
        {"local CRC", {setup, Stored("a.txt", "a")},
         [](std::string& z, const ZipLayout& l) { z[l.LocalOffsets[1] + 14] ^= 1; },
         "a.txt: its local header's CRC differs from the central directory's"},
        {"local name", {setup, Stored("readme.txt", "r")},
         [](std::string& z, const ZipLayout& l) { z[l.LocalOffsets[1] + 30 + 5] = 'f'; }, "readme.txt: does not decode"},
        {"local size", {setup, Stored("a.txt", "abc")},
         [](std::string& z, const ZipLayout& l) { z[l.LocalOffsets[1] + 18] = 2; }, "a.txt: does not decode"},
        {"Latin-1 case", {setup, Utf8("\xC3\x84.txt", "A"), Utf8("\xC3\xA4.txt", "a")},
         nullptr, "\xC3\x84.txt and \xC3\xA4.txt: one name on Windows, which ignores case"},
        {"Latin Extended case in a folder",
         {setup, Utf8("docs/\xC5\x81\xC3\xB3" "d\xC5\xBA.txt", "1"), Utf8("DOCS/\xC5\x82\xC3\x93" "D\xC5\xB9.txt", "2")},
         nullptr, "one name on Windows, which ignores case"},
        {"Greek case", {setup, Utf8("\xCE\xA3.txt", "1"), Utf8("\xCF\x83.txt", "2")}, nullptr, "one name on Windows"},
        {"Cyrillic case", {setup, Utf8("\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB", "1"), Utf8("\xD1\x84\xD0\x90\xD0\x99\xD0\x9B", "2")},
         nullptr, "one name on Windows"},
        {"a file where a folder goes", {setup, Stored("docs", "x"), Stored("Docs/a.txt", "y")}, nullptr,
         "docs: a file, and on Windows also the folder of Docs/a.txt"},
        {"one name twice", {setup, Stored("a.txt", "1"), Stored("a.txt", "2")}, nullptr, "a.txt: in the package twice"},
        {"the scratch name", {setup, Stored("SETUP.DAT", "data")}, nullptr,
         "SETUP.DAT: the name Setup gives its own copy of the package"},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // Removed first, so that a file from an earlier case cannot be taken for one written by
        // this case; a missing file is no error.
        fs::remove(dir / "out.exe");
        ZipLayout layout;
        std::string zip = BuildZip(c.Entries, "", &layout);
        // An empty function counts as false, which leaves the archive as built.
        if (c.Change) c.Change(zip, layout);
        WriteFile(dir / "in.zip", zip);
        Outcome r = Pack({"-o", dir / "out.exe", dir / "in.zip"});
        EXPECT_EQ(r.Status, 1);
        EXPECT_NE(r.Err.find(c.Expected), std::string::npos) << r.Err;
        EXPECT_NE(r.Err.find("setupzip pack: nothing written"), std::string::npos) << r.Err;
        EXPECT_FALSE(FileExists(dir / "out.exe"));
    }
    // What Windows keeps apart, and the scratch name below the root.
    WriteFile(dir / "in.zip", BuildZip({setup, Stored("sub/Setup.dat", "d"), Utf8("\xC3\x9F.txt", "1"),
                                        Stored("ss.txt", "2"), Utf8("\xC3\x84/x.txt", "3"), Utf8("\xC3\x84/y.txt", "4")}));
    // Guards against refusing too much: the sharp s is not the same name as ss, two files may
    // share one accented folder, and the reserved name is free inside a subfolder. The five
    // entries beside the installer must be accepted together.
    Outcome r = Pack({"-o", dir / "out.exe", dir / "in.zip"});
    EXPECT_EQ(r.Status, 0) << r.Err;
}

// A stub that is another program: ours without its marker.
std::string ForeignProgram()
{
    pe::Bytes stub;
    EXPECT_TRUE(setupzip::FindStub(StubArches()[0], stub));
    pe::Image image;
    EXPECT_EQ(pe::ReadImage(stub, image), "");
    // The resources are filtered into a second list and then written back as a complete set, so
    // what is not in kept disappears from the program.
    pe::ResourceList list, kept;
    EXPECT_EQ(pe::ReadResources(image, list), "");
    for (const pe::Resource& res : list)
        if (!(res.Type == pe::IdKey(pe::TypeRcData))) kept.push_back(res);
    // If nothing had been dropped, the result would still count as a setupzip stub and the refusal
    // test would prove nothing.
    EXPECT_LT(kept.size(), list.size());
    EXPECT_EQ(pe::WriteResources(image, kept), "");
    return Text(image.File);
}

TEST(Pack, OptionsTheProgramCannotHoldAndOutputsOverAnInputAreRefused)
{
    NEED_STUBS();
    ScratchDir dir;
    WriteFile(dir / "in.zip", BuildZip({Stored("Setup.exe", "MZ")}));
    WriteFile(dir / "empty.ico", "");
    WriteFile(dir / "text.ico", "not an icon at all");
    // One image whose bytes are neither a bitmap nor a PNG file.
    std::string odd = IconFile();
    // Position 6 + 32 = 38 is the first byte of the first image. Changing it spoils the bitmap
    // header's size while the directory stays valid, so the fault is in the image and not in the
    // file's structure.
    odd[6 + 2 * 16] = 'X';
    WriteFile(dir / "odd.ico", odd);
    WriteFile(dir / "app.ico", IconFile());
    WriteFile(dir / "other.exe", ForeignProgram());
    // A packed program is itself accepted as a stub, so the overwrite cases below cannot fail for
    // an unsuitable stub.
    ASSERT_EQ(Pack({"-o", dir / "stub.exe", dir / "in.zip"}).Status, 0);
    // A hard link is a second name for the same file, which comparing path texts would not reveal.
    fs::create_hard_link(dir / "stub.exe", dir / "stub-link.exe");
#ifndef _WIN32
    fs::create_symlink(dir / "app.ico", dir / "icon-link.exe");
#endif
    std::string out = dir / "out.exe";
    // Longer than any of the fields it is tried in. The default caption adds a space and Setup,
    // six bytes, hence the 40006 in the first message.
    std::string huge(40000, 'p');
    struct Case {
        std::vector<std::string> Args;
        int Status;
        std::string Expected;
    };
    // The first three cases follow one product name through the places it is used. Giving
    // --caption takes it out of the caption, so the question is the next to overflow; giving
    // --text as well leaves the version information. Each message must name the option the user
    // typed, not the field that was derived from it.
    std::vector<Case> cases = {
        {{"--product", huge}, 2, "--product is too long for the question's caption (40006 bytes"},
        {{"--caption", "C", "--product", huge}, 2, "--product is too long for the question ("},
        {{"--caption", "C", "--text", "T", "--product", huge}, 2, "--product is too long for the program's version information"},
        {{"--company", huge}, 2, "--company is too long for the program's version information"},
        {{"--version", "1.70000"}, 2, "--version takes X.Y.Z.W"},
        {{"--icon", dir / "empty.ico"}, 2, "empty.ico: the icon file is empty"},
        {{"--icon", dir / "text.ico"}, 2, "text.ico: not an icon file"},
        {{"--icon", dir / "odd.ico"}, 2, "odd.ico: an image of the icon file is neither a PNG image nor a bitmap"},
        {{"--stub", dir / "other.exe"}, 2, "the stub is not a setupzip launcher stub"},
        {{"--stub", dir / "in.zip"}, 2, "the stub is not a setupzip launcher stub"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-o", out};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        args.push_back(dir / "in.zip");
        Outcome r = Pack(args);
        SCOPED_TRACE(c.Expected);
        EXPECT_EQ(r.Status, c.Status);
        EXPECT_NE(r.Err.find(c.Expected), std::string::npos) << r.Err;
        // The message takes two lines in total, so one mistake must not set off a chain of further
        // complaints.
        EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 2) << r.Err;
        EXPECT_FALSE(FileExists(out));
    }

    // -o naming an input by its own name, a hard link or a symbolic link.
    std::string icon = ReadFile(dir / "app.ico"), stub = ReadFile(dir / "stub.exe");
    // The position of each argument matters: the loop reads the output from index 1 and the
    // option's name from index 2.
    std::vector<std::vector<std::string>> over = {
        {"-o", dir / "app.ico", "--icon", dir / "app.ico"},
        {"-o", dir / "stub-link.exe", "--stub", dir / "stub.exe"},
#ifndef _WIN32
        {"-o", dir / "icon-link.exe", "--icon", dir / "app.ico"},
#endif
    };
    // Taken by value because the source is appended to it.
    for (std::vector<std::string> args : over) {
        SCOPED_TRACE(args[1]);
        args.push_back(dir / "in.zip");
        Outcome r = Pack(args);
        EXPECT_EQ(r.Status, 2);
        EXPECT_NE(r.Err.find("the program would be written over the " + std::string(args[2] == "--icon" ? "--icon file" : "--stub program")),
                  std::string::npos) << r.Err;
    }
    // The status alone would not show a file truncated before the refusal, so the contents are
    // compared with the copies taken above. The symbolic link's target is app.ico, which covers
    // that case too.
    EXPECT_EQ(ReadFile(dir / "app.ico"), icon);
    EXPECT_EQ(ReadFile(dir / "stub.exe"), stub);
    EXPECT_EQ(ReadFile(dir / "stub-link.exe"), stub);
}

// Demo strings in a program's bytes, as ASCII or UTF-16.
std::vector<std::string> DemoStringsIn(const std::string& file)
{
    std::vector<std::string> found;
    // One of these words is the beginning of another, so a file with the longer one reports both.
    for (std::string demo : {"Corvane", "Glimmerwick", "Glimmer", "Registered"}) {
        std::string wide;
        // Puts a zero after each letter, which is how ASCII text looks in little-endian UTF-16,
        // the form used in string tables and version information.
        for (char ch : demo) wide += std::string{ch, '\0'};
        if (file.find(demo) != std::string::npos || file.find(wide) != std::string::npos) found.push_back(demo);
    }
    return found;
}

// Gathers the places where a program shows its names, so a test can compare them after a single
// call.
struct Names {
    std::u16string Caption, Text;
    pe::VersionInfo Version;
    std::string Manifest;
};

Names NamesOf(const Program& p)
{
    // The missing pieces are reported as failures but the function still returns, with the fields
    // concerned left empty. The checks for null before each use keep an absent resource from
    // ending the whole run.
    Names n;
    EXPECT_TRUE(pe::GetString(p.Resources, setup::QuestionCaptionStringId, n.Caption));
    EXPECT_TRUE(pe::GetString(p.Resources, setup::QuestionTextStringId, n.Text));
    const pe::Resource* version = pe::FindResource(p.Resources, pe::IdKey(pe::TypeVersion), pe::IdKey(1));
    const pe::Resource* manifest = pe::FindResource(p.Resources, pe::IdKey(pe::TypeManifest), pe::IdKey(1));
    EXPECT_TRUE(version && manifest);
    if (version) {
        EXPECT_EQ(pe::ReadVersionInfo(version->Data, n.Version), "");
    }
    if (manifest) n.Manifest = Text(manifest->Data);
    return n;
}

TEST(Pack, APublishersNamesAreInEveryStringAndTheDemosInNone)
{
    NEED_STUBS();
    ScratchDir dir;
    WriteFile(dir / "in.zip", BuildZip({Stored("Setup.exe", "MZ")}));
    for (const std::string& arch : StubArches()) {
        SCOPED_TRACE(arch);
        pe::Bytes stub;
        ASSERT_TRUE(setupzip::FindStub(arch, stub));
        // Checked before packing, so a demo word in the output can be told apart from one that was
        // already in the stub.
        EXPECT_EQ(DemoStringsIn(Text(stub)), std::vector<std::string>()) << "the stub itself";

        // The file's own name is expected again as OriginalFilename in the version information.
        std::string out = dir / "AcmePhotoSetup.exe";
        Outcome r = Pack({"-o", out, "--arch", arch, "--product", "Acme Photo Tool", "--company", "Acme", "--version",
                          "7.5.0.0", dir / "in.zip"});
        ASSERT_EQ(r.Status, 0) << r.Err;
        Program p = Load(out);
        ExpectSoundHeaders(p.Image);
        // The whole file is searched, not just the known fields, which also finds text left over
        // in unused parts of the image.
        EXPECT_EQ(DemoStringsIn(Text(p.Image.File)), std::vector<std::string>());
        Names n = NamesOf(p);
        EXPECT_EQ(n.Caption, u"Acme Photo Tool Setup");
        EXPECT_EQ(n.Text, u"Setup will now install Acme Photo Tool 7.5 to your computer.\r\rContinue Setup?");
        EXPECT_EQ(std::vector<uint16_t>(n.Version.FileVersion, n.Version.FileVersion + 4),
                  (std::vector<uint16_t>{7, 5, 0, 0}));
        // The complete list is compared, including its order, so an additional string from the
        // stub would fail here.
        EXPECT_EQ(n.Version.Strings, (pe::StringPairs{{"CompanyName", "Acme"},
                                                      {"FileDescription", "Acme Photo Tool Setup"},
                                                      {"FileVersion", "7.5.0.0"},
                                                      {"InternalName", "Setup"},
                                                      {"OriginalFilename", "AcmePhotoSetup.exe"},
                                                      {"ProductName", "Acme Photo Tool"},
                                                      {"ProductVersion", "7.5.0.0"}}));
        // The identity is company, product and Setup joined with dots, with the spaces inside the
        // product's name left out.
        EXPECT_NE(n.Manifest.find("name=\"Acme.AcmePhotoTool.Setup\" version=\"7.5.0.0\""), std::string::npos)
            << n.Manifest;
        EXPECT_NE(n.Manifest.find("<description>Acme Photo Tool Setup</description>"), std::string::npos);
        EXPECT_NE(n.Manifest.find("level=\"asInvoker\""), std::string::npos) << "the rest of the manifest stays";

        // No company: none named; markup in a name stays text in the manifest.
        r = Pack({"-o", out, "--arch", arch, "--product", "Tom & Jerry <Pro>", dir / "in.zip"});
        ASSERT_EQ(r.Status, 0) << r.Err;
        p = Load(out);
        EXPECT_EQ(DemoStringsIn(Text(p.Image.File)), std::vector<std::string>());
        // No --version was given this time, so the sentence has the product's name with no number
        // after it.
        n = NamesOf(p);
        // The key must be missing altogether; an empty value would not give the marker text.
        EXPECT_EQ(VersionString(n.Version, "CompanyName"), "(none)");
        EXPECT_EQ(n.Text, u"Setup will now install Tom & Jerry <Pro> to your computer.\r\rContinue Setup?");
        // The ampersand, the angle brackets and the spaces drop out of the identity, whereas the
        // description keeps them in escaped form, so the manifest remains well-formed XML.
        EXPECT_NE(n.Manifest.find("name=\"TomJerryPro.Setup\""), std::string::npos) << n.Manifest;
        EXPECT_NE(n.Manifest.find("<description>Tom &amp; Jerry &lt;Pro&gt; Setup</description>"), std::string::npos);
    }
}

TEST(Pack, AFolderWithoutSetupExeOrHoldingTheOutputIsRefused)
{
    NEED_STUBS();
    NEED_FOLDER_PACKING();
    ScratchDir dir;
    fs::create_directories(dir / "src");
    WriteFile(dir / "src/install.exe", "MZ");
    Outcome r = Pack({"-o", dir / "out.exe", dir / "src"});
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find("Setup.exe: not at the package's root"), std::string::npos) << r.Err;
    EXPECT_FALSE(FileExists(dir / "out.exe"));

    // Added before the second run, so the refusal can no longer come from the missing installer
    // and must be about where the output goes.
    WriteFile(dir / "src/Setup.exe", "MZ installer");
    r = Pack({"-o", dir / "src/Setup.exe", dir / "src"});
    // Status 2 is for a mistake in the command and 1, as above, for a source that cannot be
    // packed.
    EXPECT_EQ(r.Status, 2);
    EXPECT_NE(r.Err.find("into the folder being packed"), std::string::npos) << r.Err;
    // The output here has the installer's own name, so writing first and checking later would have
    // destroyed it.
    EXPECT_EQ(ReadFile(dir / "src/Setup.exe"), "MZ installer");
}

TEST(Pack, ALongNameGetsAWarningWithThePathBudget)
{
    NEED_STUBS();
    ScratchDir dir;
    // The length is 120 + 1 + 90 + 4 = 215 characters, which is above the 197 in the message; 197
    // leaves 62 of Windows' 259 for the folder the files are unpacked to.
    std::string longName = std::string(120, 'a') + "/" + std::string(90, 'b') + ".txt";
    WriteFile(dir / "in.zip", BuildZip({Stored("Setup.exe", "MZ"), Stored(longName, "x")}));
    Outcome r = Pack({"-o", dir / "out.exe", dir / "in.zip"});
    // A long name may still work from a short folder, so the program is written and the user just
    // warned.
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_NE(r.Err.find("warning: " + longName + ": 215 characters"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("names have 197 before Windows' limit of 259"), std::string::npos) << r.Err;
}

// The launcher's configuration: wait, the silent switches in order, and the
// CRC-32 of exactly the package the program carries.
TEST(Pack, TheConfigurationCarriesWaitTheSilentSwitchesAndThePackagesChecksum)
{
    NEED_STUBS();
    ScratchDir dir;
    WriteFile(dir / "in.zip", BuildZip({Stored("Setup.exe", "MZ")}));
    // In the flags, 1 stands for wait and 2 for a CRC being present, so the default is 3 and
    // --no-wait leaves 2. In the last case both options are given and the later one wins. The
    // switches are stored with a zero after each: 3 bytes for /S and 7 for /quiet make the 10.
    struct Case {
        std::vector<std::string> Args;
        uint8_t Flags;
        std::string Switches;
    } cases[] = {
        {{}, 3, ""},
        {{"--no-wait", "--silent-arg", "/S", "--silent-arg", "/quiet"}, 2, std::string("/S\0/quiet\0", 10)},
        {{"--no-wait", "--wait"}, 3, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.Args;
        for (const std::string& a : {std::string("-o"), dir / "out.exe", dir / "in.zip"}) args.push_back(a);
        Outcome r = Pack(args);
        ASSERT_EQ(r.Status, 0) << r.Err;
        Program p = Load(dir / "out.exe");
        const pe::Resource* config = pe::FindResource(p.Resources, pe::NameKey(u"SETUPCFG"), pe::IdKey(1));
        ASSERT_TRUE(config);
        pe::Bytes package = Package(p);
        // Standard CRC-32 starts from all ones and is inverted at the end; UpdateCrc32 does just
        // the part in between, so both are done here.
        uint32_t crc = ~unzip::UpdateCrc32(0xFFFFFFFFu, package.data(), package.size());
        // Five bytes of signature, the flags, the number of switches and a zero make 8 bytes, and
        // the CRC follows with its lowest byte first. The number is 0 or 2 because the cases have
        // either none or two.
        std::string want = std::string("SCFG\x01", 5) + char(c.Flags) + char(c.Switches.empty() ? 0 : 2) + '\0';
        for (int shift = 0; shift < 32; shift += 8) want += char(crc >> shift);
        EXPECT_EQ(Text(config->Data), want + c.Switches);
    }
}

#ifndef _WIN32
// A package over the threshold (forced here for a small one) goes after the
// image, ahead of where a signature goes: no resource holds it, the
// configuration says where it lies and how long it is, with its CRC-32; the
// file ends on an 8-byte boundary and its PE checksum counts the package.
// Such a program given as the stub leaves none of its package behind.
TEST(Pack, ALargePackageGoesAfterTheImageNamedByTheConfiguration)
{
    NEED_STUBS();
    NEED_FOLDER_PACKING();
    ScratchDir dir;
    MakeTree(dir, "src");
    for (const std::string& arch : StubArches()) {
        SCOPED_TRACE(arch);
        std::string out = dir / ("after-" + arch + ".exe");
        // Forces the placement, so a small folder can stand in for a package that would be too
        // large to test with.
        setenv("SETUPZIP_PACKAGE_PLACEMENT", "after-image", 1);
        Outcome r = Pack({"-o", out, "--arch", arch, "--silent-arg", "/S", dir / "src"});
        // Unset ahead of the assertion, so a failure here does not change where later tests find
        // their package.
        unsetenv("SETUPZIP_PACKAGE_PLACEMENT");
        ASSERT_EQ(r.Status, 0) << r.Err;
        EXPECT_NE(r.Out.find("after the image"), std::string::npos) << r.Out;
        Program p = Load(out);
        ExpectSoundHeaders(p.Image);
        EXPECT_TRUE(Package(p).empty()) << "no resource ZIP/1";
        const pe::Resource* config = pe::FindResource(p.Resources, pe::NameKey(u"SETUPCFG"), pe::IdKey(1));
        ASSERT_TRUE(config);
        const pe::Bytes& c = config->Data;
        // Asserted because the fixed positions below are read without further checks. Position and
        // length add 16 bytes to the 12 of the short form.
        ASSERT_GE(c.size(), 28u);
        EXPECT_EQ(c[5], 1 | 2 | 4) << "wait, a CRC, after the image";
        // Each 64-bit value is stored as two halves, the low one first. The high half is widened
        // before the shift, as shifting a 32-bit value by 32 is undefined.
        uint64_t at = pe::Get32(&c[12]) | uint64_t{pe::Get32(&c[16])} << 32;
        uint64_t length = pe::Get32(&c[20]) | uint64_t{pe::Get32(&c[24])} << 32;
        // The switches move behind the two added numbers, so they start at 28 here and not at 12.
        EXPECT_EQ(Text(pe::Bytes(c.begin() + 28, c.end())), std::string("/S\0", 3));
        uint64_t imageEnd = 0;
        for (const pe::Section& s : p.Image.Sections) imageEnd = std::max<uint64_t>(imageEnd, s.RawPointer + s.RawSize);
        // At least, and not exactly, the end of the sections: a symbol table and the rounding to 8
        // may lie between.
        EXPECT_GE(at, imageEnd);
        EXPECT_EQ(at % 8, 0u);
        const pe::Bytes& file = p.Image.File;
        // Asserted, since the iterators below would otherwise run past the end of the file.
        ASSERT_LE(at + length, file.size());
        // Rounds up to the next multiple of 8, where a certificate table has to begin: an end at
        // 1001 gives a file of 1008, and one at 1000 stays.
        EXPECT_EQ(file.size(), (at + length + 7) / 8 * 8);
        pe::Bytes package(file.begin() + static_cast<std::ptrdiff_t>(at),
                          file.begin() + static_cast<std::ptrdiff_t>(at + length));
        EXPECT_EQ(pe::Get32(&c[8]), ~unzip::UpdateCrc32(0xFFFFFFFFu, package.data(), package.size()));
        ExpectUnzipGivesTree(dir, package, "src");

        std::string two = BuildZip({Stored("Setup.exe", "MZ two")});
        WriteFile(dir / "two.zip", two);
        // The other placement is forced for the second run, so the program goes from a package
        // after the image to one in a resource.
        setenv("SETUPZIP_PACKAGE_PLACEMENT", "resource", 1);
        r = Pack({"-o", dir / "again.exe", "--stub", out, dir / "two.zip"});
        unsetenv("SETUPZIP_PACKAGE_PLACEMENT");
        ASSERT_EQ(r.Status, 0) << r.Err;
        Program again = Load(dir / "again.exe");
        ExpectSoundHeaders(again.Image);
        EXPECT_EQ(Text(Package(again)), two);
        // The new file may have the old image, the new archive and 4096 bytes of overhead. The
        // 5000 random bytes in the old package do not shrink and exceed that allowance by
        // themselves, so a leftover package would break the limit.
        EXPECT_LT(again.Image.File.size(), at + two.size() + 4096) << "the old package stayed behind";
    }
}
#endif

#ifndef _WIN32
// A source archive too large for a resource is refused by its size alone,
// once, before anything is read or written; after the image the engine
// reads 64-bit positions, so the same size is no reason to refuse (this one
// is then refused for what it holds: nothing).
TEST(Pack, AnArchiveTooLargeForItsPlaceIsRefusedBeforeItIsRead)
{
    NEED_STUBS();
    ScratchDir dir;
    std::string big = dir / "big.zip";
    WriteFile(big, "");
    // Half of 5 GiB is 2684354560 bytes, the 2684.4 MB of the message in decimal units. Resizing
    // an empty file lets the file system record the length without storing the zeros.
    fs::resize_file(big, (uint64_t{5} << 30) / 2);  // sparse: 2.5 GiB of nothing
    for (const char* placement : {"resource", "after-image"}) {
        SCOPED_TRACE(placement);
        setenv("SETUPZIP_PACKAGE_PLACEMENT", placement, 1);
        Outcome r = Pack({"-o", dir / "out.exe", big});
        unsetenv("SETUPZIP_PACKAGE_PLACEMENT");
        // Both placements fail, for different reasons, so the status alone proves little and the
        // messages are told apart below.
        EXPECT_NE(r.Status, 0);
        const std::string said = "holds less than 2 GiB";
        size_t at = r.Err.find(said);
        if (std::string(placement) == "resource") {
            EXPECT_NE(at, std::string::npos) << r.Err;
            // Searching again from one character further on finds a second copy of the sentence if
            // there is one.
            EXPECT_EQ(r.Err.find(said, at + 1), std::string::npos) << "said twice: " << r.Err;
            EXPECT_NE(r.Err.find("2684.4 MB"), std::string::npos) << r.Err;
        } else {
            // The size must not appear as a reason here, neither the limit nor the figure.
            EXPECT_EQ(at, std::string::npos) << r.Err;
            EXPECT_EQ(r.Err.find("2684.4 MB"), std::string::npos) << r.Err;
        }
        EXPECT_FALSE(FileExists(dir / "out.exe"));
    }
}
#endif

// There is no skip for missing stubs, so these mistakes have to be reported before a stub is
// looked for. The source x need not exist either, as the options are judged first.
TEST(Pack, UsageErrorsAreOneLine)
{
    struct Case {
        std::vector<std::string> Args;
        std::string Expected;
    };
    // An empty --silent-arg counts as a missing value. A switch with a line break is refused, as
    // is the byte FF, which cannot occur in UTF-8. The caption of 600 bytes is over the limit of
    // 511 named in its message.
    std::vector<Case> cases = {
        {{}, "no SOURCE given"},
        {{"--arch", "arm64", "x"}, "--arch takes i686 or x86_64"},
        {{"--caption"}, "--caption needs a value"},
        {{"--bogus", "x"}, "unknown option --bogus"},
        {{"--caption", std::string(600, 'c'), "x"}, "--caption is longer than 511 bytes"},
        {{"--text", "\xFF", "x"}, "texts must be UTF-8"},
        {{"--method", "zstd", "x"}, "--method takes lzma or deflate"},
        {{"--silent-arg"}, "--silent-arg needs a value"},
        {{"--silent-arg", "", "x"}, "--silent-arg needs a value"},
        {{"--silent-arg", "/S\n/D=x", "x"}, "--silent-arg takes one line"},
    };
    for (const Case& c : cases) {
        Outcome r = Pack(c.Args);
        // Wrong usage gives 2, which scripts can tell from the 1 of a refused package.
        EXPECT_EQ(r.Status, 2);
        EXPECT_NE(r.Err.find(c.Expected), std::string::npos) << r.Err;
    }
}

}  // namespace
