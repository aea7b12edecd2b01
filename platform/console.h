// What a command-line tool needs of the system beyond the engine's subset:
// whether stderr is a terminal, full paths, and a private scratch folder.
#pragma once

#include <string>

namespace platform {

bool StderrIsTerminal();
// path made absolute against the current folder; empty when that fails.
std::string FullPath(const std::string& path);
// A new folder only this process uses, with its trailing separator; empty on failure.
std::string MakePrivateTempFolder();
// Removes an empty folder.
bool RemoveFolder(const std::string& path);

}  // namespace platform
