// The extract-all driver: list the archive, then make each folder entry and
// have the engine write each file entry, in directory order, reporting nothing.
#include "launcher/unzipall.h"

#include <cstring>

#include "platform/platform.h"
#include "unzip/unzip.h"
#include "zipread/zipread.h"

namespace unzipall {

namespace {

constexpr char kSep = platform::PathSep;
// What ForceFolder never makes: on Windows a drive such as "C:" (and relative
// names of one or two characters); on POSIX only the root, which plays the drive's part.
constexpr size_t kShortestFolder = kSep == '\\' ? 3 : 1;

// Ends the search also when appending to the list raises.
struct SearchGuard {
    packdefs::EntrySearchRec Rec;
    ~SearchGuard() { zipread::CloseEntrySearch(Rec); }
};

bool EndsWithSeparator(const std::string& path) { return !path.empty() && path.back() == kSep; }

}  // namespace

bool HasDotDotComponent(const std::string& name)
{
    size_t start = 0;
    for (;;) {
        size_t end = name.find(kSep, start);
        if (name.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

bool FolderExists(const std::string& path)
{
    uint32_t attr = platform::GetFileAttributes(path.c_str());
    return attr != platform::InvalidFileAttributes && (attr & platform::AttrDirectory) != 0;
}

void ForceFolder(const std::string& path)
{
    if (path.empty()) return;
    std::string folder = path.substr(0, path.size() - 1);  // the trailing separator, unseen
    if (folder.size() < kShortestFolder) return;
    if (FolderExists(folder)) return;
    size_t cut = kSep == '\\' ? folder.find_last_of("\\:") : folder.rfind(kSep);
    std::string parent = cut == std::string::npos ? std::string() : folder.substr(0, cut + 1);
    if (parent == folder) return;
    ForceFolder(parent);
    platform::MakeFolder(folder.c_str());  // failures surface when the engine writes below it
}

void ListArchiveEntries(const char* archivePath, EntryList& list)
{
    if (!zipread::IsArchiveFile(archivePath)) return;
    SearchGuard search;
    packdefs::EntrySearchRec& rec = search.Rec;
    std::memset(&rec, 0, sizeof rec);
    if (zipread::FindFirstEntry(archivePath, rec) == 0) {
        do {
            list.emplace_back(rec.EntryName, rec.LocalHeaderPos);
        } while (zipread::FindNextEntry(rec) == 0);
    }
}

void ExtractAll(const char* archivePath, const char* destination)
{
    EntryList list;
    ForceFolder(destination);
    ListArchiveEntries(archivePath, list);
    for (const auto& [name, localHeaderPos] : list) {
        if (HasDotDotComponent(name)) continue;
        std::string output = destination + name;
        if (EndsWithSeparator(output))
            ForceFolder(output);
        else
            unzip::ExtractEntry(archivePath, output.c_str(), 0, localHeaderPos, 0, 0);
    }
}

}  // namespace unzipall
