// The archive a command works on: opened and checked, its entries and its
// comment read from the central directory, or spooled from standard input.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace setupzip {

struct Entry {
    std::string Name;  // with the platform's separator
    int32_t LocalHeaderPos = 0;
    uint32_t PackedSize = 0;
    uint32_t Size = 0;
    uint32_t Crc = 0;
    uint32_t DosDateTime = 0;
    uint16_t Method = 0;
    uint16_t Flags = 0;
};

bool IsFolderEntry(const Entry& e);

// Opens the archive (an absolute path) and finds its directory; on failure
// writes one line naming the reason and returns false. An archive without
// entries is good.
bool CheckArchive(const std::string& archive, const std::string& shownName, std::ostream& err);
// Every entry, in directory order.
std::vector<Entry> ReadEntries(const std::string& archive);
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
