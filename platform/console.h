// What a command-line tool needs of the system beyond the engine's subset:
// whether stderr is a terminal, the current folder, full paths, and a private
// scratch folder.
#pragma once

#include <string>

namespace platform {

bool StderrIsTerminal();
// The current folder; empty when it cannot be had.
std::string CurrentFolder();
// path made absolute against the current folder; empty when that fails.
std::string FullPath(const std::string& path);
// A new folder only this process uses, with its trailing separator; empty on failure.
std::string MakePrivateTempFolder();
// Removes an empty folder.
bool RemoveFolder(const std::string& path);

}  // namespace platform
