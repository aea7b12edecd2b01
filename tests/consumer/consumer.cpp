// Lists an archive through the directory reader, then extracts all of it
// with the extract-all driver: the engine as another program links it.
// usage: consumer ARCHIVE DESTINATION/   (absolute paths: the driver changes
// the current folder as it makes folders)
#include <cstdio>

#include "launcher/unzipall.h"
#include "packdefs/packdefs.h"
#include "zipread/zipread.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: consumer ARCHIVE DESTINATION/\n");
        return 2;
    }
    packdefs::EntrySearchRec rec{};
    int entries = 0;
    for (int32_t found = zipread::FindFirstEntry(argv[1], rec); found == 0; found = zipread::FindNextEntry(rec)) {
        std::printf("%10u %s\n", static_cast<unsigned>(rec.UncompressedSize), rec.EntryName);
        ++entries;
    }
    zipread::CloseEntrySearch(rec);
    if (entries == 0) {
        std::fprintf(stderr, "consumer: no entries in %s\n", argv[1]);
        return 1;
    }
    unzipall::ExtractAll(argv[1], argv[2]);
    return 0;
}
