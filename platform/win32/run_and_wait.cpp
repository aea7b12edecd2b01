// The launcher's own arguments, and the installer run to its end: started by
// ShellExecuteEx so that Windows may elevate it, followed through a job
// object where Windows lets us, so that what it starts is waited for too.
#include "platform/launcher_platform.h"

#include <memory>

#include "platform/win32/utf16.h"
#include "platform/win32/win.h"

#include <shellapi.h>

namespace platform {

using win32::Utf8ToWide;
using win32::WideToUtf8;

const char* const* GetArguments(int& count)
{
    static char** args = nullptr;
    static int held = 0;
    if (!args) {
        int n = 0;
        wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
        held = wide && n > 1 ? n - 1 : 0;  // past the program's own name
        args = new char*[held + 1];
        for (int i = 0; i < held; ++i) {
            size_t size = WideToUtf8(wide[i + 1], -1, nullptr, 0);
            args[i] = new char[size];
            WideToUtf8(wide[i + 1], -1, args[i], size);
        }
        args[held] = nullptr;
        if (wide) ::LocalFree(wide);
    }
    count = held;
    return args;
}

const char* GetArgumentLine()
{
    static char* line = nullptr;
    if (!line) {
        // Past the program's name as CommandLineToArgvW takes it: up to the
        // closing quote when it starts with one, else up to the first blank.
        const wchar_t* p = ::GetCommandLineW();
        if (*p == L'"') {
            ++p;
            while (*p && *p != L'"') ++p;
            if (*p) ++p;
        } else {
            while (*p && *p != L' ' && *p != L'\t') ++p;
        }
        while (*p == L' ' || *p == L'\t') ++p;
        size_t size = WideToUtf8(p, -1, nullptr, 0);
        line = new char[size];
        WideToUtf8(p, -1, line, size);
    }
    return line;
}

namespace {

// The job that the installer and what it starts run in, with ourselves in it
// from before the start, so that no process it starts at once escapes. A
// process that asks to leave the job may (an installer may need that).
struct Job {
    HANDLE job = nullptr;
    HANDLE port = nullptr;
    bool self = false;

    Job()
    {
        job = ::CreateJobObjectW(nullptr, nullptr);
        if (!job) return;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
        ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        port = ::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
        if (port) {
            JOBOBJECT_ASSOCIATE_COMPLETION_PORT link = {job, port};
            if (!::SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation, &link, sizeof link)) {
                ::CloseHandle(port);
                port = nullptr;
            }
        }
        // Fails inside a job that allows no other (Windows before 8).
        self = ::AssignProcessToJobObject(job, ::GetCurrentProcess()) != 0;
    }
    ~Job()
    {
        if (port) ::CloseHandle(port);
        if (job) ::CloseHandle(job);
    }

    // Whether what the process starts is followed: it started in the job with
    // us, or is put in it now. An elevated installer is not our child and
    // stays outside: it is waited for alone, and the job then holds only us.
    bool Follow(HANDLE process)
    {
        if (!job || !port) return false;
        return self || ::AssignProcessToJobObject(job, process) != 0;
    }

    // Until no process but ourselves is left in the job. Every process's end
    // posts a message to the port, so the count is read again after each.
    void WaitForTheRest()
    {
        DWORD ours = self ? 1 : 0;
        for (;;) {
            JOBOBJECT_BASIC_ACCOUNTING_INFORMATION counts;
            if (!::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &counts, sizeof counts,
                                             nullptr))
                return;
            if (counts.ActiveProcesses <= ours) return;
            DWORD message;
            ULONG_PTR key;
            LPOVERLAPPED overlapped;
            if (!::GetQueuedCompletionStatus(port, &message, &key, &overlapped, INFINITE)) return;
        }
    }
};

}  // namespace

int RunAndWait(const char* file, const char* parameters, const char* folder, uint32_t& exitCode)
{
    exitCode = 0;
    Job job;
    std::unique_ptr<wchar_t[]> wideFile = Utf8ToWide(file);
    std::unique_ptr<wchar_t[]> wideParameters = Utf8ToWide(parameters);
    std::unique_ptr<wchar_t[]> wideFolder = Utf8ToWide(folder);
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpFile = wideFile.get();
    info.lpParameters = wideParameters.get();
    info.lpDirectory = wideFolder.get();
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info)) {
        DWORD error = ::GetLastError();
        switch (error) {
        case ERROR_NO_ASSOCIATION:
        case ERROR_BAD_FORMAT: return ErrorBadExeFormat;
        case 0: return ErrorFileNotFound;
        default: return static_cast<int>(error);
        }
    }
    // Handed to a program that was running already: nothing of ours to wait for.
    if (!info.hProcess) return 0;
    bool followed = job.Follow(info.hProcess);
    ::WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    if (!::GetExitCodeProcess(info.hProcess, &code)) code = 1603;
    ::CloseHandle(info.hProcess);
    exitCode = code;
    if (followed) job.WaitForTheRest();
    return 0;
}

}  // namespace platform
