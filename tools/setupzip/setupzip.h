// setupzip: list, test and extract ZIP archives with the setup engine.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>

namespace setupzip {

// Exit statuses, in the manner of Info-ZIP unzip's.
constexpr int ExitOk = 0;
constexpr int ExitEntriesFailed = 1;  // some entry failed or was skipped (damaged, encrypted, kept, ...)
constexpr int ExitUsage = 2;
constexpr int ExitBadArchive = 3;     // the archive cannot be read, or its directory is damaged
constexpr int ExitWriteFailed = 50;   // a write failed: disk full, no permission, a file in a folder's place
constexpr int ExitInterrupted = 130;  // Ctrl-C (SIGTERM: 143, SIGHUP: 129, as 128 + the signal)

// What the tool knows of its surroundings.
struct Terminal {
    std::ostream* Out = nullptr;
    std::ostream* Err = nullptr;
    std::istream* In = nullptr;  // answers to questions
    bool ErrIsTerminal = false;  // draw the progress bar
    bool OutIsTerminal = false;  // names are never written raw there
    bool CanAsk = false;         // In is a terminal: ask before replacing a file
    int Columns = 0;             // the terminal's width; 0: ask the terminal
    uint32_t RedrawMs = 100;     // least time between two frames of the bar
};

// The whole tool, as main() runs it.
int Run(int argc, const char* const* argv, const Terminal& term);
// The same without a terminal: messages to err, listings and data to out.
int Run(int argc, const char* const* argv, std::ostream& out, std::ostream& err, bool showProgress);

}  // namespace setupzip
