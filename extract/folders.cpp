#include "extract/folders.h"

#include <cstring>
#include <memory>

#include "platform/platform.h"

namespace extract {

namespace {

constexpr char kSep = platform::PathSep;
// What is never made: on Windows a drive such as "C:" (and relative names of
// one or two characters); on POSIX only the root, which plays the drive's part.
constexpr size_t kShortestFolder = kSep == '\\' ? 3 : 1;

bool IsFolderSeparator(char c) { return c == kSep || (kSep == '\\' && c == ':'); }

// MakeFolders on path[0..length), which is also terminated there while the
// folder is looked at or made: one copy serves every level of the recursion.
bool MakeFoldersIn(char* path, size_t length, size_t* failed)
{
    if (length == 0) return true;
    size_t folder = length - 1;  // the trailing separator, unseen
    if (folder < kShortestFolder) return true;
    char removed = path[folder];
    path[folder] = '\0';
    bool made = true;
    if (!FolderExists(path)) {
        size_t parent = folder;
        while (parent > 0 && !IsFolderSeparator(path[parent - 1])) --parent;
        // parent == folder: the copy still ends with a separator, its own parent.
        if (parent != folder && (made = MakeFoldersIn(path, parent, failed))) {
            // Another thread or program may have made it meanwhile.
            if (platform::MakeFolder(path) != 0 && !FolderExists(path)) {
                made = false;
                if (failed) *failed = folder;
            }
        }
    }
    path[folder] = removed;
    return made;
}

}  // namespace

bool FolderExists(const char* path)
{
    uint32_t attr = platform::GetFileAttributes(path);
    return attr != platform::InvalidFileAttributes && (attr & platform::AttrDirectory) != 0;
}

bool MakeFolders(const char* path, size_t* failed)
{
    size_t length = std::strlen(path);
    std::unique_ptr<char[]> copy(new char[length + 1]);
    std::memcpy(copy.get(), path, length + 1);
    return MakeFoldersIn(copy.get(), length, failed);
}

}  // namespace extract
