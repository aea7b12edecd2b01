/*
 * Writes one archive entry to disk and reports the result as words, a reason code and a system
 * error. The path comes from JoinEntryPath; a trailing separator on it then selects making a
 * folder, anything else goes to the unzip engine. A link entry passes through the engine as well,
 * because its target is stored as its data, and the file is turned into a link afterwards.
 */
#include "extract/entry_write.h"

#include <cstring>

#include "extract/folders.h"
#include "extract/links.h"
#include "packdefs/zip_format.h"
#include "platform/platform.h"

namespace extract {

namespace {

constexpr char kSep = platform::PathSep;

}  // namespace

bool IsLinkEntry(const packdefs::ArchiveEntry& entry)
{
    // The upper 16 bits hold the Unix mode: 0120777 masked with 0170000 leaves 0120000, a symbolic
    // link.
    return !NativeWindowsRules && entry.HostSystem == zipformat::HostUnix &&
           ((entry.ExternalAttr >> 16) & 0170000) == 0120000;
}

const char* ExtractListedEntry(const char* archivePath, const char* destination, const packdefs::ArchiveEntry& entry,
                               uint16_t progressWindow, int16_t progressCommand, int& reason, int& systemError,
                               KnownFolder* known, const platform::HeldFile* held, const unzip::Progress* told,
                               unzip::Outcome* outcome)
{
    reason = packdefs::ExtractOk;
    systemError = 0;
    char output[packdefs::MaxPathChars + 1];
    // Keeps a failure left by an earlier entry from being reported as this one's.
    platform::ClearIoFailure();
    if (const char* why = JoinEntryPath(destination, entry.Name, output, known)) {
        // Tells a path that is too long, reported as a failed write, from a refused name or a link
        // on the way, which both become EntryUnsafeName.
        if (JudgeEntryName(entry.Name, NativeWindowsRules) == nullptr &&
            std::strlen(destination) + std::strlen(entry.Name) > static_cast<size_t>(packdefs::MaxPathChars)) {
            // Refused before the system is asked, which would have said this.
            reason = packdefs::ExtractWriteFailed;
            systemError = platform::ErrorFilenameTooLong;
        } else {
            reason = EntryUnsafeName;
        }
        return why;
    }
    size_t length = std::strlen(output);
    if (length > 0 && output[length - 1] == kSep) {
        // ForceFolder returns nothing, so the check after it decides; a folder that was already
        // there counts as success.
        ForceFolder(output);
        if (FolderExists(output)) return nullptr;
        reason = EntryFolderFailed;
        return "cannot make the folder";
    }
    int result;
    // Without held, told is ignored and progress goes to the window.
    if (told && held) {
        unzip::FileSink sink(output, 0);
        unzip::Outcome o = unzip::ExtractToSink(*held, entry, sink, *told);
        if (outcome) *outcome = o;
        result = o.Result;
    } else {
        result = held ? unzip::ExtractHeldEntry(*held, output, 0, entry, progressWindow, progressCommand)
                      : unzip::ExtractEntryWithSizes(archivePath, output, 0, entry, progressWindow,
                                                     progressCommand);
        // Only the result is filled in on this path; the CRC and size in outcome stay as the
        // caller set them.
        if (outcome) outcome->Result = result;
    }
    if (result != packdefs::ExtractOk) {
        reason = result;
        if (result == packdefs::ExtractWriteFailed) systemError = platform::LastIoFailure();
        return packdefs::ExtractResultText(result);
    }
    if (!IsLinkEntry(entry)) return nullptr;
    // Replaces the file just written, which is deleted even when the link is then refused.
    const char* why = MakeLinkFromFile(entry.Name, output);
    if (why != nullptr) reason = EntryUnsafeName;
    return why;
}

const char* ExtractListedEntry(const char* archivePath, const char* destination, const packdefs::ArchiveEntry& entry,
                               uint16_t progressWindow, int16_t progressCommand)
{
    int reason, systemError;
    return ExtractListedEntry(archivePath, destination, entry, progressWindow, progressCommand, reason, systemError);
}

}  // namespace extract
