// The POSIX stand-ins of the launcher: the user's own temporary folder, the
// terminal answer, and starting the installer.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "launcher/setup.h"
#include "platform/launcher_platform.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using testing_support::ScratchDir;

namespace {

// Sets an environment variable for one scope.
class EnvVar {
public:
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
    const char* name_;
    bool had_;
    std::string old_;
};

bool Refused(const std::string& base)
{
    try {
        platform::PrivateTempFolder(base);
    } catch (const platform::RuntimeError& e) {
        return e.Code() == platform::ErrorAccessDenied || e.Code() == platform::ErrorPathNotFound;
    }
    return false;
}

std::string TempFolder()
{
    char folder[setup::TempPathBufferSize];
    setup::GetTempFolder(folder);
    return folder;
}

// The private folder's own name (it holds the user id), learnt from a fresh base.
std::string OwnFolderName()
{
    ScratchDir dir;
    return fs::path(platform::PrivateTempFolder(dir.Path())).parent_path().filename().string();
}

TEST(SetupPosixTemp, TmpdirIsUsedAsGivenWithTheSeparator)
{
    ScratchDir dir;
    std::string noSlash = dir.Path().substr(0, dir.Path().size() - 1);
    for (const std::string& given : {noSlash, dir.Path()}) {
        EnvVar tmpdir("TMPDIR", given.c_str());
        EXPECT_EQ(TempFolder(), dir.Path()) << given;
    }
}

TEST(SetupPosixTemp, PathLongerThanTheBufferIsAnError)
{
    EnvVar tmpdir("TMPDIR", ("/" + std::string(1100, 'x')).c_str());
    EXPECT_THROW(TempFolder(), platform::RuntimeError);
    char small[8];
    EXPECT_EQ(platform::GetTempPath(sizeof small, small), 1100u + 1 + 1 + 1);  // "/", "x"..., "/", zero
}

TEST(SetupPosixTemp, PrivateFolderIsMadeForTheUserAlone)
{
    ScratchDir dir;
    std::string base = dir.Path().substr(0, dir.Path().size() - 1);
    std::string expected = dir.Path() + OwnFolderName() + "/";
    EXPECT_EQ(platform::PrivateTempFolder(base), expected);
    EXPECT_EQ(fs::status(expected).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(platform::PrivateTempFolder(base), expected);  // an existing private folder is fine
}

TEST(SetupPosixTemp, UnsafeFoldersAreRefused)
{
    struct Case {
        const char* what;
        void (*make)(const fs::path& folder, const fs::path& base);
    };
    const Case cases[] = {
        {"world-readable", [](const fs::path& f, const fs::path&) {
             fs::create_directory(f);
             fs::permissions(f, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
         }},
        {"group-writable", [](const fs::path& f, const fs::path&) {
             fs::create_directory(f);
             fs::permissions(f, fs::perms::owner_all | fs::perms::group_all);
         }},
        {"symbolic link to a private folder", [](const fs::path& f, const fs::path& base) {
             fs::create_directory(base / "elsewhere");
             fs::permissions(base / "elsewhere", fs::perms::owner_all);
             fs::create_directory_symlink(base / "elsewhere", f);
         }},
        {"dangling symbolic link", [](const fs::path& f, const fs::path& base) {
             fs::create_directory_symlink(base / "missing", f);
         }},
        {"regular file", [](const fs::path& f, const fs::path&) { testing_support::WriteFile(f.string(), "x"); }},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        fs::path base = dir.Path();
        c.make(base / OwnFolderName(), base);
        EXPECT_TRUE(Refused(base.string())) << c.what;
    }
    EXPECT_TRUE(Refused("/no/such/base/folder")) << "missing base";
}

TEST(SetupPosixTemp, FolderOfAnotherUserIsRefused)
{
    if (std::system("test \"$(id -u)\" = 0") != 0) GTEST_SKIP() << "only root can give a folder to another user";
    ScratchDir dir;
    std::string folder = dir.Path() + OwnFolderName();
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    ASSERT_EQ(std::system(("chown 65534:65534 '" + folder + "'").c_str()), 0);
    EXPECT_TRUE(Refused(dir.Path()));
}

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

bool WaitForFile(const std::string& path)
{
    for (int i = 0; i < 200 && !testing_support::FileExists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return testing_support::FileExists(path);
}

TEST(SetupPosixStart, RelativeInstallerStartsInTheGivenFolder)
{
    ScratchDir dir;
    testing_support::WriteFile(dir / "Setup.exe", "#!/bin/sh\npwd > started.txt\n");
    platform::ShellExecute(0, nullptr, "Setup.exe", nullptr, dir.Path().c_str(), platform::SwShowNormal);
    ASSERT_TRUE(WaitForFile(dir / "started.txt"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(fs::path(testing_support::ReadFile(dir / "started.txt").substr(0, dir.Path().size() - 1)),
              fs::path(dir.Path()).parent_path());
}

TEST(SetupPosixStart, WhatCannotStartIsReportedOnStderr)
{
    ScratchDir dir;
    testing_support::WriteFile(dir / "Setup.exe", "plain data");
    for (const char* file : {"Setup.exe", "Missing.exe"}) {
        testing::internal::CaptureStderr();
        platform::ShellExecute(0, nullptr, file, nullptr, dir.Path().c_str(), platform::SwShowNormal);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("cannot start " + dir.Path() + file), std::string::npos) << err;
    }
}

}  // namespace

#endif
