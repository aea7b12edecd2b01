// Every way out of ExtractEntry, on hand-made archives.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/console.h"
#include "tests/support/test_support.h"
#include "unzip/engine_state.h"
#include "unzip/unzip.h"

using namespace packdefs;
using namespace testing_support;
using unzip::EngineState;
using unzip::ExtractEntry;

namespace {

// Drives ExtractEntry through its results and checks the side effects that go with each: output
// file, folders, attributes, progress notifications and the shared EngineState. Most tests build
// an archive in their own ScratchDir with Make and call the local Extract, which looks up the
// entry's offset in the recorded layout. EngineState is global and outlives a test, so a busy flag
// left set would turn away later calls. ProgressRecorder stands in for the progress window, and
// its Answer function decides by notification index whether to abort.
const std::string kContent = "Corvane's Glimmerwick payload\n";

struct Archive {
    std::string Path;
    // Offsets noted by BuildZip; LocalOffsets follows the order of the entries given to Make.
    ZipLayout Layout;
};

Archive Make(const ScratchDir& dir, const std::vector<ZipEntry>& entries, const std::string& name = "a.zip")
{
    Archive a;
    a.Path = dir / name;
    WriteFile(a.Path, BuildZip(entries, "", &a.Layout));
    return a;
}

// Needs an offset from the layout, so tests with a wrong offset or archive path call ExtractEntry
// directly. A window of 0 stands for no progress window.
int Extract(const Archive& a, const std::string& out, int entry = 0, uint16_t attributes = 0, uint16_t window = 0)
{
    return ExtractEntry(a.Path.c_str(), out.c_str(), attributes, a.Layout.LocalOffsets[entry], window, 7);
}

}  // namespace

TEST(ExtractEntry, BusyEngineTurnsCallsAwayUntilTheFlagIsStale)
{
    ScratchDir dir;
    Archive a = Make(dir, {Stored("f.txt", kContent)});
    struct Case {
        uint32_t idleMs;  // how long ago the last pump ran; 0: never
        int expected;
    };
    // The flag still holds after 20 seconds without activity and is stale after 31. A tick of 0 is
    // no time at all, so it counts as busy and not as very old.
    for (Case c : {Case{20000, ExtractBusy}, Case{31000, ExtractOk}, Case{0, ExtractBusy}}) {
        EngineState.EngineBusy = true;
        // Raised beforehand to show that a call clears it even when it is turned away.
        EngineState.AbortRequested = true;
        EngineState.LastActivityTick = c.idleMs ? platform::GetTickCount() - c.idleMs : 0;
        std::string out = dir / "f.txt";
        EXPECT_EQ(c.expected, Extract(a, out)) << c.idleMs;
        EXPECT_FALSE(EngineState.AbortRequested) << c.idleMs;
        EXPECT_EQ(c.expected == ExtractOk, FileExists(out)) << c.idleMs;
        // A refused call must leave the flag up, because it belongs to the extraction that is
        // running; a call that gets through lowers it at its end.
        EXPECT_EQ(c.expected == ExtractBusy, EngineState.EngineBusy) << c.idleMs;
        // The refused cases leave the flag set, which would turn away the tests that follow.
        EngineState.EngineBusy = false;
        // Without this, the file from the 31000 case would still be there when the last case
        // expects none.
        platform::DeleteFile(out.c_str());
    }
}

TEST(ExtractEntry, RefusesWhatItCannotReachOrDecode)
{
    ScratchDir dir;
    ZipEntry encrypted = Stored("e.txt", kContent);
    encrypted.Method = 8;
    encrypted.Flags = 1;
    ZipEntry encryptedUnsupported = encrypted;
    // Both encrypted and of an unsupported method: the expected ExtractUnsupported shows that the
    // method is judged before the encryption flag.
    encryptedUnsupported.Method = 9;
    std::vector<ZipEntry> entries = {Stored("ok.txt", kContent), encrypted, encryptedUnsupported};
    // These become entries 3 to 7, and the case table below picks them by that index, so a new
    // method belongs at the end.
    for (uint16_t method : {7, 9, 12, 40, 0xFFFF}) {
        ZipEntry e = Stored("m.txt", kContent);
        e.Method = method;
        entries.push_back(e);
    }
    Archive a = Make(dir, entries);
    const int32_t pastEnd = static_cast<int32_t>(ReadFile(a.Path).size()) + 10;
    struct Case {
        const char* what;
        std::string archive;
        int32_t offset;
        int expected;
    };
    // Offsets that miss a local header give ExtractBadArchive, even the one that points at a
    // genuine central header. An archive that cannot be read gives ExtractReadFailed.
    const Case cases[] = {
        {"missing archive", dir / "missing.zip", 0, ExtractReadFailed},
        {"archive is a folder", dir.Path(), 0, ExtractReadFailed},
        {"negative offset", a.Path, -1, ExtractBadArchive},
        {"offset past the end", a.Path, pastEnd, ExtractBadArchive},
        {"offset of the central header", a.Path, a.Layout.CentralOffset, ExtractBadArchive},
        {"offset inside the data", a.Path, a.Layout.LocalOffsets[0] + 1, ExtractBadArchive},
        {"encrypted deflate", a.Path, a.Layout.LocalOffsets[1], ExtractEncrypted},
        {"encrypted method 9", a.Path, a.Layout.LocalOffsets[2], ExtractUnsupported},
        {"method 7", a.Path, a.Layout.LocalOffsets[3], ExtractUnsupported},
        {"method 9", a.Path, a.Layout.LocalOffsets[4], ExtractUnsupported},
        {"method 12", a.Path, a.Layout.LocalOffsets[5], ExtractUnsupported},
        {"method 40", a.Path, a.Layout.LocalOffsets[6], ExtractUnsupported},
        {"method 65535", a.Path, a.Layout.LocalOffsets[7], ExtractUnsupported},
    };
    for (const Case& c : cases) {
        std::string out = dir / "new/sub/out.txt";
        EXPECT_EQ(c.expected, ExtractEntry(c.archive.c_str(), out.c_str(), 0, c.offset, 0, 0)) << c.what;
        EXPECT_FALSE(FolderExists(dir / "new")) << c.what << ": nothing may be made before the output";
        // Each early exit has to release the engine, or the next case would get ExtractBusy
        // instead of its own code.
        EXPECT_FALSE(EngineState.EngineBusy) << c.what;
        EXPECT_EQ(nullptr, EngineState.OutWindow) << c.what;
    }
}

TEST(ExtractEntry, MakesMissingFoldersAndLeavesTheCurrentFolder)
{
    ScratchDir dir;
    Archive a = Make(dir, {Stored("f.txt", kContent)});
    std::string before = platform::CurrentFolder();
    ASSERT_EQ(ExtractOk, Extract(a, dir / "x/y/z/f.txt"));
    EXPECT_EQ(kContent, ReadFile(dir / "x/y/z/f.txt"));
    // Workers on other threads share the current folder: the walk must not move it.
    EXPECT_EQ(before, platform::CurrentFolder());

    // An existing folder costs no walk; a sibling below it is made.
    ASSERT_EQ(ExtractOk, Extract(a, dir / "x/y/w/g.txt"));
    EXPECT_EQ(kContent, ReadFile(dir / "x/y/w/g.txt"));
}

TEST(ExtractEntry, FolderEntriesMakeFoldersAndNothingElse)
{
    ScratchDir dir;
    // The entry is an ordinary file with content. Only the output path or the attribute passed in
    // makes the calls below folder requests.
    Archive a = Make(dir, {Stored("f.txt", kContent)});
    ProgressRecorder progress;
    // A path with a trailing separator, and one marked by attribute 0x10.
    EXPECT_EQ(ExtractOk, Extract(a, dir / "d1/d2/", 0, 0, progress.Handle()));
    EXPECT_TRUE(FolderExists(dir / "d1/d2"));
    EXPECT_EQ(ExtractOk, Extract(a, dir / "e1/e2", 0, platform::AttrDirectory, progress.Handle()));
    EXPECT_TRUE(FolderExists(dir / "e1/e2"));
    // Folder requests return before the start notification, so the window hears nothing.
    EXPECT_TRUE(progress.Percents.empty());

    // Folders that cannot be made (a component is a file) still give ExtractOk.
    WriteFile(dir / "file", "x");
    // The caller cannot tell from the result that the folder is missing.
    EXPECT_EQ(ExtractOk, Extract(a, dir / "file/sub/"));
    EXPECT_FALSE(FolderExists(dir / "file/sub"));
}

TEST(ExtractEntry, OutputThatCannotBeCreatedIsAWriteFailure)
{
    ScratchDir dir;
    Archive a = Make(dir, {Stored("f.txt", kContent)});
    WriteFile(dir / "file", "x");
    // The parent is a regular file, so the folder cannot be made and creating the output fails.
    EXPECT_EQ(ExtractWriteFailed, Extract(a, dir / "file/f.txt"));
    // The last path component has at least 300 characters, more than the 255 that common file
    // systems allow.
    EXPECT_EQ(ExtractWriteFailed, Extract(a, dir.Path() + std::string(300, 'n')));
    EXPECT_FALSE(EngineState.EngineBusy);
}

TEST(ExtractEntry, CrcMismatchDeletesTheOutputWithoutFinalNotification)
{
    ScratchDir dir;
    ZipEntry bad = Stored("f.txt", kContent);
    bad.Crc ^= 0x80;
    Archive a = Make(dir, {bad});
    ProgressRecorder progress;
    // Read-only is requested here, yet the output must still be deleted: the attribute may not get
    // in the way of the cleanup.
    EXPECT_EQ(ExtractCrcMismatch, Extract(a, dir / "f.txt", 0, platform::AttrReadOnly, progress.Handle()));
    EXPECT_FALSE(FileExists(dir / "f.txt"));
    // A successful run sends a third notification, the one with index 2 that the next test
    // answers.
    EXPECT_EQ((std::vector<uint16_t>{0, 100}), progress.Percents);  // start and the copy's report only
}

TEST(ExtractEntry, WindowAnswersDecideAboutTheFinalAbort)
{
    ScratchDir dir;
    Archive a = Make(dir, {Stored("f.txt", kContent)});
    {
        ProgressRecorder stopAtEnd;
        // Index 0 is the start, 1 the report of the copy, which needs a single chunk for these 30
        // bytes, and 2 the final notification. Aborting there discards a file whose content is
        // already complete.
        stopAtEnd.Answer = [&](uint16_t p, size_t i) { return i == 2 ? uint16_t(0xFFFF) : p; };
        EXPECT_EQ(ExtractAborted, Extract(a, dir / "f.txt", 0, platform::AttrReadOnly, stopAtEnd.Handle()));
        EXPECT_FALSE(FileExists(dir / "f.txt"));
    }
    {
        // 0xFFFF to the start notification is no abort: LastPercent becomes -1, so even 0 % is notified next.
        ProgressRecorder stopAtStart;
        stopAtStart.Answer = [&](uint16_t p, size_t i) { return i == 0 ? uint16_t(0xFFFF) : p; };
        EXPECT_EQ(ExtractOk, Extract(a, dir / "f.txt", 0, 0, stopAtStart.Handle()));
        EXPECT_EQ(kContent, ReadFile(dir / "f.txt"));
    }
}

TEST(ExtractEntry, AbortDuringTheCopyDeletesTheOutput)
{
    ScratchDir dir;
    // Large enough for more than one chunk, so there is copying left to stop after the first
    // report.
    Archive a = Make(dir, {Stored("big.bin", RandomBytes(100000, 3))});
    ProgressRecorder progress;
    progress.Answer = [](uint16_t p, size_t i) { return i == 1 ? uint16_t(0xFFFF) : p; };
    EXPECT_EQ(ExtractAborted, Extract(a, dir / "big.bin", 0, 0, progress.Handle()));
    EXPECT_FALSE(FileExists(dir / "big.bin"));
    EXPECT_EQ(2u, progress.Percents.size());  // start, first chunk; the loop stops before the second
}

TEST(ExtractEntry, AttributesAreSetOnlyOnSuccess)
{
    ScratchDir dir;
    Archive a = Make(dir, {Stored("f.txt", kContent)});
    // The failure side is covered by the CRC and abort tests, which ask for read-only and expect
    // no file.
    ASSERT_EQ(ExtractOk, Extract(a, dir / "ro.txt", 0, platform::AttrReadOnly));
    EXPECT_TRUE(platform::GetFileAttributes((dir / "ro.txt").c_str()) & platform::AttrReadOnly);
    ASSERT_EQ(ExtractOk, Extract(a, dir / "rw.txt", 0, 0));
    EXPECT_FALSE(platform::GetFileAttributes((dir / "rw.txt").c_str()) & platform::AttrReadOnly);
}

TEST(ExtractEntry, ReplacesAnExistingFile)
{
    ScratchDir dir;
    Archive a = Make(dir, {Stored("f.txt", kContent)});
    // Much longer than the 30 new bytes, so an old tail left behind would show in the comparison.
    WriteFile(dir / "f.txt", std::string(5000, 'o'));
    ASSERT_EQ(ExtractOk, Extract(a, dir / "f.txt"));
    EXPECT_EQ(kContent, ReadFile(dir / "f.txt"));
}

TEST(ExtractEntry, SupportsMethodsZeroToSixEightAndFourteen)
{
    // Bit n stands for method n: 0x7F covers 0 to 6, 0x100 is 8 and 0x4000 is 14. Bits 7, 9 and 12
    // are clear, in line with the refusals tested above.
    EXPECT_EQ(0x417F, unzip::SupportedMethodsMask());
}
