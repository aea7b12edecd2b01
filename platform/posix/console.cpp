// Terminal, paths, scratch folders, Ctrl-C and standard input over POSIX.
#include "platform/console.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace platform {

namespace {

// The signal that stopped the run (0: none), set by the signal handler, read
// by the main thread and the extraction's workers: an atomic that needs no
// lock is safe in a handler and between threads.
std::atomic<int> g_interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may not wait for a lock");

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_before[3];  // what each of them did before CatchInterrupt
bool g_caught = false;

void OnInterrupt(int signal) { g_interrupted.store(signal, std::memory_order_relaxed); }

}  // namespace

std::string CurrentFolder()
{
    char buf[PATH_MAX];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }
bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }
bool StdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

void UseUtf8Console() {}

int TerminalColumns()
{
    struct winsize size;
    // Gives 0 when stderr is no terminal: the ioctl then fails and size stays unfilled, so it must
    // not be read.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

// Joins by text alone, resolving no links or dots inside the path: in /home/a, "b/c" becomes
// /home/a/b/c, while "." or an empty path gives /home/a/ with its slash. In the root folder the
// slash is already there and is not doubled.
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
    // mkdtemp replaces the six X's inside pattern itself, so after success pattern is the real
    // folder's path.
    if (!::mkdtemp(&pattern[0])) return std::string();  // made with mode 0700
    return pattern + '/';
}

bool RemoveFolder(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

bool PathExists(const std::string& path)
{
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link whose target is gone still counts as
    // existing.
    return ::lstat(path.c_str(), &st) == 0;
}

// Compares device and inode after following links, so two spellings or hard links of one file
// match; a path that cannot be looked up matches nothing.
bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int ReplaceByRename(const std::string& from, const std::string& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void CatchInterrupt()
{
    // Without SA_RESTART: a read of the terminal or a pipe returns at once.
    // SIGTERM and SIGHUP that the caller ignores stay ignored (nohup); Ctrl-C
    // is caught even so, as a shell's background job has it ignored.
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = &OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < 3; ++i) {
        int signal = kStopSignals[i];
        ::sigaction(signal, nullptr, &g_before[i]);
        if (signal != SIGINT && g_before[i].sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &action, nullptr);
    }
    g_caught = true;
}

void ReleaseInterrupt()
{
    if (!g_caught) return;
    for (size_t i = 0; i < 3; ++i) ::sigaction(kStopSignals[i], &g_before[i], nullptr);
    g_caught = false;
}

bool InterruptRequested() { return g_interrupted.load(std::memory_order_relaxed) != 0; }
void RequestInterrupt() { g_interrupted.store(SIGINT, std::memory_order_relaxed); }
void ClearInterrupt() { g_interrupted.store(0, std::memory_order_relaxed); }

int InterruptExitStatus()
{
    int signal = g_interrupted.load(std::memory_order_relaxed);
    return 128 + (signal ? signal : SIGINT);
}

const char* InterruptName()
{
    switch (g_interrupted.load(std::memory_order_relaxed)) {
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "";
    }
}

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

int32_t ReadStdin(void* buf, int32_t n)
{
    // A stop signal that comes between a look at the flag and a read would
    // leave the read waiting on a pipe that may never deliver: the signals
    // are held back while the flag is read and let in only by ppoll.
    sigset_t held, before;
    sigemptyset(&held);
    for (int signal : kStopSignals) sigaddset(&held, signal);
    for (;;) {
        ::pthread_sigmask(SIG_BLOCK, &held, &before);
        bool stop = InterruptRequested();
        struct pollfd input = {STDIN_FILENO, POLLIN, 0};
        int ready = stop ? -1 : ::ppoll(&input, 1, nullptr, &before);
        int pollError = errno;
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        if (stop || InterruptRequested()) return -1;
        if (ready < 0 && pollError == EINTR) continue;
        ssize_t got = ::read(STDIN_FILENO, buf, static_cast<size_t>(n));
        if (got >= 0) return static_cast<int32_t>(got);
        if (errno != EINTR || InterruptRequested()) return -1;
    }
}

std::string SystemErrorText(int code) { return std::strerror(code); }

bool IsDiskFullError(int code) { return code == ENOSPC || code == EDQUOT; }

}  // namespace platform
