// Deleting the run's folder over POSIX: depth first, links not followed.
#include "platform/launcher_platform.h"

#include <ftw.h>
#include <cstdio>

namespace platform {

namespace {

bool g_left;

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    if (std::remove(path) != 0) g_left = true;
    return 0;  // on with the rest: as much as can go, goes
}

}  // namespace

FolderRemoval RemoveRunFolder(const char* folder)
{
    g_left = false;
    if (::nftw(folder, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS) != 0) g_left = true;
    return g_left ? FolderRemoval::Left : FolderRemoval::Removed;
}

}  // namespace platform
