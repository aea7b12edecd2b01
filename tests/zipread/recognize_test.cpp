/*
 * Pins down what zipread::IsArchiveFile accepts, by content and by the spelling of the path, and
 * what it leaves behind in process-wide state. Each test writes its own files into a scratch
 * folder and asks about them by path. The content cases cover a local header at the start and one
 * behind an MS-DOS program, whose place follows from that program's header.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/console.h"
#include "tests/support/test_support.h"
#include "zipread/zipread.h"

using namespace testing_support;

namespace {

const std::string kLocalSig("PK\x03\x04", 4);

// An MS-DOS executable header saying pages x 512 bytes, the last one holding lastPageBytes.
std::string Stub(uint16_t pages, uint16_t lastPageBytes, size_t length)
{
    // length must be at least 6, since the header fields fill bytes 0 to 5. Stub(3, 144, n) puts
    // the image end at 2 x 512 + 144 = 1168, whatever n is.
    std::string s(length, '\0');
    s[0] = 'M';
    s[1] = 'Z';
    s[2] = static_cast<char>(lastPageBytes & 0xFF);
    s[3] = static_cast<char>(lastPageBytes >> 8);
    s[4] = static_cast<char>(pages & 0xFF);
    s[5] = static_cast<char>(pages >> 8);
    return s;
}

}  // namespace

TEST(Recognition, FileContents)
{
    struct Case {
        const char* What;
        std::string Bytes;
        bool Archive;
    };
    std::string archive = BuildZip({Stored("a.txt", "abc")});
    // The sizes step over each limit by one byte: 9 against 10 bytes in all, then an archive 0, 1
    // or 2 bytes past the image end. A last-page count of 0 means a full page, so 3 x 512 = 1536
    // and an archive at 1168 is missed.
    const Case cases[] = {
        {"plain archive", archive, true},
        {"local signature, 9 bytes", kLocalSig + "12345", false},
        {"local signature, 10 bytes", kLocalSig + "123456", true},
        {"only an end record", archive.substr(archive.size() - 22), false},
        {"MZ and 1 byte", "MZ\x01", false},
        {"MZ, 9 bytes", Stub(3, 144, 9), false},
        {"archive at the image end (1168)", Stub(3, 144, 1168) + archive, true},
        {"archive one byte later", Stub(3, 144, 1169) + archive, true},
        {"archive two bytes later", Stub(3, 144, 1170) + archive, false},
        {"full last page: image end 1536", Stub(3, 0, 1536) + archive, true},
        {"full last page, archive at 1168", Stub(3, 0, 1168) + archive, false},
        {"only 3 bytes behind the image", Stub(3, 144, 1168) + "PK\x03", false},
        {"no pages", Stub(0, 0, 64) + archive, false},
        {"text", "hello, world", false},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        WriteFile(dir / "f.zip", c.Bytes);
        EXPECT_EQ(c.Archive, zipread::IsArchiveFile((dir / "f.zip").c_str())) << c.What;
    }
    WriteFile(dir / "f.zip", archive);
    std::string withSep = dir / "f.zip";
    withSep += platform::PathSep;
    EXPECT_TRUE(zipread::IsArchiveFile(withSep.c_str())) << "a trailing separator is dropped";
    EXPECT_FALSE(zipread::IsArchiveFile((dir / "missing.zip").c_str()));
}

TEST(Recognition, PathsWithoutADotAreRefusedUnseen)
{
    ScratchDir dir;
    // A '.' in a parent folder would satisfy the dot check, and the content is a good archive.
    if (dir.Path().find('.') != std::string::npos) GTEST_SKIP() << "the scratch path holds a '.'";
    WriteFile(dir / "archive", BuildZip({Stored("a.txt", "abc")}));
    // Starts from a value other than 0, so the final check shows that even this early refusal
    // resets the mode.
    platform::SetFileMode(2);
    EXPECT_FALSE(zipread::IsArchiveFile((dir / "archive").c_str()));
    EXPECT_EQ(0, platform::FileMode());
}

TEST(Recognition, FoldersAreRefusedAndTheCurrentFolderStays)
{
    ScratchDir dir;
    platform::MakeFolder((dir / "x.zip").c_str());
    // Told by a file only the scratch folder holds, found by its relative
    // name (mingw's filesystem::equivalent cannot open folders to compare).
    WriteFile(dir / "marker.txt", "here");
    for (std::string path : {dir / "x.zip", dir / "x.zip" + std::string(1, platform::PathSep)}) {
        // Entered anew for each spelling, so a folder change left by the first pass cannot affect
        // the second.
        EXPECT_EQ(0, zipread::ChangeToFolder(dir.Path().c_str()));
        EXPECT_FALSE(zipread::IsArchiveFile(path.c_str())) << path;
        EXPECT_TRUE(std::ifstream("marker.txt").good()) << path << ": now in " << platform::CurrentFolder();
    }
    EXPECT_NE(0, zipread::ChangeToFolder((dir / "missing").c_str()));
}
