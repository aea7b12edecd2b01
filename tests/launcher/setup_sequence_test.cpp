// The launcher's fixed texts, its temporary folder and its last-chance handler.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>

#include "launcher/setup.h"
#include "platform/launcher_platform.h"
#include "tests/support/test_support.h"
#include "test_paths.h"

namespace {

TEST(SetupQuestion, CaptionAndTextAreTheExactBytes)
{
    EXPECT_STREQ(setup::QuestionCaption, "Corvane's Glimmerwick Setup");
    // Lines are separated by carriage returns alone, two of them making a blank line; the find
    // below checks that no line feed slips in.
    const std::string cr(1, '\x0d');
    const std::string expected = "Setup will now install Corvane's Glimmerwick 3.0 (Registered) to your computer. " +
                                 cr + cr +
                                 "Note: If you are running a previous version of Glimmerwick please close it "
                                 "before continuing." +
                                 cr + cr + "Continue Setup?";
    EXPECT_EQ(std::string(setup::QuestionText), expected);
    EXPECT_EQ(std::string(setup::QuestionText).find('\n'), std::string::npos);
    EXPECT_STREQ(setup::ScratchArchiveName, "Setup.dat");
    EXPECT_STREQ(setup::InstallerName, "Setup.exe");
}

TEST(SetupLastChance, NamesTheError)
{
    // make_exception_ptr supplies the exception without a throw and catch in the test.
    EXPECT_EQ(setup::LastChanceText(std::make_exception_ptr(platform::RuntimeError(
                  platform::ErrorAccessDenied, platform::ErrorText(platform::ErrorAccessDenied)))),
              "File access denied (error 5).");
    EXPECT_EQ(setup::LastChanceText(std::make_exception_ptr(platform::RuntimeError(
                  platform::ErrorDiskFull, platform::ErrorText(platform::ErrorDiskFull)))),
              "Disk full (error 112).");
    EXPECT_EQ(setup::LastChanceText(std::make_exception_ptr(std::bad_alloc())), "Out of memory.");
    // An int is no std::exception and carries no text, so it takes the fallback for unknown types.
    EXPECT_EQ(setup::LastChanceText(std::make_exception_ptr(42)), "Unknown error.");
}

// The text that the launcher built without exceptions shows at once.
TEST(SetupLastChance, RuntimeErrorTextFitsItsBuffer)
{
    char text[platform::LastChanceTextSize];
    // ErrorText has no specific wording for 1234 and gives the general "I/O error"; the number
    // keeps the message useful.
    platform::RuntimeErrorText(1234, platform::ErrorText(1234), text, sizeof text);
    EXPECT_STREQ(text, "I/O error (error 1234).");
    platform::RuntimeErrorText(-7, "x", text, sizeof text);
    EXPECT_STREQ(text, "x (error -7).");
    // An empty description still leaves the blank before the bracket.
    platform::RuntimeErrorText(0, "", text, sizeof text);
    EXPECT_STREQ(text, " (error 0).");
    char small[8];
    // The fill keeps a missing terminating zero from passing unnoticed. Of "Disk full (error
    // 112)." just 7 characters and the zero fit into 8 bytes.
    std::memset(small, '#', sizeof small);
    platform::RuntimeErrorText(112, "Disk full", small, sizeof small);
    EXPECT_STREQ(small, "Disk fu");
    // At twice the buffer size the cut falls within the description, so the error number is lost
    // too.
    std::string longWhat(2 * platform::LastChanceTextSize, 'w');
    platform::RuntimeErrorText(5, longWhat.c_str(), text, sizeof text);
    EXPECT_EQ(std::string(text), longWhat.substr(0, sizeof text - 1));
}

// Room for "Setup.dat" within the path limit (259 on Windows): a TEMP of
// some 240 characters is too long before anything is written.
TEST(SetupTempFolder, RunFolderMustLeaveRoomForTheScratchArchive)
{
    const size_t limit = packdefs::MaxPathChars - std::strlen(setup::ScratchArchiveName);
    EXPECT_TRUE(setup::RunFolderFits(std::string(limit, 'x').c_str()));
    EXPECT_FALSE(setup::RunFolderFits(std::string(limit + 1, 'x').c_str()));
}

TEST(SetupTempFolder, EndsWithTheSeparator)
{
    char buffer[setup::TempPathBufferSize];
    setup::GetTempFolder(buffer);
    std::string folder = buffer;
    // Calling back() on an empty string is undefined, so the test must stop here if nothing came
    // back.
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), platform::PathSep);
}

// The test program carries no package: the resource is missing, which the
// launcher writes as an empty scratch archive.
TEST(SetupResource, MissingPackageLoadsAsNothing)
{
    platform::ModuleHandle module = platform::GetModuleHandle(nullptr);
    platform::ResourceHandle resource = platform::FindResource(module, 1, "ZIP");
    // Zero is the handle of a resource that was not found. Passing it on must give a null pointer
    // and a size of 0, so that a caller can carry on with no bytes to write.
    EXPECT_EQ(resource, 0u);
    EXPECT_EQ(platform::LoadResource(module, resource), nullptr);
    EXPECT_EQ(platform::SizeofResource(module, resource), 0u);
}

TEST(SetupModule, OwnFileNameGivesOwnModule)
{
    char ownPath[4096];
    uint32_t length = platform::GetModuleFileName(ownPath, sizeof ownPath);
    std::string own = ownPath;
    ASSERT_FALSE(own.empty());
    // The returned length leaves out the terminating zero.
    EXPECT_EQ(length, own.size());
    // A path that does not fit gives nothing rather than a cut one.
    char small[4] = "xyz";
    // small starts as "xyz", so the empty string expected below shows that the function stored a
    // zero itself.
    EXPECT_EQ(platform::GetModuleFileName(small, sizeof small), 0u);
    EXPECT_STREQ(small, "");
    // Keeps what follows the last separator or, on Windows, a drive colon. Were there none, npos +
    // 1 would wrap to 0 and the whole path would stay.
    std::string name = own.substr(own.find_last_of(platform::PathSep == '\\' ? "\\:" : "/") + 1);
    EXPECT_NE(platform::GetModuleHandle(name.c_str()), 0u);
    EXPECT_EQ(platform::GetModuleHandle("no-such-module-here.dll"), 0u);
}

}  // namespace

namespace {

// The folder name is fixed so that the expected texts can be written out in full.
std::string UnpackText(const unzipall::ExtractReport& report)
{
    char text[setup::FailureTextSize];
    setup::DescribeUnpackFailure(report, "T/Setup-1/", text, sizeof text);
    return text;
}

// Entries is set so that the report differs from an empty one, which gets a text of its own.
// Complete keeps its default. first must fit into FirstFailedName with its zero, as strcpy does
// not check.
unzipall::ExtractReport Failed(size_t failed, int reason, int systemError, const char* first)
{
    unzipall::ExtractReport report;
    report.Entries = 5;
    report.Failed = failed;
    report.FirstReason = reason;
    report.FirstSystemError = systemError;
    std::strcpy(report.FirstFailedName, first);
    return report;
}

// Every failure box says what went wrong, where, and that nothing was started.
TEST(SetupFailureText, SaysWhatWhereAndThatNothingStarted)
{
    const std::string end = "\r\rWhat could be unpacked is in:\rT/Setup-1/\r\rThe installation was not started.";
    const struct {
        unzipall::ExtractReport report;
        std::string text;
    } cases[] = {
        {Failed(4, packdefs::ExtractWriteFailed, platform::ErrorDiskFull, "data/big.bin"),
         "There is not enough disk space to unpack the installation files.\r\r"
         "data/big.bin and 3 other files could not be unpacked." + end},
        {Failed(2, packdefs::ExtractUnsupported, 0, "a.txt"),
         "The installation package uses a compression method that Setup cannot unpack.\r\r"
         "a.txt and 1 other file could not be unpacked." + end},
        {Failed(1, packdefs::ExtractWriteFailed, platform::ErrorFilenameTooLong, "n"),
         "The path of the temporary folder is too long for the installation files.\r\rn could not be unpacked." +
             end},
        {Failed(1, packdefs::ExtractWriteFailed, platform::ErrorSharingViolation, "x"),
         "An installation file could not be written because another program is using it.\r\r"
         "x could not be unpacked." + end},
        {Failed(1, packdefs::ExtractWriteFailed, 1234, "x"),
         "The installation files could not be written: I/O error (error 1234).\r\rx could not be unpacked." + end},
        {Failed(1, packdefs::ExtractCrcMismatch, 0, "x"),
         "The installation package is damaged.\r\rx could not be unpacked." + end},
        {Failed(1, extract::EntryUnsafeName, 0, "../x"),
         "The installation package holds a file whose name is not safe to write here (it leads outside its "
         "folder or is reserved by the system).\r\r../x could not be "
         "unpacked." + end},
        {Failed(0, 0, 0, ""), "The installation package is damaged: its list of files ends early." + end},
        {unzipall::ExtractReport(),
         "The installation package is missing or damaged.\r\rThe installation was not started."},
    };
    for (const auto& c : cases) EXPECT_EQ(UnpackText(c.report), c.text);

    unzipall::ExtractReport incomplete = Failed(1, packdefs::ExtractBadArchive, 0, "x");
    incomplete.Complete = false;
    EXPECT_NE(UnpackText(incomplete).find("x could not be unpacked. The package's list of files also ends early."),
              std::string::npos);

    char text[setup::FailureTextSize];
    setup::DescribeMissingInstaller("T/Setup-1/", text, sizeof text);
    EXPECT_STREQ(text, "The installation package holds no Setup.exe to start.\r\rIts files are in:\rT/Setup-1/\r\r"
                       "The installation was not started.");
    setup::DescribeStartFailure(platform::ErrorBadExeFormat, "T/Setup-1/Setup.exe", text, sizeof text);
    EXPECT_STREQ(text, "T/Setup-1/Setup.exe\r\rcould not be started: it is not a program this system can run.\r\r"
                       "The installation was not started.");
    setup::DescribeFolderFailure(platform::ErrorAccessDenied, "T/", text, sizeof text);
    EXPECT_STREQ(text, "Setup could not make a folder for the installation files in:\rT/\r\r"
                       "File access denied (error 5).\r\rThe installation was not started.");
}

// A name as long as any cuts the text short rather than overrunning it.
TEST(SetupFailureText, LongNamesAreCutToTheBuffer)
{
    unzipall::ExtractReport report = Failed(1, packdefs::ExtractBadArchive, 0, "");
    // Fills the name up to its last byte but one, which is left alone for the terminating zero.
    std::memset(report.FirstFailedName, 'n', sizeof report.FirstFailedName - 1);
    char text[64];
    std::memset(text, '#', sizeof text);
    setup::DescribeUnpackFailure(report, "T/", text, sizeof text);
    // The buffer must be used to the full: 63 characters and the zero in 64 bytes.
    EXPECT_EQ(std::strlen(text), sizeof text - 1);
}

}  // namespace

namespace {

// Whatever error ends the launcher, the scratch archive does not stay behind.
TEST(SetupLastChanceDeathTest, DeletesTheScratchArchive)
{
    // A fixed name: where death tests run the test again in a new process
    // (Windows), that process must name the same file.
    testing_support::ScratchDir dir;  // makes the scratch root
    std::string scratch = std::string(TEST_SCRATCH_DIR) + platform::PathSep + "last-chance-Setup.dat";
    testing_support::WriteFile(scratch, "partial");
    EXPECT_EXIT(
        {
            platform::DeleteAtLastChance(scratch.c_str());
            platform::LastChance("Disk full (error 112).");
        },
        testing::ExitedWithCode(1), "");
    EXPECT_FALSE(testing_support::FileExists(scratch));
}

// As the parent sees it: POSIX keeps 8 bits of an exit code.
#ifdef _WIN32
constexpr int kInstallFailureStatus = setup::ExitInstallFailure;
#else
constexpr int kInstallFailureStatus = setup::ExitInstallFailure & 0xFF;
#endif

// A packed program's last chance: its exit code, the run's folder deleted,
// and in a silent run not a word.
TEST(SetupLastChanceDeathTest, PackedProgramEndsWith1603AndDeletesTheRunsFolder)
{
    testing_support::ScratchDir dir;
    std::string folder = std::string(TEST_SCRATCH_DIR) + platform::PathSep + "last-chance-Setup-1" + platform::PathSep;
    std::filesystem::create_directories(folder + "data");
    testing_support::WriteFile(folder + "data" + platform::PathSep + "big.bin", "partial");
    EXPECT_EXIT(
        {
            platform::SetLastChanceExit(setup::ExitInstallFailure, false, folder.c_str());
            platform::LastChance("Disk full (error 112).");
        },
        testing::ExitedWithCode(kInstallFailureStatus), "^$");
    EXPECT_FALSE(testing_support::FolderExists(folder));
}

}  // namespace
