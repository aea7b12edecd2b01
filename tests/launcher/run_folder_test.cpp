// Deleting the run's folder: everything in it, nothing a link inside points to.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/launcher_platform.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

#ifdef _WIN32
#include "platform/win32/win.h"
#endif

namespace fs = std::filesystem;
using testing_support::FileExists;
using testing_support::FolderExists;
using testing_support::Native;
using testing_support::ScratchDir;
using testing_support::WriteFile;

namespace {

TEST(RunFolder, DeletesNestedTreeWithReadOnlyFilesAndEmptyFolders)
{
    ScratchDir dir;
    std::string run = dir / "Setup-1/";
    // A deep chain too, beyond the short path limit on Windows.
    std::string deep = run;
    for (int i = 0; i < 30; ++i) deep += Native("folder-" + std::to_string(i) + "/");
    fs::create_directories(deep);
    WriteFile(deep + "last.txt", "x");
    fs::create_directories(run + Native("empty/inner"));
    WriteFile(run + "Setup.exe", "MZ");
    WriteFile(run + "readonly.txt", "r");
    ASSERT_TRUE(platform::SetFileAttributes((run + "readonly.txt").c_str(), platform::AttrReadOnly));
    for (const std::string& given : {run, run.substr(0, run.size() - 1)}) {
        fs::create_directories(run + "again");
        EXPECT_EQ(platform::RemoveRunFolder(given.c_str()), platform::FolderRemoval::Removed) << given;
        EXPECT_FALSE(FolderExists(run)) << given;
    }
    EXPECT_TRUE(FolderExists(dir.Path()));
}

TEST(RunFolder, MissingFolderIsLeftAsNothingToDelete)
{
    ScratchDir dir;
    EXPECT_EQ(platform::RemoveRunFolder((dir / "absent").c_str()), platform::FolderRemoval::Left);
}

#ifndef _WIN32
TEST(RunFolder, LinksInsideAreDeletedNotFollowed)
{
    ScratchDir dir;
    std::string outside = dir / "outside/";
    fs::create_directories(outside + "sub");
    WriteFile(outside + "keep.txt", "keep");
    std::string run = dir / "run/";
    fs::create_directories(run);
    fs::create_directory_symlink(outside, run + "to-folder");
    fs::create_symlink(outside + "keep.txt", run + "to-file");
    EXPECT_EQ(platform::RemoveRunFolder(run.c_str()), platform::FolderRemoval::Removed);
    EXPECT_FALSE(FolderExists(run));
    EXPECT_TRUE(FileExists(outside + "keep.txt"));
    EXPECT_TRUE(FolderExists(outside + "sub"));
}
#else
TEST(RunFolder, FileInUseIsMarkedForTheNextStart)
{
    ScratchDir dir;
    std::string run = dir / "run/";
    fs::create_directories(run + "sub");
    WriteFile(run + "sub\\busy.dll", "busy");
    WriteFile(run + "free.txt", "free");
    // Open without delete sharing, as a running program's image is.
    HANDLE busy = ::CreateFileA((run + "sub\\busy.dll").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(busy, INVALID_HANDLE_VALUE);
    platform::FolderRemoval result = platform::RemoveRunFolder(run.c_str());
    ::CloseHandle(busy);
    // Marked needs administrator rights; without them it is said to be left.
    EXPECT_NE(result, platform::FolderRemoval::Removed);
    EXPECT_FALSE(FileExists(run + "free.txt"));
    EXPECT_TRUE(FileExists(run + "sub\\busy.dll"));
}
#endif

}  // namespace
