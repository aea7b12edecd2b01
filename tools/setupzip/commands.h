// The three commands of setupzip and what they share.
#pragma once

#include <istream>
#include <ostream>
#include <string>

#include "tools/setupzip/patterns.h"
#include "tools/setupzip/setupzip.h"

namespace setupzip {

enum class Existing { Ask, Replace, Keep };

struct Options {
    bool Quiet = false;
    bool NamesOnly = false;        // list -s
    bool ToStdout = false;         // extract -p
    bool Testing = false;          // test: decode into the discarding sink
    Existing IfExists = Existing::Ask;
    int Workers = 0;               // test and extract -j: threads; 0: one per processor
    std::string Destination;       // absolute, with its trailing separator
    Selection Select;
    const Terminal* Term = nullptr;
    std::ostream* Out = nullptr;
    std::ostream* Err = nullptr;
};

int ListArchive(const std::string& archive, const std::string& shownName, Options& opt);
// test, extract and extract -p.
int ExtractArchive(const std::string& archive, const std::string& shownName, Options& opt);
// unzip's word for patterns that chose nothing, one line each; true when there was one.
bool ReportUnusedPatterns(const Selection& sel, std::ostream& err);

}  // namespace setupzip
