// Not written yet.
#include "launcher/unzipall.h"

namespace unzipall {

void ExtractAll(const char*, const char*) {}
void ListArchiveEntries(const char*, EntryList&) {}
void ForceFolder(const std::string&) {}
bool FolderExists(const std::string&) { return false; }

}  // namespace unzipall
