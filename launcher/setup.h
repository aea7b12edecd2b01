// Setup, the launcher: asks once, unpacks its embedded package into a new
// folder of its own inside the temporary folder and starts the installer
// found there; says so in a box when any of that fails.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "launcher/unzipall.h"

namespace setup {

// The question asked when the program carries none of its own: the demo's
// in Setup (setup_question.cpp), a neutral one in the stub (stub_question.cpp).
extern const char QuestionCaption[];
extern const char QuestionText[];
// A packed program's own question (string resources put in by setupzip pack),
// asked instead of the texts above when present; UTF-8 room for each, zero included.
constexpr uint32_t QuestionCaptionStringId = 1001;
constexpr uint32_t QuestionTextStringId = 1002;
constexpr uint32_t QuestionCaptionRoom = 512;
constexpr uint32_t QuestionTextRoom = 4096;
// The stub's marker, an RCDATA resource by which setupzip pack tells its
// stubs from other programs (put in by launcher/CMakeLists.txt).
constexpr char16_t StubMarkerName[] = u"SETUPZIP_STUB";
constexpr char StubMarkerValue[] = "setupzip stub 1";
extern const char ScratchArchiveName[];  // "Setup.dat"
extern const char InstallerName[];       // "Setup.exe"

// Room for the temporary folder's path as the platform gives it, zero included.
constexpr uint32_t TempPathBufferSize = 1024;

// Room for the run's own folder: the temporary folder and a short name.
constexpr uint32_t TargetFolderSize = TempPathBufferSize + 32;

// The process-wide target folder: the run's own folder inside the temporary
// folder, with its trailing separator.
extern char TargetFolder[TargetFolderSize];

// The temporary folder as the platform gives it into folder; empty when the
// platform fails. Raises platform::RuntimeError when the path does not fit
// the buffer.
void GetTempFolder(char (&folder)[TempPathBufferSize]);

// Whether the run's folder leaves room for the paths the launcher itself
// makes in it (its scratch archive) within the system's path limit; a longer
// one is said to be too long rather than found missing.
bool RunFolderFits(const char* folder);

// The main sequence, from the question to the start of the installer; the
// exit code: 0 (also after No), 1 after a failure box, or ExitCancelled
// after Cancel in the unpack's window (the run's folder deleted). A packed program
// (one with a configuration) passes its arguments on, may wait for the
// installer and return its exit code, and ends with ExitCancelled after No
// and ExitInstallFailure after a failure, the run's folder deleted. Errors of the
// run-time library (platform::RuntimeError, std::bad_alloc) pass out; built
// without exceptions, they end the program in platform::LastChance.
int RunSetup();

// A packed program's exit codes beside the installer's own: those Windows
// installers use for a user's cancel and for a failed installation.
constexpr int ExitCancelled = 1602;
constexpr int ExitInstallFailure = 1603;

// The failure boxes' texts, into out (cut short to fit size).
constexpr size_t FailureTextSize = 2048;
void DescribeUnpackFailure(const unzipall::ExtractReport& report, const char* folder, char* out, size_t size);
void DescribeMissingInstaller(const char* folder, char* out, size_t size);
void DescribeStartFailure(int error, const char* installer, char* out, size_t size);
void DescribeFolderFailure(int error, const char* parent, char* out, size_t size);
void DescribeDamagedDownload(char* out, size_t size);

// The last-chance handler: the error box's text for the error in flight.
std::string LastChanceText(const std::exception_ptr& error);

// The whole program: RunSetup behind the last-chance handler; the exit code.
int SetupMain();

}  // namespace setup
