// The archive a command works on: opened, listed and checked, or spooled
// from standard input first.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "packdefs/packdefs.h"
#include "zipread/archive.h"

namespace setupzip {

// A folder entry: its name ends with the separator.
bool IsFolderEntry(const packdefs::ArchiveEntry& e);

// Opens the archive (an absolute path) into zip and lists its directory; on
// failure writes one line naming the reason and returns false. An archive
// without entries is good, and so is one whose directory breaks off after
// some entries (the commands say so).
bool CheckArchive(const std::string& archive, const std::string& shownName, std::ostream& err, zipread::Archive& zip);

// Standard input copied to a file of a private temporary folder, removed
// again when this goes.
class SpooledInput {
public:
    SpooledInput() = default;
    SpooledInput(const SpooledInput&) = delete;
    SpooledInput& operator=(const SpooledInput&) = delete;
    ~SpooledInput();
    // The file's path; empty after a failure, which it names on err
    // (interrupted: Ctrl-C came while reading).
    std::string Spool(std::ostream& err, bool& interrupted);

private:
    std::string folder_;
    std::string file_;
};

}  // namespace setupzip
