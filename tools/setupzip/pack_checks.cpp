// The checks a package passes before anything is written: what would fail at
// the user's end, where nobody could do anything about it, fails here.
#include <cstring>
#include <string>

#include "packdefs/packdefs.h"
#include "platform/platform.h"
#include "tools/setupzip/pack.h"
#include "unzip/unzip.h"
#include "zipread/zipread.h"

namespace setupzip {

namespace {

constexpr uint16_t FlagEncrypted = 0x0001;
// Windows' classic MAX_PATH of 260 counts the terminating null, which leaves 259.
constexpr int MaxWindowsPath = 259;
// A temporary folder as Setup meets it on an ordinary Windows machine: a
// longish user name and the launcher's own folder below Temp.
const char TypicalTempFolder[] = "C:\\Users\\Firstname.Lastname\\AppData\\Local\\Temp\\Setup-00000000\\";

const char* MethodName(uint16_t method)
{
    switch (method) {
    case 9: return " (Deflate64)";
    case 12: return " (bzip2)";
    case 14: return " (LZMA)";
    case 93: return " (Zstandard)";
    case 95: return " (xz)";
    case 98: return " (PPMd)";
    case 99: return " (AES encryption)";
    default: return "";
    }
}

// Length in UTF-16 units, as Windows counts a path.
size_t Utf16Length(const std::string& utf8)
{
    size_t n = 0;
    for (unsigned char c : utf8) {
        // Every byte but a continuation byte (10xxxxxx) starts a character. "é" (C3 A9) counts
        // one; a four-byte character counts here and once more below, so two.
        if ((c & 0xC0) != 0x80) ++n;
        if (c >= 0xF0) ++n;  // a surrogate pair
    }
    return n;
}

std::string NameOf(const packdefs::EntrySearchRec& rec)
{
    // The search record holds the platform's separator; the name checks and the tests for folders
    // and the root below expect "/".
    std::string name = rec.EntryName;
    for (char& c : name)
        if (c == platform::PathSep) c = '/';
    return name;
}

}  // namespace

void CheckPackage(const std::string& path, const std::string& scratchFile, PackReport& report)
{
    // Refusals about single entries are collected and the loop goes on, so the user sees them
    // together; only an archive that cannot be opened or searched ends the check at once.
    auto refuse = [&](const std::string& entry, const std::string& why) { report.Refusals.push_back(entry + ": " + why); };
    if (!zipread::IsArchiveFile(path.c_str())) return refuse(path, "not a ZIP archive");
    packdefs::EntrySearchRec rec;
    std::memset(&rec, 0, sizeof rec);
    int32_t found = zipread::FindFirstEntry(path.c_str(), rec);
    if (found == -1) {
        // The search is closed on the failing paths too, not only after the loop.
        zipread::CloseEntrySearch(rec);
        return refuse(path, "not a ZIP archive (no end of central directory record)");
    }
    if (found == 1) {
        zipread::CloseEntrySearch(rec);
        return refuse(path, "its central directory cannot be read (damaged, or ZIP64)");
    }
    bool haveInstaller = false;
    std::string longest;
    int32_t methods = unzip::SupportedMethodsMask();
    for (; found == 0; found = zipread::FindNextEntry(rec)) {
        std::string name = NameOf(rec);
        std::string problem = PackageNameProblem(name);
        if (!problem.empty()) {
            refuse(name, problem);
            continue;
        }
        if (Utf16Length(name) > Utf16Length(longest)) longest = name;
        bool folder = name.back() == '/';
        // Only a file at the root counts: no "/" and the nine characters of "setup.exe", compared
        // without regard to ASCII case. "bin/Setup.exe" does not qualify.
        if (!folder && name.find('/') == std::string::npos && name.size() == 9) {
            std::string lower = name;
            for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            if (lower == "setup.exe") haveInstaller = true;
        }
        if (rec.GpFlags & FlagEncrypted) {
            refuse(name, "encrypted, which Setup cannot decode");
            continue;
        }
        // The test against 30 must come first, as it keeps the shift within 32 bits: method 93
        // never reaches it. Method 8 looks at bit 8 of the mask, 0x100.
        if (rec.CompMethod > 30 || !(methods & (int32_t{1} << rec.CompMethod))) {
            refuse(name, "compression method " + std::to_string(rec.CompMethod) + MethodName(rec.CompMethod) +
                             ", which Setup cannot decode");
            continue;
        }
        if (folder) continue;
        // Decoding for real is what proves the data. All entries share the one scratch file,
        // deleted after each whether it decoded or not, so the disk holds at most one unpacked
        // entry.
        int result = unzip::ExtractEntry(path.c_str(), scratchFile.c_str(), 0, rec.LocalHeaderPos, 0, 0);
        platform::DeleteFile(scratchFile.c_str());
        if (result != packdefs::ExtractOk) refuse(name, std::string("does not decode: ") + packdefs::ExtractResultText(result));
    }
    zipread::CloseEntrySearch(rec);
    if (!haveInstaller) refuse("Setup.exe", "not at the package's root; Setup starts it after unpacking");

    // The sizeof counts the terminating null, hence the minus one. The typical folder has 62
    // characters, so 259 - 62 leaves 197: a name of 197 passes and one of 198 brings the warning.
    // The longest name alone decides, as the shorter ones fit whenever it does.
    size_t budget = MaxWindowsPath - (sizeof TypicalTempFolder - 1);
    if (Utf16Length(longest) > budget)
        report.Warnings.push_back(longest + ": " + std::to_string(Utf16Length(longest)) +
                                  " characters; below a typical temporary folder such as " + TypicalTempFolder +
                                  " names have " + std::to_string(budget) + " before Windows' limit of " +
                                  std::to_string(MaxWindowsPath) + " characters");
}

}  // namespace setupzip
