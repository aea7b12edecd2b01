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

// Appends every entry of the archive; nothing when it is not recognised.
void ListArchiveEntries(const char* archivePath, EntryList& list);
// Makes the folder (path ends with the separator) and every missing one above it.
void ForceFolder(const std::string& path);
bool FolderExists(const std::string& path);
// True when a component of name (split at the separator) is exactly "..":
// such entries are never extracted.
bool HasDotDotComponent(const std::string& name);

}  // namespace unzipall
