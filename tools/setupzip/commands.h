// The three commands of setupzip and what they share.
#pragma once

#include <istream>
#include <ostream>
#include <string>

#include "platform/platform.h"
#include "tools/setupzip/patterns.h"
#include "tools/setupzip/setupzip.h"
#include "zipread/archive.h"

namespace setupzip {

enum class Existing { Ask, Replace, Keep };

// What list shows of each entry.
enum class ListStyle {
    Columns,  // the columns of unzip -v (also list -v)
    Short,    // -l: the columns of unzip -l
    Names,    // -s, -1: the names, escaped, one a line
    Raw,      // -0, --raw: the names as they are, each ended by a NUL, for scripts
};

struct Options {
    bool Quiet = false;
    ListStyle Style = ListStyle::Columns;
    bool ToStdout = false;         // extract -p
    bool Testing = false;          // test: decode into the discarding sink
    bool JunkPaths = false;        // extract -j: every file straight into DEST under the last part of its name
    bool Verbose = false;          // test and extract -v: a line on stdout for each entry, as unzip writes them
    Existing IfExists = Existing::Ask;
    int Workers = 0;               // test and extract --threads; 0: one per processor
    std::string Destination;       // absolute, with its trailing separator
    std::string ShownDestination;  // -d as given, with a trailing separator; empty: the current folder
    Selection Select;
    const Terminal* Term = nullptr;
    const zipread::Archive* Zip = nullptr;  // the archive opened and listed for the run
    std::ostream* Out = nullptr;
    std::ostream* Err = nullptr;
};

int ListArchive(const std::string& shownName, Options& opt);
// test, extract and extract -p.
int ExtractArchive(const std::string& archive, const std::string& shownName, Options& opt);
// Says that Ctrl-C (or SIGTERM, SIGHUP) stopped the run; the exit status that tells which.
int ReportInterrupted(std::ostream& err);
// unzip's word for patterns that chose nothing, one line each; true when there was one.
bool ReportUnusedPatterns(const Selection& sel, std::ostream& err);

}  // namespace setupzip
