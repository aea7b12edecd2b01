// Terminal, paths and scratch folders over POSIX.
#include "platform/console.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

#include "platform/platform.h"

namespace platform {

std::string CurrentFolder()
{
    char buf[PATH_MAX];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::string FullPath(const std::string& path)
{
    if (!path.empty() && path[0] == '/') return path;
    std::string here = CurrentFolder();
    if (here.empty()) return std::string();
    if (here.back() != '/') here += '/';
    return path.empty() || path == "." ? here : here + path;
}

std::string MakePrivateTempFolder()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/setupzip-XXXXXX";
    if (!::mkdtemp(&pattern[0])) return std::string();  // made with mode 0700
    return pattern + '/';
}

bool RemoveFolder(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

}  // namespace platform
