// The checks a package passes before anything is written: what would fail at
// the user's end, where nobody could do anything about it, fails here.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/unzipall.h"
#include "packdefs/packdefs.h"
#include "platform/platform.h"
#include "tools/setupzip/messages.h"
#include "tools/setupzip/pack.h"
#include "unzip/unzip.h"
#include "zipread/archive.h"
#include "zipread/zipread.h"

namespace setupzip {

namespace {

constexpr uint16_t FlagEncrypted = 0x0001;
constexpr uint16_t FlagDescriptor = 0x0008;
constexpr uint32_t LocalHeaderSig = 0x04034B50;
constexpr uint32_t DescriptorSig = 0x08074B50;
constexpr uint32_t LocalHeaderSize = 30;
// Windows' classic MAX_PATH of 260 counts the terminating null, which leaves 259.
constexpr int MaxWindowsPath = 259;
// A temporary folder as Setup meets it on an ordinary Windows machine: a
// longish user name and the launcher's own folder below Temp.
const char TypicalTempFolder[] = "C:\\Users\\Firstname.Lastname\\AppData\\Local\\Temp\\Setup-00000000\\";

// " (name)" of a method that has one, for the refusal.
std::string MethodName(uint16_t method)
{
    std::string words = MethodWords(method);
    return words == "unknown" ? std::string() : " (" + words + ")";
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

std::string NameOf(const char* entryName)
{
    std::string name = entryName;
    for (char& c : name)
        if (c == platform::PathSep) c = '/';
    return name;
}

// Up to n bytes of the file at pos; the count read.
size_t ReadAt(std::ifstream& in, uint64_t pos, uint8_t* buf, size_t n)
{
    in.clear();
    in.seekg(static_cast<std::streamoff>(pos));
    if (!in) return 0;
    in.read(reinterpret_cast<char*>(buf), static_cast<std::streamsize>(n));
    return static_cast<size_t>(in.gcount());
}

// The local record of an entry against its central one, read from the
// archive's file: the CRC the local header or the data descriptor gives, and
// the descriptor's sizes. Setup goes by the central directory; an archive
// whose records disagree is damaged, and other tools read it otherwise. ""
// or what differs.
std::string CompareLocalRecord(std::ifstream& zip, const packdefs::ArchiveEntry& f)
{
    uint8_t h[LocalHeaderSize];
    if (f.LocalHeaderPos < 0 || ReadAt(zip, uint64_t(f.LocalHeaderPos), h, sizeof h) != sizeof h ||
        pe::Get32(h) != LocalHeaderSig)
        return "no local header where the central directory says";
    uint16_t flags = static_cast<uint16_t>(pe::Get16(h + 6));
    uint32_t crc = pe::Get32(h + 14);
    if (!(flags & FlagDescriptor)) {
        if (crc != f.Crc) return "its local header's CRC differs from the central directory's";
        return std::string();
    }
    uint64_t at = uint64_t(f.LocalHeaderPos) + LocalHeaderSize + pe::Get16(h + 26) + pe::Get16(h + 28) +
                  uint64_t(f.CompressedSize);
    // The signature (optional), the CRC and the sizes, 32 or 64 bits each.
    uint8_t d[24];
    size_t got = ReadAt(zip, at, d, sizeof d);
    size_t skip = got >= 4 && pe::Get32(d) == DescriptorSig ? 4 : 0;
    const uint8_t* p = d + skip;
    got -= skip;
    if (got < 12) return "its data descriptor is missing";
    if (pe::Get32(p) != f.Crc) return "its data descriptor's CRC differs from the central directory's";
    bool sizes32 = pe::Get32(p + 4) == uint32_t(f.CompressedSize) && pe::Get32(p + 8) == uint32_t(f.UncompressedSize);
    bool sizes64 = got >= 20 && pe::Get32(p + 4) == uint32_t(f.CompressedSize) && pe::Get32(p + 8) == 0 &&
                   pe::Get32(p + 12) == uint32_t(f.UncompressedSize) && pe::Get32(p + 16) == 0;
    if (!sizes32 && !sizes64) return "its data descriptor's sizes differ from the central directory's";
    return std::string();
}

}  // namespace

void CheckPackage(const std::string& path, const std::string& scratchFile, PackReport& report)
{
    std::ifstream zip(std::filesystem::u8path(path), std::ios::binary);
    auto refuse = [&](const std::string& entry, const std::string& why) { report.Refusals.push_back(entry + ": " + why); };
    if (!zipread::IsArchiveFile(path.c_str())) return refuse(path, "not a ZIP archive");
    zipread::Archive archive;
    int32_t found = archive.Open(path.c_str());
    if (found == zipread::WalkNoArchive)
        return refuse(path, "not a ZIP archive (no end of central directory record)");
    if (archive.size() == 0 && found != zipread::WalkNoEntries)
        return refuse(path, std::string("its central directory cannot be read: ") + zipread::WalkResultText(found));
    std::vector<std::string> names;
    bool haveInstaller = false;
    std::string longest;
    int32_t methods = unzip::SupportedMethodsMask();
    for (size_t i = 0; i < archive.size(); ++i) {
        const packdefs::ArchiveEntry& e = archive[i];
        std::string name = NameOf(e.Name);
        names.push_back(name);
        std::string problem = PackageNameProblem(name);
        if (!problem.empty()) {
            refuse(name, problem);
            continue;
        }
        if (Utf16Length(name) > Utf16Length(longest)) longest = name;
        bool folder = name.back() == '/';
        if (!folder && name.find('/') == std::string::npos && name.size() == 9) {
            std::string lower = name;
            for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            if (lower == "setup.exe") haveInstaller = true;
        }
        if (e.Flags & FlagEncrypted) {
            refuse(name, "encrypted, which Setup cannot decode");
            continue;
        }
        if (e.Method > 30 || !(methods & (int32_t{1} << e.Method))) {
            refuse(name, "compression method " + std::to_string(e.Method) + MethodName(e.Method) +
                             ", which Setup cannot decode");
            continue;
        }
    }
    // Setup stops at the first entry it cannot read in the directory: damage
    // anywhere in it is refused here.
    if (found != zipread::WalkEnd && found != zipread::WalkNoEntries)
        refuse(path, "its central directory is damaged after " + std::to_string(names.size()) +
                         (names.size() == 1 ? " entry" : " entries") +
                         (names.empty() ? std::string() : " (the last one read: " + names.back() + ")") + ": " +
                         zipread::WalkResultText(found));
    CheckWindowsNames(names, report);

    // Each entry as Setup meets it: listed, checked for shared data, and
    // decoded by the engine with its central record.
    size_t overlap = archive.FindOverlap();
    if (overlap != archive.size()) refuse(NameOf(archive[overlap].Name), "its data overlaps another entry's or the directory (Setup refuses such archives)");
    for (size_t i = 0; i < archive.size() && overlap == archive.size(); ++i) {
        const packdefs::ArchiveEntry& entry = archive[i];
        std::string name = NameOf(entry.Name);
        if (name.empty() || name.back() == '/' || !PackageNameProblem(name).empty()) continue;
        if (entry.Flags & FlagEncrypted) continue;
        std::string problem = CompareLocalRecord(zip, entry);
        if (!problem.empty()) {
            refuse(name, problem);
            continue;
        }
        int result = unzip::ExtractEntryWithSizes(path.c_str(), scratchFile.c_str(), 0, entry, 0, 0);
        platform::DeleteFile(scratchFile.c_str());
        if (result == packdefs::ExtractUnsupported) continue;  // named above
        if (result != packdefs::ExtractOk) refuse(name, std::string("does not decode: ") + packdefs::ExtractResultText(result));
    }
    if (!haveInstaller) refuse("Setup.exe", "not at the package's root; Setup starts it after unpacking");

    size_t budget = MaxWindowsPath - (sizeof TypicalTempFolder - 1);
    if (Utf16Length(longest) > budget)
        report.Warnings.push_back(longest + ": " + std::to_string(Utf16Length(longest)) +
                                  " characters; below a typical temporary folder such as " + TypicalTempFolder +
                                  " names have " + std::to_string(budget) + " before Windows' limit of " +
                                  std::to_string(MaxWindowsPath) + " characters");
}

}  // namespace setupzip
