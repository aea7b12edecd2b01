// Deleting the run's folder over Win32: depth first, reparse points deleted
// themselves rather than followed, what is in use marked for the next start.
#include "platform/launcher_platform.h"

#include <cstring>
#include <memory>

#include "platform/win32/utf16.h"
#include "platform/win32/win.h"

namespace platform {

namespace {

// Room for the long form of a path (32767 units and the zero).
constexpr size_t RoomUnits = 32768;

struct Removal {
    wchar_t* path;  // the entry being deleted, grown and cut back as the walk goes
    FolderRemoval result = FolderRemoval::Removed;

    // Deleted now, or at the next start when it is in use.
    void Gone(BOOL deleted)
    {
        if (deleted) return;
        // What is not there cannot be in use; Windows would mark it all the same.
        DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
            ::MoveFileExW(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
            if (result == FolderRemoval::Removed) result = FolderRemoval::AtRestart;
        } else {
            result = FolderRemoval::Left;
        }
    }

    // path[0, length) names a folder: everything in it, then the folder.
    void Folder(size_t length)
    {
        if (length + 3 < RoomUnits) {
            std::memcpy(path + length, L"\\*", 3 * sizeof(wchar_t));
            WIN32_FIND_DATAW found;
            HANDLE find = ::FindFirstFileW(path, &found);
            if (find != INVALID_HANDLE_VALUE) {
                do {
                    const wchar_t* name = found.cFileName;
                    if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
                    size_t n = ::lstrlenW(name);
                    if (length + 1 + n >= RoomUnits) {
                        result = FolderRemoval::Left;
                        continue;
                    }
                    path[length] = L'\\';
                    std::memcpy(path + length + 1, name, (n + 1) * sizeof(wchar_t));
                    DWORD attr = found.dwFileAttributes;
                    if ((attr & FILE_ATTRIBUTE_DIRECTORY) && !(attr & FILE_ATTRIBUTE_REPARSE_POINT)) {
                        Folder(length + 1 + n);
                    } else {
                        if (attr & FILE_ATTRIBUTE_READONLY)
                            ::SetFileAttributesW(path, attr & ~DWORD(FILE_ATTRIBUTE_READONLY));
                        // A link to a folder goes as a folder, a link to a file as a file.
                        Gone((attr & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(path) : ::DeleteFileW(path));
                    }
                } while (::FindNextFileW(find, &found));
                ::FindClose(find);
            }
        }
        path[length] = 0;
        // Marked after its files, so that the next start deletes them first.
        Gone(::RemoveDirectoryW(path));
    }
};

}  // namespace

FolderRemoval RemoveRunFolder(const char* folder)
{
    std::unique_ptr<wchar_t[]> given = win32::Utf8ToWide(folder);
    std::unique_ptr<wchar_t[]> room(new wchar_t[RoomUnits]);
    // The long form for a drive path, so that a deep tree is reached too.
    size_t length = 0;
    const wchar_t* p = given.get();
    if (p[0] && p[1] == L':' && p[2] == L'\\') {
        std::memcpy(room.get(), L"\\\\?\\", 4 * sizeof(wchar_t));
        length = 4;
    }
    size_t n = ::lstrlenW(p);
    while (n > 0 && (p[n - 1] == L'\\' || p[n - 1] == L'/')) --n;
    if (n == 0 || length + n >= RoomUnits) return FolderRemoval::Left;
    std::memcpy(room.get() + length, p, n * sizeof(wchar_t));
    length += n;
    Removal removal{room.get()};
    removal.Folder(length);
    return removal.result;
}

}  // namespace platform
