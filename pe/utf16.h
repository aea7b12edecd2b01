// UTF-8 and UTF-16, as resources store their names and texts.
#pragma once

#include <string>

namespace pe {

// False when text is not well-formed UTF-8 (out holds what came before).
bool Utf8ToUtf16(const std::string& text, std::u16string& out);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const std::u16string& text);

}  // namespace pe
