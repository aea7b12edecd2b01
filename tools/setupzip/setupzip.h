// setupzip: list, test and extract ZIP archives with the setup engine.
#pragma once

#include <ostream>

namespace setupzip {

// Exit statuses.
constexpr int ExitOk = 0;
constexpr int ExitEntriesFailed = 1;  // at least one entry is not good
constexpr int ExitUsage = 2;
constexpr int ExitBadArchive = 3;     // cannot be opened, or is not an archive

// The whole tool, as main() runs it: messages and the progress bar go to err,
// listings to out. showProgress: err is a terminal worth drawing on.
int Run(int argc, const char* const* argv, std::ostream& out, std::ostream& err, bool showProgress);

}  // namespace setupzip
