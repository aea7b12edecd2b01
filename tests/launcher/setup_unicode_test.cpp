// Paths outside the ANSI code page, as a user profile named "Łukasz" or "王芳"
// gives them: the platform layer takes UTF-8 and must reach the same files
// on every system (on Windows through the W calls).
#include <gtest/gtest.h>

#include <string>

#include "launcher/unzipall.h"
#include "platform/launcher_platform.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::ScratchDir;

const char* const kNames[] = {"Łukasz 王芳", "emoji \xF0\x9F\x98\x80 outside the first plane", "plain"};

bool IsFolder(const std::string& path)
{
    uint32_t attr = platform::GetFileAttributes(path.c_str());
    return attr != platform::InvalidFileAttributes && (attr & platform::AttrDirectory) != 0;
}

std::string ReadThrough(const std::string& path)
{
    platform::FileRec f;
    platform::AssignFile(f, path.c_str());
    platform::OpenForReading(f);
    if (platform::IoResult() != 0) return "(cannot open)";
    char buf[64];
    int32_t n = platform::ReadBlock(f, buf, sizeof buf);
    platform::CloseFile(f);
    platform::IoResult();
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

TEST(SetupUnicodePaths, FoldersAndFilesRoundTrip)
{
    ScratchDir dir;
    for (const char* name : kNames) {
        std::string parent = dir.Path() + name;
        ASSERT_EQ(platform::MakeFolder(parent.c_str()), 0) << name;
        EXPECT_TRUE(IsFolder(parent)) << name;
        parent += platform::PathSep;

        char run[1024];
        ASSERT_EQ(platform::MakeUniqueFolder(parent.c_str(), run, sizeof run), 0) << name;
        EXPECT_EQ(std::string(run).substr(0, parent.size()), parent);
        EXPECT_TRUE(IsFolder(run)) << run;

        std::string file = std::string(run) + name + ".dat";
        platform::FileRec f;
        platform::AssignFile(f, file.c_str());
        platform::CreateForWriting(f);
        ASSERT_EQ(platform::IoResult(), 0) << file;
        platform::WriteBlock(f, "data", 4);
        platform::CloseFile(f);
        ASSERT_EQ(platform::IoResult(), 0);
        EXPECT_EQ(ReadThrough(file), "data") << file;
        EXPECT_EQ(platform::SetCurrentFolder(run), 0) << run;
        EXPECT_TRUE(platform::DeleteFile(file.c_str())) << file;
        EXPECT_EQ(platform::GetFileAttributes(file.c_str()), platform::InvalidFileAttributes);
    }
    platform::SetCurrentFolder(dir.Path().c_str());
}

// The whole driver below such a folder, with names of the same kind inside
// the archive (UTF-8, as the archive's flag says).
TEST(SetupUnicodePaths, PackageUnpacksBelowSuchAFolder)
{
    ScratchDir dir;
    std::string archive = dir / "in.zip";
    testing_support::ZipEntry named = testing_support::Stored("王芳/Łukasz.txt", "inside");
    named.Flags = 0x0800;
    testing_support::WriteFile(archive, testing_support::BuildZip({testing_support::Stored("Setup.exe", "MZ"), named}));
    std::string dest = dir.Path() + kNames[0] + platform::PathSep;
    unzipall::ExtractReport report;
    unzipall::ExtractAllReported(archive.c_str(), dest.c_str(), report);
    EXPECT_EQ(report.Entries, 2u);
    EXPECT_EQ(report.Failed, 0u) << report.FirstFailedName;
    EXPECT_EQ(ReadThrough(dest + "Setup.exe"), "MZ");
    EXPECT_EQ(ReadThrough(dest + testing_support::Native("王芳/Łukasz.txt")), "inside");
}

}  // namespace
