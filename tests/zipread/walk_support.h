// Walking a whole directory with the reader, for comparison with an independent reading.
#pragma once

#include <string>
#include <vector>

#include "packdefs/packdefs.h"

struct Walk {
    std::vector<packdefs::EntrySearchRec> Entries;  // DirBuffer cleared in each copy
    int32_t First = 0;                              // result of FindFirstEntry
    int32_t Last = 0;                               // the result that ended the walk
};

// Cleared record, FindFirstEntry, FindNextEntry until non-zero (at most
// limit entries), CloseEntrySearch.
Walk WalkArchive(const std::string& path, size_t limit = 100000);

// The reader's view of each entry against the test support's independent
// reading of the same bytes, names turned into native form and cut at 259.
void ExpectWalkMatchesCentral(const Walk& walk, const std::string& archiveBytes);
