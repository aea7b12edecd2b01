// The directory walk over any bytes taken as an archive file.
#include "fuzz/fuzz_support.h"
#include "zipread/zipread.h"

// Walks the directory of an arbitrary file from first entry to close, trapping if a name lacks its
// final terminator or the directory buffer outlives the close.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string path = fuzz_support::WriteInput(data, size);
    zipread::IsArchiveFile(path.c_str());
    packdefs::EntrySearchRec rec = {};
    int32_t result = zipread::FindFirstEntry(path.c_str(), rec);
    // The bound ends the walk even if the entries never run out.
    for (int guard = 0; result == 0 && guard < 100000; ++guard) {
        if (rec.EntryName[packdefs::MaxPathChars] != '\0') __builtin_trap();
        result = zipread::FindNextEntry(rec);
    }
    zipread::CloseEntrySearch(rec);
    if (rec.DirBuffer != nullptr) __builtin_trap();
    return 0;
}
