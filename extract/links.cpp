#include "extract/links.h"

#include <cstring>

#include "platform/platform.h"

namespace extract {

namespace {

constexpr char kSep = platform::PathSep;
constexpr size_t kLongestLinkTarget = 1023;

// True when target, taken relative to the folder of name (a path below the
// destination), names something inside the destination. The folders up to
// the link are real ones (JoinEntryPath saw to it), so leading ".." parts are
// counted against them; a ".." after a name could climb out of a folder that
// is itself a link, so it is refused.
bool LinkStaysInside(const char* name, const char* target)
{
    if (target[0] == '/' || target[0] == '\\' || target[0] == '\0') return false;
    // The link's own folder depth counts real folders only: "." and empty
    // parts of its name ("./a", "x//a") lead nowhere.
    long depth = -1;
    for (const char* start = name;;) {
        const char* end = std::strchr(start, kSep);
        size_t length = end ? static_cast<size_t>(end - start) : std::strlen(start);
        if (!(length == 0 || (length == 1 && start[0] == '.'))) ++depth;
        if (!end) break;
        start = end + 1;
    }
    if (depth < 0) return false;  // a name of no real part names no place
    bool descended = false;
    for (const char* start = target;;) {
        const char* end = std::strchr(start, '/');
        size_t length = end ? static_cast<size_t>(end - start) : std::strlen(start);
        if (length == 2 && start[0] == '.' && start[1] == '.') {
            if (descended || --depth < 0) return false;
        } else if (!(length == 0 || (length == 1 && start[0] == '.'))) {
            descended = true;
        }
        if (!end) return true;
        start = end + 1;
    }
}

}  // namespace

const char* MakeLinkFromFile(const char* name, const char* output)
{
    char target[kLongestLinkTarget + 1];
    platform::FileRec file;
    platform::AssignFile(file, output);
    platform::OpenForReading(file);
    int32_t got = 0;
    if (platform::IoResult() == 0) {
        got = platform::ReadBlock(file, target, static_cast<int32_t>(sizeof target));
        platform::IoResult();
        platform::CloseFile(file);
        platform::IoResult();
    }
    platform::DeleteFile(output);
    if (got <= 0 || static_cast<size_t>(got) > kLongestLinkTarget) return "skipped: the link's target is empty or too long";
    target[got] = '\0';
    if (std::strlen(target) != static_cast<size_t>(got) || !LinkStaysInside(name, target))
        return "skipped: a symbolic link that leads outside the destination";
    return platform::MakeSymbolicLink(target, output) == 0 ? nullptr : "cannot make the symbolic link";
}

}  // namespace extract
