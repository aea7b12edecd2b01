// The one folder maker of the extraction: a folder and every missing one
// above it, quietly for the launcher, or saying which one failed and why.
#pragma once

#include <cstddef>

namespace extract {

// path names an existing folder.
bool FolderExists(const char* path);

// Makes the folder and every missing one above it. The path ends with one
// separator, which is dropped unseen (the last character goes, whatever it
// is). Nothing is made for a drive ("C:") or the root, nor at a level whose
// copy still ends with a separator (a doubled one). False at the first folder
// that is neither there nor could be made, the path's first *failed
// characters (the system's code for it noted as a tool reads it); the
// folders below it are not tried.
bool MakeFolders(const char* path, size_t* failed = nullptr);

// MakeFolders without a result: a failure surfaces when a file is written below it.
inline void ForceFolder(const char* path) { MakeFolders(path); }

}  // namespace extract
