/*
 * Turns an archive entry's name into the path it is written to, or into words saying why it is
 * not. The name is judged first as plain text, then joined to the destination, and only then are
 * the folders on disk looked at, so a refused name costs no system call. The KnownFolder carried
 * from call to call shortens that walk and is changed without a lock.
 */
#include "extract/entry_path.h"

#include <cstring>

#include "extract/folders.h"

namespace extract {

namespace {

constexpr char kSep = platform::PathSep;

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Windows opens a device for these whatever follows the first dot, and
// ignores spaces before that dot.
bool IsDeviceName(const char* part, size_t length)
{
    // The base name is what stays before the first dot, less trailing spaces: "nul .txt" gives 4
    // characters, then 3, and matches NUL.
    size_t base = 0;
    while (base < length && part[base] != '.') ++base;
    while (base > 0 && part[base - 1] == ' ') --base;
    char word[8];
    // Seven characters, as in CONOUT$, is the longest device name; this bound also keeps the copy
    // and its terminator within word.
    if (base < 3 || base > 7) return false;
    for (size_t i = 0; i < base; ++i) word[i] = Upper(part[i]);
    word[base] = '\0';
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* d : kDevices)
        if (std::strcmp(word, d) == 0) return true;
    return base == 4 && (std::strncmp(word, "COM", 3) == 0 || std::strncmp(word, "LPT", 3) == 0) && word[3] >= '1' &&
           word[3] <= '9';
}

}  // namespace

bool HasDotDotComponent(const char* name)
{
    for (const char* start = name;;) {
        const char* end = std::strchr(start, kSep);
        size_t length = end ? static_cast<size_t>(end - start) : std::strlen(start);
        if (length == 2 && start[0] == '.' && start[1] == '.') return true;
        if (!end) return false;
        start = end + 1;
    }
}


const char* JudgeEntryName(const char* name, bool windowsRules)
{
    for (const char* start = name;;) {
        const char* end = std::strchr(start, kSep);
        size_t length = end ? static_cast<size_t>(end - start) : std::strlen(start);
        if (length == 2 && start[0] == '.' && start[1] == '.') return "skipped: the name holds a \"..\" component";
        if (windowsRules && length > 0) {
            for (size_t i = 0; i < length; ++i) {
                // Unsigned, so that bytes above 127, as in UTF-8 names, do not turn negative and
                // pass for control codes.
                unsigned char c = static_cast<unsigned char>(start[i]);
                if (c < 32 || std::strchr("<>:\"|?*", c))
                    return "skipped: the name holds a character Windows does not allow in names";
            }
            char last = start[length - 1];
            // A lone "." passes, while "..." is refused here.
            if ((last == '.' || last == ' ') && !(length == 1 && last == '.'))
                return "skipped: a part of the name ends in a dot or a space, which Windows drops";
            if (IsDeviceName(start, length)) return "skipped: the name is a device name on Windows";
        }
        if (!end) return nullptr;
        start = end + 1;
    }
}

const char* JoinEntryPath(const char* destination, const char* name, char (&out)[packdefs::MaxPathChars + 1],
                          KnownFolder* known)
{
    out[0] = '\0';
    if (const char* why = JudgeEntryName(name, NativeWindowsRules)) return why;
    while (*name == kSep) ++name;
    size_t folderLength = std::strlen(destination);
    size_t nameLength = std::strlen(name);
    // A sum of exactly MaxPathChars still fits, as out has one more character for the terminator.
    if (folderLength + nameLength > static_cast<size_t>(packdefs::MaxPathChars))
        return "not extracted: the output path is longer than " SETUP_MAX_PATH_TEXT;
    std::memcpy(out, destination, folderLength);
    std::memcpy(out + folderLength, name, nameLength + 1);
    // Every folder below the destination that already exists must be a real
    // one; the last part, when it names a file, may be a link: the engine
    // replaces it. (The destination itself may be a link.)
    size_t end = folderLength + nameLength;
    size_t from = folderLength;
    // The separator test stops a match in mid-name: a known "/d/a" must not cover "/d/ab/f".
    if (known && known->Length >= folderLength && known->Length < end && out[known->Length] == kSep &&
        std::memcmp(out, known->Path, known->Length) == 0)
        from = known->Length + 1;
    size_t lastSep = 0;
    // Cuts the path at each separator in turn, so "a/b/" has b checked too, but "a/b" only a. The
    // separator goes back before any return.
    for (size_t i = from; i < end; ++i) {
        if (out[i] != kSep) continue;
        lastSep = i;
        out[i] = '\0';
        bool link = platform::IsLink(out);
        out[i] = kSep;
        if (link) return "skipped: a folder on its path is a symbolic link";
    }
    // Remembered only once the folder exists, since it may still have to be made. With no
    // separator met, known stays as it was.
    if (known && lastSep != 0) {
        out[lastSep] = '\0';
        if (FolderExists(out)) {
            known->Length = lastSep;
            std::memcpy(known->Path, out, lastSep + 1);
        }
        out[lastSep] = kSep;
    }
    return nullptr;
}

}  // namespace extract
