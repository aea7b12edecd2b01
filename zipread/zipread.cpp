// Not written yet: recognises nothing, lists nothing.
#include "zipread/zipread.h"

namespace zipread {

bool IsArchiveFile(const char*) { return false; }
int32_t ChangeToFolder(const char*) { return 1; }
int32_t FindFirstEntry(const char*, packdefs::EntrySearchRec&) { return -1; }
int32_t FindNextEntry(packdefs::EntrySearchRec&) { return -2; }
void CloseEntrySearch(packdefs::EntrySearchRec&) {}

}  // namespace zipread
