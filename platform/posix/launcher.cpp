// The launcher's Win32 calls as POSIX stand-ins: the question on the terminal,
// the package embedded by the linker, a private temporary folder, and the
// installer started in the background.
#include "platform/launcher_platform.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The package, when the program was linked with one (see launcher/CMakeLists.txt):
// the resource of type "ZIP" and identifier 1. Weak, so that programs without
// a package (the tests) link and find no resource, as Windows would.
extern "C" {
extern const unsigned char setup_resource_ZIP_1[] __attribute__((weak));
extern const unsigned char setup_resource_ZIP_1_end[] __attribute__((weak));
// A packed program's configuration, the resource of type "SETUPCFG" and id 1.
extern const unsigned char setup_resource_SETUPCFG_1[] __attribute__((weak));
extern const unsigned char setup_resource_SETUPCFG_1_end[] __attribute__((weak));
}

namespace platform {

namespace {

constexpr ResourceHandle PackageResource = 1;
constexpr ResourceHandle ConfigResource = 2;
constexpr ModuleHandle OwnModule = 1;

std::string Lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

void WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        done += static_cast<size_t>(put);
    }
}

// One line from standard input, read byte by byte so that nothing after it is
// taken from a shared pipe. End of input gives what was read so far.
std::string ReadAnswerLine()
{
    std::string line;
    char c;
    while (line.size() < 256) {
        ssize_t got = ::read(0, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || c == '\n') break;
        line += c;
    }
    return line;
}

bool IsExecutableFile(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// wine or, on Debian's wine64 package, its loader that is not on PATH.
std::string FindWine()
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (const char* name : {"wine", "wine64"}) {
        size_t start = 0;
        while (start <= dirs.size()) {
            size_t end = dirs.find(':', start);
            if (end == std::string::npos) end = dirs.size();
            std::string dir = dirs.substr(start, end - start);
            if (!dir.empty()) {
                std::string candidate = dir + "/" + name;
                if (IsExecutableFile(candidate)) return candidate;
            }
            start = end + 1;
        }
    }
    if (IsExecutableFile("/usr/lib/wine/wine64")) return "/usr/lib/wine/wine64";
    return std::string();
}

int ErrorOfErrno(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR: return ErrorFileNotFound;
    case EACCES:
    case EPERM: return ErrorAccessDenied;
    case ENOEXEC: return ErrorBadExeFormat;
    default: return 1000 + err;
    }
}

// The child's side of a start: stdin from /dev/null, the folder entered,
// the program executed; otherwise the errno of what failed goes up the
// report pipe (closed on exec, so it carries nothing when exec succeeds).
[[noreturn]] void ExecInChild(int reportFd, const std::string& folder, std::vector<char*>& argv)
{
    int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) {
        ::dup2(null, 0);
        if (null != 0) ::close(null);
    }
    if (folder.empty() || ::chdir(folder.c_str()) == 0) ::execv(argv[0], argv.data());
    int err = errno;
    ssize_t put = ::write(reportFd, &err, sizeof err);
    (void)put;
    ::_exit(127);
}

// Forks twice so that the started program is nobody's child to wait for. A
// pipe closed on exec tells whether the program was started: it carries the
// errno of a failed chdir or exec, and nothing when the exec succeeded.
int StartDetached(const std::vector<std::string>& args, const std::string& folder)
{
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return ErrorOfErrno(errno);
    pid_t child = ::fork();
    if (child < 0) {
        int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        return ErrorOfErrno(err);
    }
    if (child == 0) {
        ::close(report[0]);
        ::setsid();
        if (::fork() != 0) ::_exit(0);
        ExecInChild(report[1], folder, argv);
    }
    ::close(report[1]);
    int status;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t got;
    while ((got = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    return got == static_cast<ssize_t>(sizeof err) ? ErrorOfErrno(err) : 0;
}

}  // namespace

void RestrictDllSearch() {}

uint32_t GetTempPath(uint32_t bufferLength, char* buffer)
{
    std::string folder = "/tmp/";
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir && *tmpdir) {
        folder = tmpdir;
        // Relative to the folder we start in, not to the one the installer runs in.
        if (folder[0] != '/') {
            char here[PATH_MAX];
            if (!::getcwd(here, sizeof here)) return 0;
            folder = std::string(here) + (here[1] ? "/" : "") + folder;
        }
        if (folder.back() != '/') folder += '/';
    }
    uint32_t length = static_cast<uint32_t>(folder.size());
    if (length >= bufferLength) return length + 1;
    std::memcpy(buffer, folder.c_str(), folder.size() + 1);
    return length;
}

int MakeUniqueFolder(const char* parent, char* folder, uint32_t size)
{
    static const char kTemplate[] = "Setup-XXXXXX";
    size_t length = std::strlen(parent);
    if (length + sizeof kTemplate + 1 > size) return ErrorFilenameTooLong;
    std::memcpy(folder, parent, length);
    std::memcpy(folder + length, kTemplate, sizeof kTemplate);
    if (!::mkdtemp(folder)) {
        int err = errno;
        folder[0] = '\0';
        return err == ENOENT || err == ENOTDIR ? ErrorPathNotFound
               : err == ENOSPC || err == EDQUOT ? ErrorDiskFull
               : err == EACCES || err == EPERM || err == EROFS ? ErrorAccessDenied
                                                               : 1000 + err;
    }
    std::strcat(folder, "/");
    return 0;
}

uint32_t GetModuleFileName(char* buffer, uint32_t size)
{
    ssize_t n = size > 0 ? ::readlink("/proc/self/exe", buffer, size) : -1;
    if (n <= 0 || n >= static_cast<ssize_t>(size)) {
        if (size > 0) buffer[0] = '\0';
        return 0;
    }
    buffer[n] = '\0';
    return static_cast<uint32_t>(n);
}

ModuleHandle GetModuleHandle(const char* moduleName)
{
    if (!moduleName) return OwnModule;
    char ownPath[PATH_MAX];
    GetModuleFileName(ownPath, sizeof ownPath);
    std::string own = ownPath;
    std::string name = own.substr(own.find_last_of('/') + 1);
    return name == moduleName ? OwnModule : 0;
}

ResourceHandle FindResource(ModuleHandle, int id, const char* type)
{
    if (id != 1 || !type) return 0;
    if (Lower(type) == "zip" && setup_resource_ZIP_1 && setup_resource_ZIP_1_end) return PackageResource;
    if (Lower(type) == "setupcfg" && setup_resource_SETUPCFG_1 && setup_resource_SETUPCFG_1_end) return ConfigResource;
    return 0;
}

const void* LoadResource(ModuleHandle, ResourceHandle resource)
{
    return resource == PackageResource ? setup_resource_ZIP_1
           : resource == ConfigResource ? setup_resource_SETUPCFG_1
                                        : nullptr;
}

uint32_t SizeofResource(ModuleHandle, ResourceHandle resource)
{
    if (resource == PackageResource) return static_cast<uint32_t>(setup_resource_ZIP_1_end - setup_resource_ZIP_1);
    if (resource == ConfigResource)
        return static_cast<uint32_t>(setup_resource_SETUPCFG_1_end - setup_resource_SETUPCFG_1);
    return 0;
}

bool IsYesAnswer(const std::string& line)
{
    size_t first = line.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return false;
    size_t last = line.find_last_not_of(" \t\r\n");
    std::string word = Lower(line.substr(first, last - first + 1));
    return word == "y" || word == "yes";
}

int MessageBox(Hwnd, const char* text, const char* caption, uint32_t style)
{
    std::string shown = std::string(caption ? caption : "") + "\n\n";
    for (const char* p = text ? text : ""; *p; ++p) shown += *p == '\r' ? '\n' : *p;
    bool question = (style & 0x0F) == MbYesNo;
    shown += question ? "\n[y/n] " : "\n";
    WriteAll((style & 0xF0) == MbIconError ? 2 : 1, shown);
    if (!question) return IdOk;
    std::string answer = ReadAnswerLine();
    // A terminal has echoed the answer; from a pipe, show what was read.
    if (!::isatty(0)) WriteAll(1, answer + "\n");
    return IsYesAnswer(answer) ? IdYes : IdNo;
}

namespace {

// The program's arguments as the Windows program would read them from its
// command line tail (CommandLineToArgvW): blanks separate; 2n backslashes and
// a quote give n backslashes and start or end quoting, 2n+1 and a quote give
// n backslashes and the quote; other backslashes are themselves.
std::vector<std::string> SplitCommandLine(const char* line)
{
    std::vector<std::string> args;
    const char* p = line ? line : "";
    for (;;) {
        while (*p == ' ' || *p == '\t') ++p;
        if (!*p) return args;
        std::string arg;
        bool quoted = false;
        while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
            size_t slashes = 0;
            while (*p == '\\') ++slashes, ++p;
            if (*p == '"') {
                arg.append(slashes / 2, '\\');
                if (slashes % 2) {
                    arg += '"';
                } else if (quoted && p[1] == '"') {
                    arg += '"';  // "" inside quotes is one quote
                    ++p;
                } else {
                    quoted = !quoted;
                }
                ++p;
            } else {
                arg.append(slashes, '\\');
                if (*p && (quoted || (*p != ' ' && *p != '\t'))) arg += *p++;
            }
        }
        args.push_back(arg);
    }
}

// The argument vector that runs file (relative names taken from folder) with
// parameters: 0, or why it cannot run here.
int ProgramArgs(const char* file, const char* parameters, const std::string& dir, std::vector<std::string>& args)
{
    std::string path = file ? file : "";
    if (!path.empty() && path[0] != '/' && !dir.empty()) path = dir + (dir.back() == '/' ? "" : "/") + path;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ErrorOfErrno(errno);
    char head[2] = {0, 0};
    ssize_t got = ::read(fd, head, 2);
    ::close(fd);
    if (got == 2 && head[0] == 'M' && head[1] == 'Z') {
        std::string wine = FindWine();
        if (wine.empty()) return ErrorBadExeFormat;  // a Windows program, and no wine to run it
        args = {wine, path};
    } else if (IsExecutableFile(path)) {
        args = {path};
    } else if (got == 2 && head[0] == '#' && head[1] == '!') {
        args = {"/bin/sh", path};
    } else {
        return ErrorBadExeFormat;
    }
    for (const std::string& arg : SplitCommandLine(parameters)) args.push_back(arg);
    return 0;
}

}  // namespace

int ShellExecute(Hwnd, const char*, const char* file, const char* parameters, const char* folder, int)
{
    std::string dir = folder ? folder : "";
    std::vector<std::string> args;
    int error = ProgramArgs(file, parameters, dir, args);
    return error != 0 ? error : StartDetached(args, dir);
}

int RunAndWait(const char* file, const char* parameters, const char* folder, uint32_t& exitCode)
{
    exitCode = 0;
    std::string dir = folder ? folder : "";
    std::vector<std::string> args;
    int error = ProgramArgs(file, parameters, dir, args);
    if (error != 0) return error;
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
#ifdef __linux__
    // What the installer starts and leaves behind becomes ours to wait for,
    // as a job object's processes are on Windows.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
#endif
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return ErrorOfErrno(errno);
    pid_t child = ::fork();
    if (child < 0) {
        int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        return ErrorOfErrno(err);
    }
    if (child == 0) {
        ::close(report[0]);
        ExecInChild(report[1], dir, argv);
    }
    ::close(report[1]);
    int err = 0;
    ssize_t got;
    while ((got = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof err)) return ErrorOfErrno(err);
    // Killed by a signal: a failure, as an installer that was ended is on Windows.
    exitCode = WIFEXITED(status) ? static_cast<uint32_t>(WEXITSTATUS(status)) : 1603u;
    // Then every descendant that outlived it.
    for (;;) {
        pid_t ended = ::waitpid(-1, nullptr, 0);
        if (ended < 0 && errno != EINTR) break;
    }
    return 0;
}

const char* const* GetArguments(int& count)
{
    // Read once: /proc/self/cmdline holds the arguments, each ended by a zero.
    static std::vector<std::string> held;
    static std::vector<const char*> pointers;
    static bool read = false;
    if (!read) {
        read = true;
        int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
        std::string all;
        if (fd >= 0) {
            char block[4096];
            ssize_t got;
            while ((got = ::read(fd, block, sizeof block)) > 0 || (got < 0 && errno == EINTR))
                if (got > 0) all.append(block, static_cast<size_t>(got));
            ::close(fd);
        }
        size_t at = all.find('\0');  // past the program's own name
        while (at != std::string::npos && at + 1 < all.size()) {
            size_t end = all.find('\0', at + 1);
            if (end == std::string::npos) end = all.size();
            held.push_back(all.substr(at + 1, end - at - 1));
            at = end;
        }
        for (const std::string& arg : held) pointers.push_back(arg.c_str());
        pointers.push_back(nullptr);
    }
    count = static_cast<int>(held.size());
    return pointers.data();
}

// Quoting under CommandLineToArgvW's rules: an argument with no blank or
// quote (and not empty) stays as it is; any other is put in quotes, each quote
// inside escaped with a backslash, and the backslashes before a quote (also
// the closing one) doubled; other backslashes are themselves.
std::string QuoteArguments(const char* const* args, int count)
{
    std::string line;
    for (int i = 0; i < count; ++i) {
        const char* arg = args[i];
        if (i > 0) line += ' ';
        if (*arg && !std::strpbrk(arg, " \t\n\v\"")) {
            line += arg;
            continue;
        }
        line += '"';
        for (const char* p = arg;; ++p) {
            size_t slashes = 0;
            while (*p == '\\') ++slashes, ++p;
            if (!*p || *p == '"') {
                line.append(2 * slashes, '\\');
                if (!*p) break;
                line += "\\\"";
            } else {
                line.append(slashes, '\\');
                line += *p;
            }
        }
        line += '"';
    }
    return line;
}

const char* GetArgumentLine()
{
    static std::string line;
    static bool made = false;
    if (!made) {
        made = true;
        int count = 0;
        const char* const* args = GetArguments(count);
        line = QuoteArguments(args, count);
    }
    return line.c_str();
}

void ShowErrorBox(const char* text, const char* title)
{
    WriteAll(2, std::string(title ? title : "") + ": " + (text ? text : "") + "\n");
}

}  // namespace platform
