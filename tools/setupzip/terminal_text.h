// Text for a terminal: names from archives made harmless, measured and cut by
// the columns they take.
#pragma once

#include <cstddef>
#include <string>

namespace setupzip {

// text with every control character shown instead of obeyed: C0 controls as
// "^X" ("^[" for ESC), DEL as "^?", C1 controls and the invisible marks that
// reorder or break lines as "\uXXXX", bytes that are not UTF-8 as "\xNN".
// The result is valid UTF-8.
std::string EscapeText(const std::string& text);
// Columns that escaped text takes (wide East Asian characters 2, combining marks 0).
size_t DisplayWidth(const std::string& text);
// Escaped text in at most width columns: its end kept, "..." in front of it
// when cut, cut only between characters.
std::string CutToWidth(const std::string& text, size_t width);
// "1 entry", "2 entries".
std::string Counted(size_t n, const char* one, const char* many);

}  // namespace setupzip
