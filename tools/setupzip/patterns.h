// Entries chosen by name or pattern, as unzip chooses them: "*" any run of
// characters (the separator too), "?" one character, "[...]" one of a set
// ("[!...]" or "[^...]" none of it, "a-z" ranges), matched against the whole
// name. On POSIX "\" takes the next character literally; on Windows it is the
// separator, and "/" in a pattern stands for it too.
#pragma once

#include <string>
#include <vector>

namespace setupzip {

bool MatchPattern(const std::string& pattern, const std::string& name);

struct Selection {
    std::vector<std::string> Include;  // empty: every entry
    std::vector<std::string> Exclude;
    std::vector<bool> Used;            // per Include pattern: matched some entry
};

// Prepares the patterns (separators on Windows).
void StartSelection(Selection& sel);
// Whether the entry is chosen; marks the patterns that chose it.
bool Selected(Selection& sel, const std::string& name);

}  // namespace setupzip
