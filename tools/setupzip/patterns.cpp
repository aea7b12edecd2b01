/*
 * Matches entry names against wildcard patterns and decides from include and exclude lists which
 * entries are chosen. The matcher walks the pattern and the name together and, on a mismatch, goes
 * back to the last "*" and lets it take one more character. StartSelection has to run once both
 * lists are filled and before Selected, because it sizes the marks that Selected sets by index.
 * Those marks show afterwards which include patterns matched nothing.
 */
#include "tools/setupzip/patterns.h"

#include <cstddef>

#include "platform/platform.h"

namespace setupzip {

namespace {

constexpr bool kBackslashEscapes = platform::PathSep == '/';

// Counts the byte at i and the UTF-8 continuation bytes (10xxxxxx) after it: 2 for "é" (C3 A9), 1
// for "e".
size_t CharLength(const std::string& s, size_t i)
{
    size_t n = 1;
    while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
    return n;
}

// The set at p[i] (just after "["): whether c is in it, and where the set ends
// (just after "]"). No closing "]": npos, and the "[" is taken literally.
bool InSet(const std::string& p, size_t i, unsigned char c, size_t& end)
{
    bool negate = i < p.size() && (p[i] == '!' || p[i] == '^');
    if (negate) ++i;
    bool found = false;
    bool first = true;
    // A "]" in first place is a member and does not close the set, so "[]a]" holds "]" and "a".
    while (i < p.size() && (p[i] != ']' || first)) {
        first = false;
        unsigned char lo = static_cast<unsigned char>(p[i]);
        if (lo == '\\' && kBackslashEscapes && i + 1 < p.size()) lo = static_cast<unsigned char>(p[++i]);
        unsigned char hi = lo;
        // A "-" just before the closing "]" is no range: "[a-]" holds "a" and "-".
        if (i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
            hi = static_cast<unsigned char>(p[i + 2]);
            i += 2;
        }
        if (c >= lo && c <= hi) found = true;
        ++i;
    }
    if (i >= p.size()) {
        end = std::string::npos;
        return false;
    }
    end = i + 1;
    return found != negate;
}

}  // namespace

bool MatchPattern(const std::string& p, const std::string& s)
{
    size_t pi = 0, si = 0;
    size_t starP = std::string::npos, starS = 0;  // where to resume after the last "*"
    while (si < s.size()) {
        bool advanced = false;
        if (pi < p.size()) {
            char c = p[pi];
            if (c == '*') {
                // Only the latest "*" is remembered: whatever an earlier one could take in
                // addition, this one can take instead.
                starP = ++pi;
                starS = si;
                continue;
            }
            if (c == '?') {
                pi += 1;
                si += CharLength(s, si);
                advanced = true;
            } else if (c == '[') {
                size_t end = 0;
                bool in = InSet(p, pi + 1, static_cast<unsigned char>(s[si]), end);
                if (end == std::string::npos) {
                    if (s[si] == '[') pi += 1, si += 1, advanced = true;
                } else if (in) {
                    pi = end;
                    si += 1;
                    advanced = true;
                }
            } else {
                // This moves pi even if the character then differs, which does no harm: a mismatch
                // either returns or resets pi to starP.
                if (c == '\\' && kBackslashEscapes && pi + 1 < p.size()) c = p[++pi];
                if (c == s[si]) {
                    pi += 1;
                    si += 1;
                    advanced = true;
                }
            }
        }
        if (advanced) continue;
        if (starP == std::string::npos) return false;
        pi = starP;
        // With "*ab" and "aab", "b" fails against the second "a"; the star then takes the first
        // "a" and matching resumes at name index 1, where "ab" fits.
        si = starS += CharLength(s, starS);
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

void StartSelection(Selection& sel)
{
    if (platform::PathSep != '/') {
        for (auto* list : {&sel.Include, &sel.Exclude})
            for (std::string& pattern : *list)
                for (char& c : pattern)
                    if (c == '/') c = platform::PathSep;
    }
    sel.Used.assign(sel.Include.size(), false);
}

bool Selected(Selection& sel, const std::string& name)
{
    // Exclusion comes first, so an excluded entry does not mark the include patterns that match
    // it.
    for (const std::string& pattern : sel.Exclude)
        if (MatchPattern(pattern, name)) return false;
    if (sel.Include.empty()) return true;
    bool chosen = false;
    for (size_t i = 0; i < sel.Include.size(); ++i) {
        if (MatchPattern(sel.Include[i], name)) {
            // The loop runs on after a match so that every pattern matching this name is marked.
            sel.Used[i] = true;
            chosen = true;
        }
    }
    return chosen;
}

}  // namespace setupzip
