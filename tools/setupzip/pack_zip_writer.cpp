// The ZIP archive pack writes from a folder: entries in sorted order, folders
// as entries of their own, "/" between names, MS-DOS times of the files,
// deflated at libdeflate's best (stored where that does not shrink them),
// UTF-8 names flagged where they are not ASCII. The same folder gives the
// same bytes.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "pe/utf16.h"
#include "platform/file_times.h"
#include "tools/setupzip/pack.h"

#ifdef SETUPZIP_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace setupzip {

#ifndef SETUPZIP_HAVE_LIBDEFLATE

bool HaveFolderPacking() { return false; }

// Folder entries need libdeflate for both their CRC-32 and their compression, so this build adds a
// refusal and leaves the output bytes untouched.
bool ZipFolder(const std::string&, pe::Bytes&, PackReport& report)
{
    report.Refusals.push_back("this build of setupzip packs ZIP archives only (it was built without libdeflate)");
    return false;
}

#else

namespace {

namespace fs = std::filesystem;
using pe::Append16;
using pe::Append32;

constexpr uint32_t LocalHeaderSignature = 0x04034B50;
constexpr uint32_t CentralHeaderSignature = 0x02014B50;
constexpr uint32_t EndRecordSignature = 0x06054B50;
constexpr uint16_t MethodStored = 0;
constexpr uint16_t MethodDeflated = 8;
constexpr uint16_t FlagUtf8Name = 0x0800;
// Made on Unix, as Info-ZIP's zip writes it there: unzip then takes names
// as they are (UTF-8) rather than converting them from an MS-DOS code page.
constexpr uint16_t MadeByUnix30 = 3 << 8 | 30;
// The upper 16 bits hold the Unix mode: 0100644 (a regular file, rw-r--r--) is 0x81A4, so the
// field reads 0x81A40000.
constexpr uint32_t FileAttributes = 0100644u << 16;
constexpr uint32_t FolderAttributes = 040755u << 16 | 0x10;  // with the MS-DOS folder bit
constexpr int BestLevel = 12;
// 2 GiB less one byte. Sizes and offsets of the entries up to this limit fit the 32-bit fields of
// the plain ZIP format, so no ZIP64 records are written.
constexpr uint64_t MaxPackage = 0x7FFFFFFF;
// The end record counts entries in 16-bit fields.
constexpr size_t MaxEntries = 0xFFFF;

// Walk fills the name, path and time, Compress the method, CRC, size and data, and ZipFolder the
// stored size and offset. Folders skip Compress and keep the zeros and MethodStored set here.
struct Entry {
    std::string Name;  // "/"-separated; folders end with "/"
    fs::path Path;
    uint32_t DosTime = 0;
    uint32_t Crc = 0;
    uint16_t Method = MethodStored;
    uint32_t Size = 0;
    uint32_t StoredSize = 0;
    pe::Bytes Data;  // as stored, until it is written
    uint32_t Offset = 0;
};

bool IsAscii(const std::string& s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The file's time, no later than SOURCE_DATE_EPOCH when that is set.
uint32_t EntryTime(const fs::path& path)
{
    // Stays 0 if FileModifiedTime leaves it alone, because its result is not looked at.
    int64_t seconds = 0;
    platform::FileModifiedTime(path.u8string().c_str(), seconds);
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
        char* end = nullptr;
        long long limit = std::strtoll(epoch, &end, 10);
        // The variable counts only if the whole of it is a number; an empty value or trailing
        // characters leave the file's own time. With a limit of 1000, a file time of 1500 becomes
        // 1000 and one of 900 stays.
        if (end != epoch && *end == '\0' && seconds > limit) seconds = limit;
    }
    return platform::DosDateTimeOf(seconds);
}

bool ReadWhole(const fs::path& path, pe::Bytes& data)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Sets everything about the content except StoredSize, which ZipFolder takes from Data afterwards.
// Size and Crc describe the uncompressed bytes whichever method is chosen.
void Compress(libdeflate_compressor* compressor, Entry& e, const pe::Bytes& content)
{
    e.Size = static_cast<uint32_t>(content.size());
    e.Crc = libdeflate_crc32(0, content.data(), content.size());
    e.Method = MethodStored;
    // The stored form is the starting point, so both early returns below leave a complete entry.
    e.Data = content;
    if (content.empty()) return;
    pe::Bytes packed(libdeflate_deflate_compress_bound(compressor, content.size()));
    size_t n = libdeflate_deflate_compress(compressor, content.data(), content.size(), packed.data(), packed.size());
    // 0 means that the result did not fit the buffer. A result of equal length is dropped too: 100
    // bytes that deflate to 100 stay stored, while 99 would be taken.
    if (n == 0 || n >= content.size()) return;
    packed.resize(n);
    e.Method = MethodDeflated;
    e.Data = std::move(packed);
}

// Writes the local header and the central one from the same fields, so that the two cannot
// disagree. The local form is 30 bytes before the name, a number ZipFolder relies on in its size
// check; the central form is 46. The name must not be empty, since its last character tells a
// folder from a file.
void AppendHeader(pe::Bytes& out, const Entry& e, bool central)
{
    uint16_t flags = IsAscii(e.Name) ? 0 : FlagUtf8Name;
    // The ZIP version a reader needs: 2.0 for deflate and for folders, 1.0 for a stored file.
    uint16_t needed = e.Method == MethodDeflated || e.Name.back() == '/' ? 20 : 10;
    Append32(out, central ? CentralHeaderSignature : LocalHeaderSignature);
    if (central) Append16(out, MadeByUnix30);
    Append16(out, needed);
    Append16(out, flags);
    Append16(out, e.Method);
    Append32(out, e.DosTime);
    Append32(out, e.Crc);
    Append32(out, e.StoredSize);
    Append32(out, e.Size);
    Append16(out, static_cast<uint32_t>(e.Name.size()));
    Append16(out, 0);  // no extra field
    if (central) {
        Append16(out, 0);  // no comment
        Append16(out, 0);  // disk 0
        Append16(out, 0);  // internal attributes
        Append32(out, e.Name.back() == '/' ? FolderAttributes : FileAttributes);
        Append32(out, e.Offset);
    }
    out.insert(out.end(), e.Name.begin(), e.Name.end());
}

// The folder's files and folders, sorted by name; refusals for what cannot go in.
bool Walk(const fs::path& root, std::vector<Entry>& entries, uint64_t& total, PackReport& report)
{
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
    if (ec) {
        report.Refusals.push_back(root.u8string() + ": " + ec.message());
        return false;
    }
    // A failed increment turns the iterator into the end one, so the loop stops and the error is
    // picked up after it. A refused entry only skips itself, which lets one run report every
    // problem met.
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        Entry e;
        e.Path = it->path();
        e.Name = it->path().lexically_relative(root).generic_u8string();
        std::u16string wide;
        // The conversion serves as a check; the UTF-16 text is not used.
        if (!pe::Utf8ToUtf16(e.Name, wide)) {
            report.Refusals.push_back(e.Name + ": the name is not UTF-8");
            continue;
        }
        // This status follows links, so a link to a file is packed as a file with the target's
        // content. The iterator does not descend into linked folders, and they are refused below
        // rather than left out silently.
        fs::file_status st = it->status(ec);
        if (it->is_symlink() && fs::is_directory(st)) {
            report.Refusals.push_back(e.Name + ": a symbolic link to a folder, not followed");
            continue;
        }
        if (fs::is_directory(st)) {
            e.Name += '/';
        } else if (fs::is_regular_file(st)) {
            total += it->file_size(ec);
        } else {
            report.Refusals.push_back(e.Name + ": neither a file nor a folder");
            continue;
        }
        // Checked after the "/" has been added, so a folder's name is judged in the form the
        // archive will hold.
        std::string problem = PackageNameProblem(e.Name);
        if (!problem.empty()) {
            report.Refusals.push_back(e.Name + ": " + problem);
            continue;
        }
        e.DosTime = EntryTime(e.Path);
        entries.push_back(std::move(e));
    }
    if (ec) {
        report.Refusals.push_back(root.u8string() + ": " + ec.message());
        return false;
    }
    // Directory order differs between file systems, so the sort is what makes the output
    // repeatable. The comparison is by bytes, and a folder comes before its contents because "a/"
    // is a prefix of "a/b".
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.Name < b.Name; });
    return true;
}

}  // namespace

bool HaveFolderPacking() { return true; }

// Walks the folder, writes each entry's local header and data, then the central directory and the
// end record. On false the reasons are in the report, and zip may hold an unfinished archive.
bool ZipFolder(const std::string& folder, pe::Bytes& zip, PackReport& report)
{
    std::vector<Entry> entries;
    uint64_t total = 0;
    if (!Walk(fs::u8path(folder), entries, total, report) || !report.Refusals.empty()) return false;
    if (entries.size() > MaxEntries) {
        report.Refusals.push_back(folder + ": more than " + std::to_string(MaxEntries) + " files and folders");
        return false;
    }
    if (total > MaxPackage) {
        report.Refusals.push_back(folder + ": its files come to 2 GiB or more, more than a program can carry");
        return false;
    }
    std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
        libdeflate_alloc_compressor(BestLevel), libdeflate_free_compressor);
    if (!compressor) throw std::bad_alloc();
    zip.clear();
    for (Entry& e : entries) {
        if (e.Name.back() != '/') {
            pe::Bytes content;
            if (!ReadWhole(e.Path, content)) {
                report.Refusals.push_back(e.Name + ": cannot be read");
                // The loop goes on to name further unreadable files; the check after it keeps the
                // result from being used.
                continue;
            }
            Compress(compressor.get(), e, content);
        }
        // Tested before the casts below and before anything is appended; 30 is the fixed part of a
        // local header.
        if (zip.size() + e.Data.size() + 30 + e.Name.size() > MaxPackage) {
            report.Refusals.push_back(folder + ": the package comes to 2 GiB or more");
            break;
        }
        e.StoredSize = static_cast<uint32_t>(e.Data.size());
        // Must be taken before the local header is appended, since the central directory points at
        // that header.
        e.Offset = static_cast<uint32_t>(zip.size());
        AppendHeader(zip, e, false);
        zip.insert(zip.end(), e.Data.begin(), e.Data.end());
        // The swap gives the memory back at once, which clear() need not do. The central directory
        // needs just the remaining fields.
        pe::Bytes().swap(e.Data);
    }
    if (!report.Refusals.empty()) return false;
    uint32_t directoryAt = static_cast<uint32_t>(zip.size());
    for (const Entry& e : entries) AppendHeader(zip, e, true);
    // Measured before the end record is appended, which is not part of the directory.
    uint32_t directorySize = static_cast<uint32_t>(zip.size()) - directoryAt;
    Append32(zip, EndRecordSignature);
    Append16(zip, 0);
    Append16(zip, 0);
    Append16(zip, static_cast<uint32_t>(entries.size()));
    Append16(zip, static_cast<uint32_t>(entries.size()));
    Append32(zip, directorySize);
    Append32(zip, directoryAt);
    Append16(zip, 0);
    return true;
}

#endif

}  // namespace setupzip
