// The archive comment, for tools that show it.
#pragma once

#include <string>

namespace zipread {

// The comment of the end record the directory walk uses (so it is the
// package's own when a program carries the archive); empty when there is none
// or the archive cannot be read.
std::string ReadArchiveComment(const char* path);

}  // namespace zipread
