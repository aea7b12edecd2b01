// The archive a command works on: opened and checked, its entries and its
// comment read from the central directory, or spooled from standard input.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "launcher/unzipall.h"

namespace setupzip {

struct Entry {
    std::string Name;    // with the platform's separator
    std::string Target;  // with extract -j its path below DEST, the name's last part (empty: the name)
    int64_t LocalHeaderPos = 0;
    uint64_t PackedSize = 0;  // as the directory gives them, ZIP64 sizes too
    uint64_t Size = 0;
    uint32_t Crc = 0;
    uint32_t DosDateTime = 0;
    uint16_t Method = 0;
    uint16_t Flags = 0;
    unzipall::EntryFacts Facts = {};  // the whole central record, for the engine and the extract-all rules
};

bool IsFolderEntry(const Entry& e);

// Opens the archive (an absolute path) and finds its directory; on failure
// writes one line naming the reason and returns false. An archive without
// entries is good.
bool CheckArchive(const std::string& archive, const std::string& shownName, std::ostream& err);
// The central directory as read: every entry, in directory order, also in
// the extract-all driver's list (which finds overlapping entries).
struct Directory {
    std::vector<Entry> Entries;
    unzipall::EntryList List;
    int64_t FirstHeader = -1;  // the lowest local header: what lies before it is in front of the archive
    // False when the walk stopped early: the directory is damaged and entries are missing.
    bool Complete() const { return List.Complete(); }
};
void ReadDirectory(const std::string& archive, Directory& dir);
// The archive's comment (from the end of central directory record); empty when there is none.
std::string ReadComment(const std::string& archive);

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
