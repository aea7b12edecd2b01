// The three commands of setupzip and what they share.
#pragma once

#include <ostream>
#include <string>

#include "tools/setupzip/setupzip.h"

namespace setupzip {

struct Options {
    bool Quiet = false;
    bool ShowProgress = false;
    std::ostream* Out = nullptr;
    std::ostream* Err = nullptr;
};

// Opens and recognises the archive (an absolute path); on failure writes one
// line naming the reason and returns false.
bool CheckArchive(const std::string& archive, const std::string& shownName, const Options& opt);

int ListArchive(const std::string& archive, const std::string& shownName, const Options& opt);
// destination empty: test only, nothing kept.
int ExtractArchive(const std::string& archive, const std::string& shownName, const std::string& destination,
                   const Options& opt);

}  // namespace setupzip
