// Quoting under CommandLineToArgvW's rules: an argument with no blank or
// quote (and not empty) stays as it is; any other is put in quotes, each quote
// inside escaped with a backslash, and the backslashes before a quote (also
// the closing one) doubled; other backslashes are themselves.
#include "launcher/command_line.h"

#include <cstring>

namespace setup {

namespace {

bool NeedsQuotes(const char* arg)
{
    if (!*arg) return true;
    for (const char* p = arg; *p; ++p)
        if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '"') return true;
    return false;
}

// Writes the argument at out when out is not null; its length either way.
size_t Quote(const char* arg, char* out)
{
    size_t n = 0;
    auto put = [&](char c) {
        if (out) out[n] = c;
        ++n;
    };
    if (!NeedsQuotes(arg)) {
        for (const char* p = arg; *p; ++p) put(*p);
        return n;
    }
    put('"');
    for (const char* p = arg;; ++p) {
        size_t slashes = 0;
        while (*p == '\\') ++slashes, ++p;
        if (!*p || *p == '"') {
            // Before a quote, each backslash is doubled, and a quote inside is escaped.
            for (size_t i = 0; i < 2 * slashes; ++i) put('\\');
            if (!*p) break;
            put('\\');
            put('"');
        } else {
            for (size_t i = 0; i < slashes; ++i) put('\\');
            put(*p);
        }
    }
    put('"');
    return n;
}

}  // namespace

char* JoinArguments(const char* const* args, int count)
{
    size_t size = 1;
    for (int i = 0; i < count; ++i) size += Quote(args[i], nullptr) + 1;
    char* line = new char[size];
    size_t used = 0;
    for (int i = 0; i < count; ++i) {
        if (i > 0) line[used++] = ' ';
        used += Quote(args[i], line + used);
    }
    line[used] = '\0';
    return line;
}

}  // namespace setup
