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
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The package, when the program was linked with one (see launcher/CMakeLists.txt):
// the resource of type "ZIP" and identifier 1. Weak, so that programs without
// a package (the tests) link and find no resource, as Windows would.
extern "C" {
extern const unsigned char setup_resource_ZIP_1[] __attribute__((weak));
extern const unsigned char setup_resource_ZIP_1_end[] __attribute__((weak));
}

namespace platform {

namespace {

constexpr ResourceHandle PackageResource = 1;
constexpr ModuleHandle OwnModule = 1;

[[noreturn]] void RefuseTempFolder(const std::string& folder, const std::string& why)
{
    RaiseRuntimeError(ErrorAccessDenied, ("Temporary folder " + folder + " refused: " + why).c_str());
}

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

void CannotStart(const std::string& path, const std::string& why)
{
    WriteAll(2, "Setup: cannot start " + path + ": " + why + "\n");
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

// Forks twice so that the started program is nobody's child to wait for.
void StartDetached(const std::vector<std::string>& args, const std::string& folder, const std::string& path)
{
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t child = ::fork();
    if (child < 0) {
        CannotStart(path, std::strerror(errno));
        return;
    }
    if (child == 0) {
        ::setsid();
        if (::fork() != 0) ::_exit(0);
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
            CannotStart(path, "cannot enter " + folder);
            ::_exit(127);
        }
        int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) {
            ::dup2(null, 0);
            if (null != 0) ::close(null);
        }
        ::execv(argv[0], argv.data());
        CannotStart(path, std::strerror(errno));
        ::_exit(127);
    }
    int status;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

void RestrictDllSearch() {}

std::string PrivateTempFolder(const std::string& base)
{
    std::string folder = base;
    if (folder.empty() || folder.back() != '/') folder += '/';
    folder += "setup-" + std::to_string(::geteuid());
    if (::mkdir(folder.c_str(), 0700) == 0) {
        ::chmod(folder.c_str(), 0700);  // whatever the umask
    } else if (errno != EEXIST) {
        RaiseRuntimeError(errno == ENOENT ? ErrorPathNotFound : ErrorAccessDenied,
                          ("Cannot make the temporary folder " + folder + ": " + std::strerror(errno)).c_str());
    }
    folder += '/';
    struct stat st;
    if (::lstat(folder.substr(0, folder.size() - 1).c_str(), &st) != 0)
        RefuseTempFolder(folder, std::strerror(errno));
    if (S_ISLNK(st.st_mode)) RefuseTempFolder(folder, "it is a symbolic link");
    if (!S_ISDIR(st.st_mode)) RefuseTempFolder(folder, "it is not a folder");
    if (st.st_uid != ::geteuid()) RefuseTempFolder(folder, "it belongs to another user");
    if ((st.st_mode & 077) != 0) RefuseTempFolder(folder, "other users can reach it");
    return folder;
}

uint32_t GetTempPath(uint32_t bufferLength, char* buffer)
{
    std::string folder;
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir && *tmpdir) {
        folder = tmpdir;
        if (folder.back() != '/') folder += '/';
    } else {
        folder = PrivateTempFolder("/tmp");
    }
    uint32_t length = static_cast<uint32_t>(folder.size());
    if (length >= bufferLength) return length + 1;
    std::memcpy(buffer, folder.c_str(), folder.size() + 1);
    return length;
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
    if (!setup_resource_ZIP_1 || !setup_resource_ZIP_1_end) return 0;
    if (id != 1 || !type || Lower(type) != "zip") return 0;
    return PackageResource;
}

const void* LoadResource(ModuleHandle, ResourceHandle resource)
{
    return resource == PackageResource ? setup_resource_ZIP_1 : nullptr;
}

uint32_t SizeofResource(ModuleHandle, ResourceHandle resource)
{
    if (resource != PackageResource) return 0;
    return static_cast<uint32_t>(setup_resource_ZIP_1_end - setup_resource_ZIP_1);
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
    WriteAll(1, shown);
    if (!question) return IdOk;
    std::string answer = ReadAnswerLine();
    // A terminal has echoed the answer; from a pipe, show what was read.
    if (!::isatty(0)) WriteAll(1, answer + "\n");
    return IsYesAnswer(answer) ? IdYes : IdNo;
}

void ShellExecute(Hwnd, const char*, const char* file, const char* parameters, const char* folder, int)
{
    std::string dir = folder ? folder : "";
    std::string path = file ? file : "";
    if (!path.empty() && path[0] != '/' && !dir.empty()) path = dir + (dir.back() == '/' ? "" : "/") + path;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return CannotStart(path, std::strerror(errno));
    char head[2] = {0, 0};
    ssize_t got = ::read(fd, head, 2);
    ::close(fd);
    std::vector<std::string> args;
    if (got == 2 && head[0] == 'M' && head[1] == 'Z') {
        std::string wine = FindWine();
        if (wine.empty()) return CannotStart(path, "it is a Windows program and wine is not installed");
        args = {wine, path};
    } else if (IsExecutableFile(path)) {
        args = {path};
    } else if (got == 2 && head[0] == '#' && head[1] == '!') {
        args = {"/bin/sh", path};
    } else {
        return CannotStart(path, "not a program this system can run");
    }
    if (parameters && *parameters) args.push_back(parameters);
    StartDetached(args, dir, path);
}

void ShowErrorBox(const char* text, const char* title)
{
    WriteAll(2, std::string(title ? title : "") + ": " + (text ? text : "") + "\n");
}

}  // namespace platform
