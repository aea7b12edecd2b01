// The ZIP archive pack writes from a folder: entries in sorted order, folders
// as entries of their own, "/" between names, MS-DOS times of the files,
// deflated at libdeflate's best or LZMA-compressed by liblzma (stored where
// that does not shrink them), UTF-8 names flagged where they are not ASCII.
// The files are compressed on every processor; the same folder gives the
// same bytes.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "pe/utf16.h"
#include "platform/file_times.h"
#include "tools/setupzip/pack.h"

#ifdef SETUPZIP_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif
#ifdef SETUPZIP_HAVE_LIBLZMA
#include <lzma.h>
#endif

namespace setupzip {

#ifdef SETUPZIP_HAVE_LIBLZMA
bool HaveLzmaPacking() { return HaveFolderPacking(); }
#else
bool HaveLzmaPacking() { return false; }
#endif

#ifndef SETUPZIP_HAVE_LIBDEFLATE

bool HaveFolderPacking() { return false; }

bool ZipFolder(const std::string&, PackMethod, pe::Bytes&, PackReport& report)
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
constexpr uint16_t MethodLzma = 14;
constexpr uint16_t FlagUtf8Name = 0x0800;
// Made on Unix, as Info-ZIP's zip writes it there: unzip then takes names
// as they are (UTF-8) rather than converting them from an MS-DOS code page.
constexpr uint16_t MadeByUnix30 = 3 << 8 | 30;
constexpr uint32_t FileAttributes = 0100644u << 16;
constexpr uint32_t FolderAttributes = 040755u << 16 | 0x10;  // with the MS-DOS folder bit
constexpr int BestLevel = 12;
constexpr uint64_t MaxPackage = 0x7FFFFFFF;
constexpr size_t MaxEntries = 0xFFFF;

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
    bool Unreadable = false;
};

bool IsAscii(const std::string& s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The file's time, no later than SOURCE_DATE_EPOCH when that is set.
uint32_t EntryTime(const fs::path& path)
{
    int64_t seconds = 0;
    platform::FileModifiedTime(path.u8string().c_str(), seconds);
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
        char* end = nullptr;
        long long limit = std::strtoll(epoch, &end, 10);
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

#ifdef SETUPZIP_HAVE_LIBLZMA
// liblzma's preset 7: presets 6 to 9 differ only in the dictionary (8 to 64
// MiB) and the extreme variants gave no smaller packages of real files. 16
// MiB keeps what the launcher holds per entry being unpacked (the dictionary
// or the entry, the smaller) well within a 32-bit process with a thread per
// processor.
constexpr uint32_t LzmaPreset = 7;
constexpr uint32_t LzmaSmallestDictionary = 1u << 12;

// Raw LZMA1 with no end marker (the sizes are in the headers), after the
// ZIP's four bytes (the encoder's version, the size of the properties) and
// the properties. False where it would not shrink the entry.
bool LzmaCompress(const pe::Bytes& content, pe::Bytes& packed)
{
    lzma_options_lzma opt;
    if (lzma_lzma_preset(&opt, LzmaPreset)) throw std::bad_alloc();
    uint32_t dictionary = LzmaSmallestDictionary;
    while (dictionary < content.size() && dictionary < opt.dict_size) dictionary <<= 1;
    opt.dict_size = dictionary;
    opt.ext_flags = 0;
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    uint32_t version = lzma_version_number();
    packed.assign({static_cast<uint8_t>(version / 10000000), static_cast<uint8_t>(version / 10000 % 1000), 5, 0,
                   static_cast<uint8_t>((opt.pb * 5 + opt.lp) * 9 + opt.lc)});
    for (int i = 0; i < 4; ++i) packed.push_back(static_cast<uint8_t>(dictionary >> (8 * i)));
    size_t header = packed.size();
    packed.resize(content.size());
    if (packed.size() <= header) return false;
    size_t pos = header;
    lzma_ret r = lzma_raw_buffer_encode(filters, nullptr, content.data(), content.size(), packed.data(), &pos,
                                        packed.size());
    if (r == LZMA_MEM_ERROR) throw std::bad_alloc();
    if (r != LZMA_OK || pos >= content.size()) return false;
    packed.resize(pos);
    return true;
}
#endif

// One worker's compressor.
struct Compressor {
    PackMethod Method;
    libdeflate_compressor* Deflate = nullptr;
    explicit Compressor(PackMethod method) : Method(method)
    {
        if (method == PackMethod::Deflate && !(Deflate = libdeflate_alloc_compressor(BestLevel)))
            throw std::bad_alloc();
    }
    ~Compressor() { libdeflate_free_compressor(Deflate); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
};

void Compress(Compressor& c, Entry& e, const pe::Bytes& content)
{
    e.Size = static_cast<uint32_t>(content.size());
    e.Crc = libdeflate_crc32(0, content.data(), content.size());
    e.Method = MethodStored;
    e.Data = content;
    if (content.empty()) return;
    pe::Bytes packed;
#ifdef SETUPZIP_HAVE_LIBLZMA
    if (c.Method == PackMethod::Lzma) {
        if (!LzmaCompress(content, packed)) return;
        e.Method = MethodLzma;
        e.Data = std::move(packed);
        return;
    }
#endif
    packed.resize(libdeflate_deflate_compress_bound(c.Deflate, content.size()));
    size_t n = libdeflate_deflate_compress(c.Deflate, content.data(), content.size(), packed.data(), packed.size());
    if (n == 0 || n >= content.size()) return;
    packed.resize(n);
    e.Method = MethodDeflated;
    e.Data = std::move(packed);
}

// Reads and compresses the files among the entries, each processor taking
// the next one not yet taken. An exception in a worker (no memory) ends the
// others at their next entry and is thrown here.
void CompressAll(std::vector<Entry>& entries, PackMethod method)
{
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    auto work = [&] {
        try {
            Compressor c(method);
            for (size_t i; !failed && (i = next++) < entries.size();) {
                Entry& e = entries[i];
                if (e.Name.back() == '/') continue;
                pe::Bytes content;
                if (!ReadWhole(e.Path, content)) {
                    e.Unreadable = true;
                    continue;
                }
                Compress(c, e, content);
            }
        } catch (...) {
            if (!failed.exchange(true)) failure = std::current_exception();
        }
    };
    unsigned count = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> workers;
    for (unsigned i = 1; i < count; ++i) workers.emplace_back(work);
    work();
    for (std::thread& t : workers) t.join();
    if (failure) std::rethrow_exception(failure);
}

void AppendHeader(pe::Bytes& out, const Entry& e, bool central)
{
    uint16_t flags = IsAscii(e.Name) ? 0 : FlagUtf8Name;
    uint16_t needed = e.Method == MethodLzma ? 63 : e.Method == MethodDeflated || e.Name.back() == '/' ? 20 : 10;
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
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        Entry e;
        e.Path = it->path();
        e.Name = it->path().lexically_relative(root).generic_u8string();
        std::u16string wide;
        if (!pe::Utf8ToUtf16(e.Name, wide)) {
            report.Refusals.push_back(e.Name + ": the name is not UTF-8");
            continue;
        }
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
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.Name < b.Name; });
    return true;
}

}  // namespace

bool HaveFolderPacking() { return true; }

bool ZipFolder(const std::string& folder, PackMethod method, pe::Bytes& zip, PackReport& report)
{
    if (method == PackMethod::Lzma && !HaveLzmaPacking()) {
        report.Refusals.push_back("this build of setupzip cannot write LZMA (it was built without liblzma)");
        return false;
    }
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
    CompressAll(entries, method);
    zip.clear();
    for (Entry& e : entries) {
        if (e.Unreadable) {
            report.Refusals.push_back(e.Name + ": cannot be read");
            continue;
        }
        if (zip.size() + e.Data.size() + 30 + e.Name.size() > MaxPackage) {
            report.Refusals.push_back(folder + ": the package comes to 2 GiB or more");
            break;
        }
        e.StoredSize = static_cast<uint32_t>(e.Data.size());
        e.Offset = static_cast<uint32_t>(zip.size());
        AppendHeader(zip, e, false);
        zip.insert(zip.end(), e.Data.begin(), e.Data.end());
        pe::Bytes().swap(e.Data);
    }
    if (!report.Refusals.empty()) return false;
    uint32_t directoryAt = static_cast<uint32_t>(zip.size());
    for (const Entry& e : entries) AppendHeader(zip, e, true);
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
