// The extract-all driver: a whole archive into a folder tree.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace unzipall {

// An entry's name and the position of its local header, in directory order.
using EntryList = std::vector<std::pair<std::string, int32_t>>;

// Makes destination (which ends with the separator) and extracts every entry
// of the archive below it. Reports nothing.
void ExtractAll(const char* archivePath, const char* destination);

void ListArchiveEntries(const char* archivePath, EntryList& list);
void ForceFolder(const std::string& path);
bool FolderExists(const std::string& path);

}  // namespace unzipall
