// The POSIX stand-ins of the launcher: the user's own temporary folder, the
// terminal answer, and starting the installer.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/setup.h"
#include "platform/launcher_platform.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using testing_support::ScratchDir;

namespace {

// Sets an environment variable for one scope.
class EnvVar {
public:
    // A null value unsets the variable. The old value is copied because setenv may overwrite what
    // getenv returned; had_ keeps unset apart from set but empty.
    EnvVar(const char* name, const char* value) : name_(name)
    {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~EnvVar()
    {
        if (had_) setenv(name_, old_.c_str(), 1);
        else unsetenv(name_);
    }

private:
    // Not copied, so the name must outlive the object; the tests here pass string literals.
    const char* name_;
    bool had_;
    std::string old_;
};

std::string TempFolder()
{
    char folder[setup::TempPathBufferSize];
    setup::GetTempFolder(folder);
    return folder;
}

TEST(SetupPosixTemp, TmpdirIsMadeAbsoluteWithTheSeparator)
{
    ScratchDir dir;
    // Path() ends with a separator; with and without it the result must be the same.
    std::string noSlash = dir.Path().substr(0, dir.Path().size() - 1);
    for (const std::string& given : {noSlash, dir.Path()}) {
        EnvVar tmpdir("TMPDIR", given.c_str());
        EXPECT_EQ(TempFolder(), dir.Path()) << given;
    }
    // Relative to the current folder, so that it means the same folder to the
    // installer, which runs elsewhere.
    std::string here = fs::current_path().string();
    // Stays set to the end of the test; tmpdir in the loop below overrides it and puts "out" back
    // after each pass.
    EnvVar relative("TMPDIR", "out");
    EXPECT_EQ(TempFolder(), here + "/out/");
    // Unset and empty count alike. The cast gives the list a type that can be deduced, which a
    // bare nullptr beside "" would not.
    for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
        EnvVar tmpdir("TMPDIR", unset);
        EXPECT_EQ(TempFolder(), "/tmp/");
    }
}

TEST(SetupPosixTemp, PathLongerThanTheBufferIsAnError)
{
    EnvVar tmpdir("TMPDIR", ("/" + std::string(1100, 'x')).c_str());
    EXPECT_THROW(TempFolder(), platform::RuntimeError);
    char small[8];
    // A buffer that is too small yields the size needed, terminating zero included: 1 + 1100 + 1 +
    // 1 = 1103.
    EXPECT_EQ(platform::GetTempPath(sizeof small, small), 1100u + 1 + 1 + 1);  // "/", "x"..., "/", zero
}

TEST(SetupPosixTemp, EachRunGetsANewFolderOfItsOwn)
{
    ScratchDir dir;
    char first[256], second[256];
    ASSERT_EQ(platform::MakeUniqueFolder(dir.Path().c_str(), first, sizeof first), 0);
    ASSERT_EQ(platform::MakeUniqueFolder(dir.Path().c_str(), second, sizeof second), 0);
    EXPECT_NE(std::string(first), std::string(second));
    for (const std::string folder : {first, second}) {
        EXPECT_EQ(folder.substr(0, dir.Path().size()), dir.Path());
        EXPECT_EQ(folder.back(), '/');
        // Masking with all drops the set-id and sticky bits, leaving the rwx bits: the owner must
        // have all three, group and others none.
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
        EXPECT_TRUE(fs::is_empty(folder));
    }
}

TEST(SetupPosixTemp, FolderThatCannotBeMadeGivesTheError)
{
    ScratchDir dir;
    char folder[256];
    EXPECT_EQ(platform::MakeUniqueFolder((dir.Path() + "missing/").c_str(), folder, sizeof folder),
              platform::ErrorPathNotFound);
    // The parent exists this time, but 8 bytes cannot hold the new path.
    char small[8];
    EXPECT_EQ(platform::MakeUniqueFolder(dir.Path().c_str(), small, sizeof small), platform::ErrorFilenameTooLong);
}

// Case and surrounding blanks, a carriage return included, do not matter, but the whole word must
// match: "yeah" and "y es" are a no.
TEST(SetupPosixQuestion, OnlyYAndYesAnswerYes)
{
    const struct {
        const char* line;
        bool yes;
    } cases[] = {
        {"y", true}, {"Y", true}, {"yes", true}, {"YeS", true}, {"  yes \r", true},
        {"", false}, {"n", false}, {"no", false}, {"yeah", false}, {"y es", false}, {"ja", false},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::IsYesAnswer(c.line), c.yes) << '"' << c.line << '"';
}

TEST(SetupPosixStart, RelativeInstallerStartsInTheGivenFolder)
{
    ScratchDir dir;
    // The installer writes its folder into a FIFO: opening it for reading
    // waits for the started process however long it takes to come up.
    const std::string fifo = dir / "started.fifo";
    ASSERT_EQ(std::system(("mkfifo '" + fifo + "'").c_str()), 0);
    testing_support::WriteFile(dir / "Setup.exe", "#!/bin/sh\npwd > started.fifo\n");
    EXPECT_EQ(platform::ShellExecute(0, nullptr, "Setup.exe", nullptr, dir.Path().c_str(), platform::SwShowNormal),
              0);
    std::ifstream in(fifo);
    std::string started;
    std::getline(in, started);
    EXPECT_EQ(fs::path(started), fs::path(dir.Path()).parent_path());
}

TEST(SetupPosixStart, WhatCannotStartGivesTheError)
{
    ScratchDir dir;
    testing_support::WriteFile(dir / "Data.exe", "plain data");
    // Executable, but the exec fails: the error comes back from the started process.
    testing_support::WriteFile(dir / "Broken.exe", std::string("\x7f" "ELF", 4) + "broken");
    // With execute permission given, exec fails on the content and not on the file's mode.
    fs::permissions(dir / "Broken.exe", fs::perms::owner_all);
    const struct {
        const char* file;
        int error;
    } cases[] = {
        {"Data.exe", platform::ErrorBadExeFormat},
        {"Missing.exe", platform::ErrorFileNotFound},
        {"Broken.exe", platform::ErrorBadExeFormat},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::ShellExecute(0, nullptr, c.file, nullptr, dir.Path().c_str(), platform::SwShowNormal),
                  c.error)
            << c.file;
}

}  // namespace

#endif
