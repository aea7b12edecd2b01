/*
 * Makes strings printable and fits them to a column count by walking them as UTF-8. DecodeUtf8 is
 * the shared step: EscapeText, DisplayWidth and CutToWidth move by the length it returns and treat
 * 0 as one stray byte. Columns gives a code point's width, which DisplayWidth sums and CutToWidth
 * spends from the end backwards. Escaping has to come first, because the measuring functions count
 * a control character as one column while its escape takes two or more.
 */
#include "tools/setupzip/terminal_text.h"

#include <cstdint>
#include <cstdio>

namespace setupzip {

namespace {

// The length of the UTF-8 sequence at text[i] and its code point; 0 when the
// bytes there are not one (overlong, surrogate, past U+10FFFF, cut short).
size_t DecodeUtf8(const std::string& text, size_t i, uint32_t& cp)
{
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b = byte(i);
    size_t n;
    // Smallest code point that needs n bytes. A lower result is an overlong form: E0 80 AF gives
    // 0x2F, under 0x800, and is refused.
    uint32_t min;
    if (b < 0x80) {
        cp = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        n = 2, cp = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3, cp = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4, cp = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // Must precede the loop, which reads up to text[i + n - 1].
    if (i + n > text.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// Characters that change how a line shows without being seen themselves.
bool IsInvisibleControl(uint32_t cp)
{
    return (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
           (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
}

// Code points in neither list count as 1, control characters included.
int Columns(uint32_t cp)
{
    if ((cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) ||
        (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xFE20 && cp <= 0xFE2F) ||
        cp == 0x200B || cp == 0x200C || cp == 0x200D)
        return 0;
    if ((cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0x303E) || (cp >= 0x3041 && cp <= 0x33FF) ||
        (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xA000 && cp <= 0xA4CF) ||
        (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
        (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
        (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x20000 && cp <= 0x3FFFD))
        return 2;
    return 1;
}

}  // namespace

std::string EscapeText(const std::string& text)
{
    std::string shown;
    shown.reserve(text.size());
    char buf[16];
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        size_t n = DecodeUtf8(text, i, cp);
        if (n == 0) {
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[i]));
            shown += buf;
            // Skips one byte only, so a valid character right after a broken lead byte survives:
            // E4 41 becomes "\xe4A".
            ++i;
            continue;
        }
        if (cp < 0x20 || cp == 0x7F) {
            shown += '^';
            // Flipping bit 6 gives the caret letter: 0x0A becomes 0x4A, 'J', and 0x7F becomes
            // 0x3F, '?'.
            shown += static_cast<char>(cp ^ 0x40);
        } else if (IsInvisibleControl(cp)) {
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
            shown += buf;
        } else {
            shown.append(text, i, n);
        }
        i += n;
    }
    return shown;
}

size_t DisplayWidth(const std::string& text)
{
    size_t width = 0;
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        size_t n = DecodeUtf8(text, i, cp);
        width += n ? Columns(cp) : 1;
        i += n ? n : 1;
    }
    return width;
}

std::string CutToWidth(const std::string& text, size_t width)
{
    if (DisplayWidth(text) <= width) return text;
    if (width < 4) return std::string(width, '.');
    // Whole characters from the end while they fit beside the dots.
    size_t room = width - 3, used = 0, start = text.size();
    while (start > 0) {
        size_t lead = start - 1;
        while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
        uint32_t cp = 0;
        size_t n = DecodeUtf8(text, lead, cp);
        if (n != start - lead) {  // not one character: only the last byte counts
            lead = start - 1;
            // '?' is one column wide, matching what DisplayWidth counts for a stray byte.
            n = 1, cp = '?';
        }
        size_t w = static_cast<size_t>(Columns(cp));
        // A wide character that does not fit ends the cut, so the result may be a column short: at
        // width 6, room is 3 and only one wide character is kept, 5 columns in all. Zero-width
        // marks still fit when room is used up, so they can be taken without their base.
        if (used + w > room) break;
        used += w;
        start = lead;
    }
    // Marks that combine with a character that was cut away go too.
    while (start < text.size()) {
        uint32_t cp = 0;
        size_t n = DecodeUtf8(text, start, cp);
        if (n == 0 || Columns(cp) != 0) break;
        start += n;
    }
    return "..." + text.substr(start);
}

// Only exactly 1 takes the singular; 0 takes the plural.
std::string Counted(size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace setupzip
