// Setup, the launcher: asks once, unpacks its embedded package into the
// temporary folder and starts the installer found there.
#pragma once

#include <exception>
#include <string>

namespace setup {

extern const char QuestionCaption[];
extern const char QuestionText[];
extern const char ScratchArchiveName[];  // "Setup.dat"
extern const char InstallerName[];       // "Setup.exe"

// The process-wide target folder: the temporary folder with its trailing separator.
extern std::string TargetFolder;

// The temporary folder as the platform gives it; empty when the platform
// fails. Raises platform::RuntimeError when the path does not fit the buffer.
std::string GetTempFolder();

// The main sequence, from the question to the start of the installer. Errors
// of the run-time library (platform::RuntimeError, std::bad_alloc) pass out.
void RunSetup();

// The last-chance handler: the error box's text for the error in flight.
std::string LastChanceText(const std::exception_ptr& error);

// The whole program: RunSetup behind the last-chance handler; the exit code.
int SetupMain();

}  // namespace setup
