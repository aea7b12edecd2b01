// setupzip pack of folders larger than what it holds: large files in pieces,
// ZIP64 records, the memory it keeps to, the free space it checks first and
// its progress bar. Info-ZIP unzip and Python's zipfile judge the archives.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/console.h"
#include "platform/fault_injection.h"
#include "tests/support/test_support.h"
#include "tools/setupzip/pack.h"
#include "tools/setupzip/setupzip.h"

using namespace testing_support;

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int Status;
    std::string Out;
    std::string Err;
};

[[maybe_unused]] bool HaveStub(std::string& arch)
{
    pe::Bytes stub;
    for (const char* a : {"x86_64", "i686"})
        if (setupzip::FindStub(a, stub)) return arch = a, true;
    return false;
}

[[maybe_unused]] Outcome Pack(std::vector<std::string> args, bool showProgress)
{
    std::string arch;
    if (HaveStub(arch)) args.insert(args.begin(), {"--arch", arch});
    args.insert(args.begin(), {"setupzip", "pack"});
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    int status = setupzip::Run(static_cast<int>(argv.size()), argv.data(), out, err, showProgress);
    return {status, out.str(), err.str()};
}

// What is left in a folder, by name.
[[maybe_unused]] std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().u8string());
    std::sort(names.begin(), names.end());
    return names;
}

#ifndef _WIN32
// A file of size bytes written a megabyte at a time, so that making it
// costs the test process no memory to speak of.
void WriteLarge(const std::string& path, uint64_t size, bool text, uint32_t seed)
{
    std::ofstream out(path, std::ios::binary);
    for (uint64_t at = 0; at < size; at += 1u << 20) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(1u << 20, size - at));
        std::string piece = text ? TextBytes(n, seed) : RandomBytes(n, seed);
        out.write(piece.data(), static_cast<std::streamsize>(n));
        seed = seed * 31 + 7;
    }
}

bool HaveUnzip() { return std::system("unzip -v >/dev/null 2>&1") == 0; }
bool HavePython() { return std::system("python3 -c 'import zipfile' >/dev/null 2>&1") == 0; }

// Text over the size read whole (its pieces one deflate stream), random bytes
// of that size that shrink in no piece and are written again stored (the last
// entry, so the archive is cut back after them), and small files around them:
// each comes back byte for byte through unzip, with each method.
TEST(PackStream, LargeFilesInPiecesComeBackByteForByte)
{
    std::string arch;
    if (!HaveStub(arch)) GTEST_SKIP() << "this setupzip was built without stubs";
    if (!setupzip::HaveFolderPacking()) GTEST_SKIP() << "this setupzip packs no folders";
    if (!HaveUnzip()) GTEST_SKIP() << "needs Info-ZIP unzip";
    ScratchDir dir;
    fs::create_directories(dir / "src/data");
    WriteFile(dir / "src/Setup.exe", "MZ" + RandomBytes(3000, 1));
    WriteLarge(dir / "src/data/large.txt", (9u << 20) + 12345, true, 2);
    WriteFile(dir / "src/data/small.txt", TextBytes(5000, 3));
    WriteLarge(dir / "src/zz.bin", (8u << 20) + 4321, false, 4);
    struct Case {
        const char* Method;
        const char* LargeAs;  // as unzip -v names the large text's method
        bool Bar;             // with the progress bar, checked by Info-ZIP unzip
    };
    for (Case c : {Case{"deflate", "Defl:", true}, Case{"lzma", "LZMA", false}}) {
        SCOPED_TRACE(c.Method);
        if (std::string(c.Method) == "lzma" && !setupzip::HaveLzmaPacking()) continue;
        fs::create_directories(dir / "out");
        std::string program = dir / "out/Setup.exe";
        Outcome o = Pack({"--method", c.Method, "-o", program, dir / "src"}, c.Bar);
        ASSERT_EQ(o.Status, 0) << o.Err;
        EXPECT_EQ(Names(dir / "out"), std::vector<std::string>{"Setup.exe"});  // no scratch package left beside it
        // The bar only when asked, drawn over itself and gone before the last line.
        EXPECT_EQ(o.Err.find("\r[") != std::string::npos, c.Bar) << o.Err;
        if (c.Bar) {
            EXPECT_NE(o.Err.find("/5"), std::string::npos) << o.Err;  // files done of all
        }

        std::string listing = dir / "listing.txt";
        // unzip warns of the program before the archive (status 1).
        ASSERT_EQ(std::system(("unzip -v '" + program + "' >'" + listing + "' 2>/dev/null; [ $? -le 1 ]").c_str()), 0);
        std::string lines = ReadFile(listing);
        auto methodOf = [&](const std::string& name) {
            size_t at = lines.find("  " + name + "\n");
            size_t start = lines.rfind('\n', at) + 1;
            std::istringstream line(lines.substr(start, at - start));
            std::string size, method;
            line >> size >> method;
            return method;
        };
        EXPECT_EQ(methodOf("data/large.txt").rfind(c.LargeAs, 0), 0u) << lines;
        EXPECT_EQ(methodOf("zz.bin"), "Stored") << lines;

        std::string unzipped = dir / "unzipped";
        if (c.Bar) {  // deflate: Info-ZIP's view
            ASSERT_EQ(std::system(("unzip -qq -o '" + program + "' -d '" + unzipped + "' 2>/dev/null; [ $? -le 1 ]").c_str()), 0);
        } else {  // LZMA, which Info-ZIP unzip does not decode: the engine's
            std::vector<const char*> argv = {"setupzip", "extract", "-q", "-d", unzipped.c_str(), program.c_str()};
            std::ostringstream out, err;
            ASSERT_EQ(setupzip::Run(static_cast<int>(argv.size()), argv.data(), out, err, false), 0) << err.str();
        }
        std::vector<std::string> files = ListTree(dir / "src");
        EXPECT_EQ(ListTree(unzipped), files);
        for (const std::string& f : files)
            EXPECT_TRUE(ReadFile(unzipped + "/" + f) == ReadFile(dir / ("src/" + f))) << f;
        fs::remove_all(dir / "out");
        fs::remove_all(unzipped);
    }
}

// More entries than the end record counts: the ZIP64 end record and locator,
// which unzip and Python read, with every entry there and sound.
TEST(PackStream, MoreThan65535EntriesGetTheZip64EndRecords)
{
    if (!setupzip::HaveFolderPacking()) GTEST_SKIP() << "this setupzip packs no folders";
    if (!HaveUnzip() || !HavePython()) GTEST_SKIP() << "needs Info-ZIP unzip and Python";
    ScratchDir dir;
    const int folders = 70, perFolder = 1000;
    for (int f = 0; f < folders; ++f) {
        std::string folder = dir / ("src/f" + std::to_string(f));
        fs::create_directories(folder);
        for (int i = 0; i < perFolder; ++i)
            WriteFile(folder + "/" + std::to_string(i) + ".txt", std::to_string(f * perFolder + i) + "\n");
    }
    std::string zip = dir / "many.zip";
    setupzip::PackReport report;
    ASSERT_TRUE(setupzip::ZipFolder(dir / "src", setupzip::PackMethod::Deflate, zip, report))
        << (report.Refusals.empty() ? "" : report.Refusals[0]);
    EXPECT_EQ(std::system(("unzip -tqq '" + zip + "' >/dev/null").c_str()), 0);
    std::string script =
        "import struct, sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "names = z.namelist()\n"
        "assert len(names) == 70070, len(names)\n"
        "assert z.testzip() is None\n"
        "assert z.read('f69/999.txt') == b'69999\\n'\n"
        "raw = open(sys.argv[1], 'rb').read()\n"
        "assert struct.unpack_from('<I', raw, len(raw) - 22)[0] == 0x06054B50\n"
        "assert struct.unpack_from('<HH', raw, len(raw) - 14) == (0xFFFF, 0xFFFF)\n"
        "assert struct.unpack_from('<I', raw, len(raw) - 42)[0] == 0x07064B50\n";
    std::string scriptFile = dir / "check.py";
    WriteFile(scriptFile, script);
    EXPECT_EQ(std::system(("python3 '" + scriptFile + "' '" + zip + "'").c_str()), 0);
}

// An entry past 4 GiB (a sparse file of zeros, deflated in pieces): ZIP64
// sizes in its local and central headers, read by Python and unzip. About a
// minute: run on its own (the pe_zip64_entry test).
TEST(PackStream, DISABLED_AnEntryPast4GiBGetsZip64Sizes)
{
    if (!setupzip::HaveFolderPacking()) GTEST_SKIP() << "this setupzip packs no folders";
    if (!HavePython()) GTEST_SKIP() << "needs Python";
    ScratchDir dir;
    fs::create_directories(dir / "src");
    const uint64_t large = (4ull << 30) + (1u << 20) + 17;
    {
        std::ofstream sparse(dir / "src/large.bin", std::ios::binary);
    }
    fs::resize_file(dir / "src/large.bin", large);
    WriteFile(dir / "src/small.txt", TextBytes(3000, 1));
    std::string zip = dir / "large.zip";
    setupzip::PackReport report;
    ASSERT_TRUE(setupzip::ZipFolder(dir / "src", setupzip::PackMethod::Deflate, zip, report))
        << (report.Refusals.empty() ? "" : report.Refusals[0]);
    std::string script =
        "import struct, sys, zipfile, zlib\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "big, small = z.infolist()\n"
        "assert big.file_size == int(sys.argv[2]), big.file_size\n"
        "assert big.compress_type == zipfile.ZIP_DEFLATED\n"
        "crc, left = 0, big.file_size\n"
        "with z.open(big) as f:\n"
        "    while True:\n"
        "        piece = f.read(1 << 24)\n"
        "        if not piece: break\n"
        "        assert piece.count(0) == len(piece)\n"
        "        left -= len(piece)\n"
        "assert left == 0\n"
        "raw = open(sys.argv[1], 'rb')\n"
        "raw.seek(0)\n"
        "local = raw.read(30 + len('large.bin') + 20)\n"
        "assert struct.unpack_from('<II', local, 18) == (0xFFFFFFFF, 0xFFFFFFFF)\n"
        "assert struct.unpack_from('<HHQ', local, 39) == (1, 16, big.file_size)\n"
        "assert z.read('small.txt') == open(sys.argv[3], 'rb').read()\n";
    std::string scriptFile = dir / "check.py";
    WriteFile(scriptFile, script);
    EXPECT_EQ(std::system(("python3 '" + scriptFile + "' '" + zip + "' " + std::to_string(large) + " '" +
                           (dir / "src/small.txt") + "'").c_str()),
              0);
    if (HaveUnzip()) {
        EXPECT_EQ(std::system(("unzip -tqq '" + zip + "' >/dev/null").c_str()), 0);
    }
}

// The writer's peak memory, measured in a child process of its own, for a
// folder twice the budget: large files in pieces, files read whole, and
// one that is written again stored.
TEST(PackStream, MemoryStaysBoundedWhateverTheFoldersSize)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory and quarantine are no measure of the writer's";
#endif
    if (!setupzip::HaveFolderPacking()) GTEST_SKIP() << "this setupzip packs no folders";
    const unsigned Workers = 4;
    ScratchDir dir;
    fs::create_directories(dir / "src/small");
    WriteLarge(dir / "src/large.txt", 48u << 20, true, 5);
    WriteLarge(dir / "src/random.bin", 24u << 20, false, 6);
    for (int i = 0; i < 8; ++i) WriteLarge(dir / ("src/small/" + std::to_string(i) + ".txt"), 6u << 20, true, 7 + i);
    std::string zip = dir / "package.zip";
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setupzip::PackReport report;
        long peak = -1;
        // The child starts with what the test process holds (earlier tests'
        // freed heap among it): the growth past that is the writer's.
        struct rusage usage;
        getrusage(RUSAGE_SELF, &usage);
        long start = usage.ru_maxrss;
        setupzip::ZipFolderHooks hooks;
        hooks.Workers = Workers;
        if (setupzip::ZipFolder(dir / "src", setupzip::PackMethod::Deflate, zip, report, hooks)) {
            getrusage(RUSAGE_SELF, &usage);
            peak = usage.ru_maxrss - start;  // KiB
        }
        ssize_t n = write(pipeEnds[1], &peak, sizeof peak);
        _exit(n == sizeof peak ? 0 : 1);
    }
    close(pipeEnds[1]);
    long peak = -1;
    ASSERT_EQ(read(pipeEnds[0], &peak, sizeof peak), static_cast<ssize_t>(sizeof peak));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_GE(peak, 0) << "the folder was not packed";
    // The budget of the jobs in flight, each worker's compressors and room
    // for the program itself; holding the folder's files and their
    // compressed bytes would be more than twice this.
    EXPECT_LT(peak, (64 + Workers * 6 + 16) << 10) << "peak resident KiB";
    if (HaveUnzip()) {
        EXPECT_EQ(std::system(("unzip -tqq '" + zip + "' >/dev/null").c_str()), 0);
    }
}
#endif

#ifdef SETUP_FAULT_INJECTION
// Ctrl-C while the package is being written (after its first bytes) stops
// pack with the interrupt's status, and neither the program nor the scratch
// package beside it is left.
TEST(PackStream, AnInterruptLeavesNothingBehind)
{
    std::string arch;
    if (!HaveStub(arch)) GTEST_SKIP() << "this setupzip was built without stubs";
    if (!setupzip::HaveFolderPacking()) GTEST_SKIP() << "this setupzip packs no folders";
    ScratchDir dir;
    fs::create_directories(dir / "src");
    WriteFile(dir / "src/Setup.exe", "MZ" + RandomBytes(3000, 1));
    for (int i = 0; i < 20; ++i) WriteFile(dir / ("src/" + std::to_string(i) + ".txt"), TextBytes(20000, i));
    fs::create_directories(dir / "out");
    platform::fault::SetInterruptAfter(1000);
    Outcome o = Pack({"-o", dir / "out/Setup.exe", dir / "src"}, false);
    platform::fault::Reset();
    platform::ClearInterrupt();
    EXPECT_EQ(o.Status, setupzip::ExitInterrupted) << o.Err;
    EXPECT_NE(o.Err.find("interrupted"), std::string::npos) << o.Err;
    EXPECT_NE(o.Err.find("nothing written"), std::string::npos) << o.Err;
    EXPECT_TRUE(Names(dir / "out").empty());
}

// A disk without room for the program is found before anything is written,
// for a folder and for a ZIP archive, and said with the figures.
TEST(PackStream, TooLittleFreeSpaceIsSaidBeforeWriting)
{
    std::string arch;
    if (!HaveStub(arch)) GTEST_SKIP() << "this setupzip was built without stubs";
    if (!setupzip::HaveFolderPacking()) GTEST_SKIP() << "this setupzip packs no folders";
    ScratchDir dir;
    fs::create_directories(dir / "src");
    WriteFile(dir / "src/Setup.exe", "MZ" + RandomBytes(3000, 1));
    WriteFile(dir / "src/readme.txt", TextBytes(200000, 2));
    Outcome first = Pack({"-o", dir / "package.exe", dir / "src"}, false);
    ASSERT_EQ(first.Status, 0) << first.Err;
    fs::rename(dir / "package.exe", dir / "package.zip");  // unzip and the engine take a program as an archive
    fs::create_directories(dir / "out");
    for (const char* source : {"src", "package.zip"}) {
        SCOPED_TRACE(source);
        platform::fault::SetWriteQuota(50000);
        Outcome o = Pack({"-o", dir / "out/Setup.exe", dir / source}, false);
        platform::fault::Reset();
        EXPECT_EQ(o.Status, 1);
        EXPECT_NE(o.Err.find("0.1 MB free, but the program may need up to"), std::string::npos) << o.Err;
        EXPECT_NE(o.Err.find("nothing written"), std::string::npos) << o.Err;
        EXPECT_TRUE(Names(dir / "out").empty());
    }
}
#endif

}  // namespace
