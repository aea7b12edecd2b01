// The operating system as the rest of the program sees it: a small run-time
// library (byte-addressed file records with a pending I/O result, one raised
// error type) and the subset of Win32 that the launcher and the engine call.
// On Windows these are thin calls of the real API; on POSIX they are our own
// stand-ins. Nothing outside platform/ includes <windows.h> or POSIX headers.
// All 8-bit text that crosses this layer, paths and names included, is UTF-8;
// on Windows the layer speaks UTF-16 to the system (the W functions).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace platform {

#ifdef _WIN32
constexpr char PathSep = '\\';
#else
constexpr char PathSep = '/';
#endif

// Error codes, in Windows' numbering, that callers look at.
constexpr int ErrorFileNotFound = 2;
constexpr int ErrorPathNotFound = 3;
constexpr int ErrorAccessDenied = 5;
constexpr int ErrorSharingViolation = 32;
constexpr int ErrorHandleDiskFull = 39;
constexpr int ErrorDiskFull = 112;
constexpr int ErrorFilenameTooLong = 206;
constexpr int ErrorNegativeSeek = 131;
constexpr int ErrorReadFault = 100;   // a read that came up short where a whole block was required
constexpr int ErrorWriteFault = 101;  // a write that came up short
constexpr int ErrorNotOpen = 103;

// The one error the run-time library raises. Only the launcher's last-chance
// handler catches it (besides std::bad_alloc).
// (A std::exception of its own rather than a std::runtime_error: that one
// would link libstdc++'s second string implementation into every program.)
// Code built without exceptions (the shipped launcher) never makes one: there
// every raise goes straight to the last-chance handler, as nothing could catch it.
class RuntimeError : public std::exception {
public:
    RuntimeError(int code, const std::string& what) : what_(what), code_(code) {}
    const char* what() const noexcept override { return what_.c_str(); }
    int Code() const { return code_; }

private:
    std::string what_;
    int code_;
};

// The run-time library's words for an error code ("File access denied", ...;
// "I/O error" for a code without words of its own).
const char* ErrorText(int code);
// Raise RuntimeError(code, what), RuntimeError(code, ErrorText(code)) and
// std::bad_alloc; without exceptions, end in LastChance with their text.
[[noreturn]] void RaiseRuntimeError(int code, const char* what);
[[noreturn]] void RaiseIoError(int code);
[[noreturn]] void RaiseOutOfMemory();

// The last-chance handler's words for a run-time error, "<what> (error <code>).",
// into out (cut short to fit size, always terminated).
constexpr size_t LastChanceTextSize = 512;
void RuntimeErrorText(int code, const char* what, char* out, size_t size);
extern const char OutOfMemoryText[];  // "Out of memory."
// The run-time library's last-chance handler: the "Application Error" box
// (ShowErrorBox) with text, then the end of the process with exit code 1.
// A file named by DeleteAtLastChance (the path is kept, not copied; null
// forgets it) is deleted first.
[[noreturn]] void LastChance(const char* text);
void DeleteAtLastChance(const char* path);
// How a packed program's last chance ends instead: with exitCode, its box
// shown or not (a silent run shows none), and folder (kept, not copied; null:
// none) deleted with everything in it.
void SetLastChanceExit(int exitCode, bool showBox, const char* folder);

// ---- run-time library: files ----

// A file bound to a path, read and written one byte record at a time.
// (Owned buffers rather than std::string and std::vector, whose library
// parts would bring exception handling into the launcher built without it.)
struct FileRec {
    intptr_t Handle = -1;  // -1: not open
    std::unique_ptr<char[]> Name;  // null: never assigned
    // A file opened for reading is read ahead in blocks larger than its
    // callers ask for, which saves system calls, not bytes: Pos is the
    // caller's position, Ahead[0..AheadLen) the file's bytes from AheadStart.
    bool Reading = false;
    int64_t Pos = 0;
    int64_t AheadStart = 0;
    int32_t AheadLen = 0;
    int32_t NextFill = 0;
    std::unique_ptr<unsigned char[]> Ahead;  // the largest fill; kept across opens of the same record
    bool Borrowed = false;          // opened on a held file's handle (OpenOnHeld)
    uint32_t AheadGeneration = 0;   // the hold the block was read under; 0: none
    // A held region: positions count from RegionBase, and the file ends
    // RegionLength bytes after it (-1: the whole file).
    int64_t RegionBase = 0;
    int64_t RegionLength = -1;
    // Opened on a hold of bytes in memory: they are read instead of the handle.
    const unsigned char* Memory = nullptr;
};

void AssignFile(FileRec& f, const char* path);
void OpenForReading(FileRec& f);            // existing file, read-only
void CreateForWriting(FileRec& f);          // new or truncated file
void SeekFile(FileRec& f, int64_t pos);     // absolute position, 64-bit on every build
int32_t ReadBlock(FileRec& f, void* buf, int32_t n);         // returns the count read; end of file is no error
void ReadExact(FileRec& f, void* buf, int32_t n);            // a short read is an error
int32_t WriteBlock(FileRec& f, const void* buf, int32_t n);  // returns the count written
void CloseFile(FileRec& f);
void EraseFile(FileRec& f);                 // by the bound name; the file must be closed
int64_t FileSizeOf(FileRec& f);             // raises RuntimeError on failure
// The positional source an archive is read through: a file opened once for a
// run over an archive's entries, a region of one, or bytes in memory. Records
// opened on it (OpenOnHeld) share its handle and read positionally, so any
// number of them, on any threads, read it at once; closing such a record
// leaves the handle open, and a record keeps its read-ahead block from one
// open on the same hold to the next. Each hold is its caller's own: two runs,
// even of one file, never share a handle or a block. The file (or the bytes)
// must not change meanwhile, and the hold must outlive every record opened on it.
class HeldFile {
public:
    explicit HeldFile(const char* path);
    // Only the region [base, base + length) of the file, which records opened
    // on the hold see as the whole file: their positions start at base, and
    // their reads and size stop at its end (a package inside a program).
    HeldFile(const char* path, int64_t base, int64_t length);
    // size bytes at data as the file; they must outlive the hold.
    HeldFile(const void* data, uint64_t size);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    // 0, or the code OpenForReading left.
    int Result() const { return result_; }
    // Where the held bytes start in the file (0: a whole file, or memory).
    int64_t Base() const { return base_; }

private:
    friend void OpenOnHeld(FileRec& f, const HeldFile& held);
    intptr_t handle_ = -1;
    uint32_t generation_ = 0;  // never 0 once open: tells this hold's blocks from any other's
    int result_ = 0;
    int64_t base_ = 0;
    int64_t length_ = -1;
    const unsigned char* memory_ = nullptr;
};
// Opens f on the held file's handle, as OpenForReading would open the file by
// its name (which f keeps as it was).
void OpenOnHeld(FileRec& f, const HeldFile& held);
// Every operation above leaves its outcome as the pending I/O result: 0 or an
// error code. Reading it clears it; the next operation overwrites it.
int IoResult();
// The code of the latest file operation above that failed, kept until
// ClearIoFailure: IoResult is long cleared by the time a caller of the engine
// wants to say why an entry could not be written.
int LastIoFailure();
void ClearIoFailure();
// Raises the pending I/O result, if any, as a RuntimeError.
void CheckIo();
// The run-time library's open mode; only read-only (0) is used.
void SetFileMode(int mode);
int FileMode();

// ---- files and folders (Win32 subset) ----

constexpr uint32_t InvalidFileAttributes = 0xFFFFFFFFu;
constexpr uint32_t AttrReadOnly = 0x01;
constexpr uint32_t AttrDirectory = 0x10;

uint32_t GetFileAttributes(const char* path);
bool SetFileAttributes(const char* path, uint32_t attributes);
int SetCurrentFolder(const char* path);  // 0 or the error code
int MakeFolder(const char* path);        // 0 or the error code
bool DeleteFile(const char* path);
// Creates a file for writing that is to become f's file, always by an
// exclusive create, so that no other writer, in this process or another, can
// have its bytes mixed in: at f's path itself where nothing is there yet;
// else a new one beside it under a temporary name that no other file has,
// taken by the exclusive create itself (a random name, another one while it
// finds the name taken), and f is bound to the temporary name from then on
// (EraseFile deletes that). A missing folder fails as ErrorPathNotFound.
void CreateOutputFile(FileRec& f);
// Moves the closed temporary file of CreateOutputFile onto path, over
// whatever file is there (a symbolic link, on Windows a reparse point, at the
// path is replaced, never followed). Leaves the outcome as the I/O result
// (the system's code noted as for a failed write); on failure the temporary
// file stays for the caller to erase. Nothing for a file made at its own
// path.
void FinishOutputFile(FileRec& f, const char* path);
// On the calling thread, FinishOutputFile takes the path only where nothing
// is: whatever is at the path already (a file, a folder, a link) is left as
// it is and it fails with an error that IsExistsError knows. For callers that
// looked at nothing before and take such an entry the careful way later.
void SetNewFilesOnly(bool on);
bool IsExistsError(int systemError);
// Gives the open file the permission bits of a Unix mode, masked by the
// process's umask; never setuid, setgid or sticky. Nothing on Windows.
void SetPermissions(FileRec& f, uint32_t mode);
// True when path itself, not what it leads to, is a symbolic link (on
// Windows: a reparse point).
bool IsLink(const char* path);
// A symbolic link at path with the text target, replacing a file or link
// there: 0 or the error code. Windows makes none (ErrorAccessDenied).
int MakeSymbolicLink(const char* target, const char* path);
// Takes the MS-DOS date and time (date in the high half) as local time and sets
// it as the open file's last-write time; creation and access times stay.
void SetFileTimeFromDos(FileRec& f, uint32_t dosDateTime);

// ---- time and keys ----

uint32_t GetTickCount();
// Negative (top bit set) while the key with this virtual-key code is down.
int16_t GetAsyncKeyState(int virtualKey);
#ifndef _WIN32
// POSIX has no global key state; tests and tools press keys here.
void SetSimulatedKeyDown(int virtualKey, bool down);
#endif

// ---- windows and the thread's message queue ----

using Hwnd = uintptr_t;
constexpr uint32_t WmQuit = 0x0012;
constexpr uint32_t WmCommand = 0x0111;
constexpr uint32_t WmUser = 0x0400;

// A window procedure of ours; context is what CreateNotifyWindow was given.
using WindowProc = intptr_t (*)(Hwnd window, uint32_t message, uintptr_t wParam, intptr_t lParam, void* context);

// An invisible window of this thread that hands its messages to proc. Its
// handle fits in 16 bits, as the engine stores it.
Hwnd CreateNotifyWindow(WindowProc proc, void* context);
void DestroyNotifyWindow(Hwnd window);

// A message taken from the queue, opaque outside the platform layer.
struct Message {
    alignas(8) unsigned char Raw[64];
};
uint32_t MessageId(const Message& msg);

bool PeekMessage(Message& msg);  // any window, any message, removed from the queue
bool IsDialogMessage(Hwnd dialog, Message& msg);
void TranslateMessage(const Message& msg);
intptr_t DispatchMessage(const Message& msg);
intptr_t SendMessage(Hwnd window, uint32_t message, uintptr_t wParam, intptr_t lParam);
bool PostMessage(Hwnd window, uint32_t message, uintptr_t wParam, intptr_t lParam);
void PostQuitMessage(int exitCode);

}  // namespace platform
