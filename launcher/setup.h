// Setup, the launcher: asks once, unpacks its embedded package into the
// temporary folder and starts the installer found there.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace setup {

extern const char QuestionCaption[];
extern const char QuestionText[];
// A packed program's own question (string resources put in by setupzip pack),
// asked instead of the texts above when present; UTF-8 room for each, zero included.
constexpr uint32_t QuestionCaptionStringId = 1001;
constexpr uint32_t QuestionTextStringId = 1002;
constexpr uint32_t QuestionCaptionRoom = 512;
constexpr uint32_t QuestionTextRoom = 4096;
extern const char ScratchArchiveName[];  // "Setup.dat"
extern const char InstallerName[];       // "Setup.exe"

// Room for the temporary folder's path as GetTempPathA gives it, zero included.
constexpr uint32_t TempPathBufferSize = 1024;

// The process-wide target folder: the temporary folder with its trailing separator.
extern char TargetFolder[TempPathBufferSize];

// The temporary folder as the platform gives it into folder; empty when the
// platform fails. Raises platform::RuntimeError when the path does not fit
// the buffer.
void GetTempFolder(char (&folder)[TempPathBufferSize]);

// The main sequence, from the question to the start of the installer. Errors
// of the run-time library (platform::RuntimeError, std::bad_alloc) pass out;
// built without exceptions, they end the program in platform::LastChance.
void RunSetup();

// The last-chance handler: the error box's text for the error in flight.
std::string LastChanceText(const std::exception_ptr& error);

// The whole program: RunSetup behind the last-chance handler; the exit code.
int SetupMain();

}  // namespace setup
