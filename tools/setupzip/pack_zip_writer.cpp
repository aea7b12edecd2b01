// The ZIP archive pack writes from a folder: entries in sorted order, folders
// as entries of their own, "/" between names, MS-DOS times of the files,
// deflated at libdeflate's best (large files in pieces by zlib) or
// LZMA-compressed by liblzma (stored where that does not shrink them), UTF-8
// names flagged where they are not ASCII, ZIP64 records where sizes, offsets
// or the count need them. The files are compressed on every processor and
// written in order straight to the archive file, with a bounded amount in
// memory whatever the folder's size; the same folder gives the same bytes.
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "pe/utf16.h"
#include "platform/fault_injection.h"
#include "platform/file_times.h"
#include "tools/setupzip/pack.h"
#include "tools/setupzip/progress_bar.h"

#ifdef SETUPZIP_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif
#ifdef SETUPZIP_HAVE_LIBLZMA
#include <lzma.h>
#endif
#ifdef SETUPZIP_HAVE_ZLIB
#include <zlib.h>
#endif

namespace setupzip {

#ifdef SETUPZIP_HAVE_LIBLZMA
bool HaveLzmaPacking() { return HaveFolderPacking(); }
#else
bool HaveLzmaPacking() { return false; }
#endif

#ifndef SETUPZIP_HAVE_LIBDEFLATE

bool HaveFolderPacking() { return false; }

bool ZipFolder(const std::string&, PackMethod, const std::string&, PackReport& report, const ZipFolderHooks&)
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
constexpr uint32_t Zip64EndRecordSignature = 0x06064B50;
constexpr uint32_t Zip64LocatorSignature = 0x07064B50;
constexpr uint16_t Zip64ExtraTag = 0x0001;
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
constexpr uint64_t Max32 = 0xFFFFFFFF;  // at and above it a field's value goes into the ZIP64 records
constexpr size_t MaxEntries16 = 0xFFFF;
// Files up to this size are read and compressed whole (libdeflate takes
// whole buffers); larger ones go in pieces, each a job of its own, so that a
// worker holds at most this much of a file and its compressed bytes.
constexpr uint64_t WholeFileLimit = 8u << 20;
constexpr uint32_t PieceSize = 1u << 20;
constexpr uint32_t DeflateWindow = 32u << 10;
// What the jobs being compressed or waiting to be written may hold at once,
// their buffers and LZMA encoders; each worker's deflate compressors (about
// 4 MiB at libdeflate's best) come on top. A job that would pass it waits,
// unless it is the one the writer waits for or nothing else is held.
constexpr uint64_t MemoryBudget = 64u << 20;
constexpr size_t CopyBuffer = 1u << 20;

struct FolderEntry {
    std::string Name;  // "/"-separated; folders end with "/"
    fs::path Path;
    uint32_t DosTime = 0;
    uint64_t Listed = 0;  // the size the walk found
    uint32_t Crc = 0;
    uint16_t Method = MethodStored;
    uint64_t Size = 0;
    uint64_t StoredSize = 0;
    uint64_t Offset = 0;
    bool Zip64Local = false;  // its local header has the ZIP64 sizes (fixed before its data is known)
    bool Folder() const { return Name.back() == '/'; }
};

bool IsAscii(const std::string& s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void Append64(pe::Bytes& out, uint64_t v)
{
    Append32(out, static_cast<uint32_t>(v));
    Append32(out, static_cast<uint32_t>(v >> 32));
}

uint32_t Field32(uint64_t v) { return v >= Max32 ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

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

// The file, of the size the walk found: no buffer that grows as it reads.
bool ReadWhole(const fs::path& path, uint64_t size, pe::Bytes& data)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    data.resize(size);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size));
    if (in.bad() || static_cast<uint64_t>(in.gcount()) != size) return false;
    return in.peek() == std::char_traits<char>::eof();  // no longer now
}

// length bytes from the file at from; false when it cannot be read or is shorter now.
bool ReadRange(const fs::path& path, uint64_t from, uint64_t length, pe::Bytes& data)
{
    std::ifstream in(path, std::ios::binary);
    if (!in || !in.seekg(static_cast<std::streamoff>(from))) return false;
    data.resize(length);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(length));
    return static_cast<uint64_t>(in.gcount()) == length;
}

#ifdef SETUPZIP_HAVE_LIBLZMA
// liblzma's preset 7: presets 6 to 9 differ only in the dictionary (8 to 64
// MiB) and the extreme variants gave no smaller packages of real files. 16
// MiB keeps what the launcher holds per entry being unpacked (the dictionary
// or the entry, the smaller) well within a 32-bit process with a thread per
// processor.
constexpr uint32_t LzmaPreset = 7;
constexpr uint32_t LzmaSmallestDictionary = 1u << 12;

// Raw LZMA1 with no end marker (the sizes are in the headers) after the ZIP's
// four bytes (the encoder's version, the size of the properties) and the
// properties, for an entry of size bytes.
void LzmaSetup(uint64_t size, lzma_options_lzma& opt, pe::Bytes& header)
{
    if (lzma_lzma_preset(&opt, LzmaPreset)) throw std::bad_alloc();
    uint32_t dictionary = LzmaSmallestDictionary;
    while (dictionary < size && dictionary < opt.dict_size) dictionary <<= 1;
    opt.dict_size = dictionary;
    opt.ext_flags = 0;
    uint32_t version = lzma_version_number();
    header.assign({static_cast<uint8_t>(version / 10000000), static_cast<uint8_t>(version / 10000 % 1000), 5, 0,
                   static_cast<uint8_t>((opt.pb * 5 + opt.lp) * 9 + opt.lc)});
    for (int i = 0; i < 4; ++i) header.push_back(static_cast<uint8_t>(dictionary >> (8 * i)));
}

// False where it would not shrink the entry.
bool LzmaCompress(const pe::Bytes& content, pe::Bytes& packed)
{
    lzma_options_lzma opt;
    LzmaSetup(content.size(), opt, packed);
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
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

// One worker's compressors.
struct Compressor {
    PackMethod Method;
    libdeflate_compressor* Deflate = nullptr;
#ifdef SETUPZIP_HAVE_ZLIB
    z_stream Stream{};
    bool HaveStream = false;
#endif
    explicit Compressor(PackMethod method) : Method(method) {}
    // Made when first needed: a worker may never get a whole file to deflate.
    libdeflate_compressor* Deflater()
    {
        if (!Deflate && !(Deflate = libdeflate_alloc_compressor(BestLevel))) throw std::bad_alloc();
        return Deflate;
    }
    ~Compressor()
    {
        libdeflate_free_compressor(Deflate);
#ifdef SETUPZIP_HAVE_ZLIB
        if (HaveStream) deflateEnd(&Stream);
#endif
    }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
};

// A piece of the work: a whole file, a piece of a large one, or a folder.
struct Job {
    size_t Entry = 0;
    uint64_t From = 0;
    uint64_t Length = 0;
    bool Whole = true;
    bool Last = true;
};

struct Result {
    bool Ready = false;
    bool Unreadable = false;
    pe::Bytes Data;
    uint32_t Crc = 0;
    uint64_t Size = 0;              // of the file's bytes it covers
    uint16_t Method = MethodStored;
    bool CopySource = false;        // stored: the writer copies the file itself
    fs::path Spill;                 // the compressed bytes are in this file instead
    uint64_t SpillSize = 0;
};

void CompressWhole(Compressor& c, pe::Bytes& content, Result& r)
{
    r.Size = content.size();
    r.Crc = libdeflate_crc32(0, content.data(), content.size());
    r.Method = MethodStored;
    if (content.empty()) return;
    pe::Bytes packed;
#ifdef SETUPZIP_HAVE_LIBLZMA
    if (c.Method == PackMethod::Lzma) {
        if (LzmaCompress(content, packed)) {
            r.Method = MethodLzma;
            r.Data = std::move(packed);
        } else {
            r.Data = std::move(content);
        }
        return;
    }
#endif
    packed.resize(libdeflate_deflate_compress_bound(c.Deflater(), content.size()));
    size_t n = libdeflate_deflate_compress(c.Deflater(), content.data(), content.size(), packed.data(), packed.size());
    if (n == 0 || n >= content.size()) {
        packed = pe::Bytes();
        r.Data = std::move(content);
        return;
    }
    packed.resize(n);
    r.Method = MethodDeflated;
    r.Data = std::move(packed);
}

// A piece of a large file as raw deflate blocks that continue the pieces
// before it: primed with the 32 KiB before it, ended on a byte boundary by a
// sync flush (the last piece finishes the stream). The pieces, written one
// after another, are one deflate stream. Without zlib the pieces are stored.
void CompressPiece(Compressor& c, const fs::path& path, const Job& job, Result& r)
{
    uint64_t primed = std::min<uint64_t>(job.From, DeflateWindow);
    pe::Bytes input;
    if (!ReadRange(path, job.From - primed, primed + job.Length, input)) {
        r.Unreadable = true;
        return;
    }
    const uint8_t* piece = input.data() + primed;
    r.Size = job.Length;
    r.Crc = libdeflate_crc32(0, piece, job.Length);
#ifdef SETUPZIP_HAVE_ZLIB
    z_stream& z = c.Stream;
    if (!c.HaveStream) {
        if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
        c.HaveStream = true;
    } else {
        deflateReset(&z);
    }
    if (primed) deflateSetDictionary(&z, input.data(), static_cast<uInt>(primed));
    r.Data.resize(deflateBound(&z, static_cast<uLong>(job.Length)) + 16);
    z.next_in = const_cast<uint8_t*>(piece);
    z.avail_in = static_cast<uInt>(job.Length);
    z.next_out = r.Data.data();
    z.avail_out = static_cast<uInt>(r.Data.size());
    int status = deflate(&z, job.Last ? Z_FINISH : Z_SYNC_FLUSH);
    if (status == Z_MEM_ERROR) throw std::bad_alloc();
    if (z.avail_in != 0 || (job.Last ? status != Z_STREAM_END : status != Z_OK)) throw std::runtime_error("deflate failed");
    r.Data.resize(r.Data.size() - z.avail_out);
    r.Method = MethodDeflated;
#else
    (void)c;
    r.Data.assign(piece, piece + job.Length);
    r.Method = MethodStored;
#endif
}

#ifdef SETUPZIP_HAVE_LIBLZMA
// A large file LZMA-compressed as it is read, into a file of its own (spill)
// that the writer copies in: LZMA gives one stream that does not split.
void CompressLarge(const fs::path& path, uint64_t size, const fs::path& spill, Result& r)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        r.Unreadable = true;
        return;
    }
    lzma_options_lzma opt;
    pe::Bytes header;
    LzmaSetup(size, opt, header);
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&z, filters) != LZMA_OK) throw std::bad_alloc();
    struct End {
        lzma_stream& Z;
        ~End() { lzma_end(&Z); }
    } end{z};
    std::ofstream out(spill, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    pe::Bytes inBuf(CopyBuffer), outBuf(CopyBuffer);
    uint64_t read = 0, written = header.size();
    uint32_t crc = 0;
    bool more = true;
    while (true) {
        if (z.avail_in == 0 && more) {
            in.read(reinterpret_cast<char*>(inBuf.data()), static_cast<std::streamsize>(inBuf.size()));
            size_t got = static_cast<size_t>(in.gcount());
            if (in.bad()) {
                r.Unreadable = true;
                return;
            }
            crc = libdeflate_crc32(crc, inBuf.data(), got);
            read += got;
            z.next_in = inBuf.data();
            z.avail_in = got;
            more = got == inBuf.size();
        }
        z.next_out = outBuf.data();
        z.avail_out = outBuf.size();
        lzma_ret status = lzma_code(&z, more ? LZMA_RUN : LZMA_FINISH);
        if (status == LZMA_MEM_ERROR) throw std::bad_alloc();
        if (status != LZMA_OK && status != LZMA_STREAM_END) throw std::runtime_error("LZMA compression failed");
        size_t n = outBuf.size() - z.avail_out;
        out.write(reinterpret_cast<const char*>(outBuf.data()), static_cast<std::streamsize>(n));
        written += n;
        if (status == LZMA_STREAM_END) break;
        if (written >= size) break;  // not shrinking: stored instead
    }
    if (!out.flush()) throw std::runtime_error("cannot write " + spill.u8string());
    out.close();
    if (written >= size) {
        // Stored instead: the writer copies the file, and needs its CRC.
        std::error_code ec;
        fs::remove(spill, ec);
        while (more) {
            in.read(reinterpret_cast<char*>(inBuf.data()), static_cast<std::streamsize>(inBuf.size()));
            size_t got = static_cast<size_t>(in.gcount());
            crc = libdeflate_crc32(crc, inBuf.data(), got);
            read += got;
            more = got == inBuf.size();
        }
        r.CopySource = true;
        r.Method = MethodStored;
        r.Size = read;
        r.Crc = crc;
        return;
    }
    r.Size = read;
    r.Crc = crc;
    r.Method = MethodLzma;
    r.Spill = spill;
    r.SpillSize = written;
}
#endif

// The CRC of an entry's bytes so far followed by a piece's.
uint32_t CrcAfter(uint32_t crc, const Result& piece)
{
#ifdef SETUPZIP_HAVE_ZLIB
    return static_cast<uint32_t>(crc32_combine(crc, piece.Crc, static_cast<z_off_t>(piece.Size)));
#else
    return libdeflate_crc32(crc, piece.Data.data(), piece.Data.size());  // stored pieces: the bytes themselves
#endif
}

// The local (central false) or central header of an entry.
void AppendHeader(pe::Bytes& out, const FolderEntry& e, bool central)
{
    uint16_t flags = IsAscii(e.Name) ? 0 : FlagUtf8Name;
    pe::Bytes extra;
    if (central) {
        if (e.Size >= Max32) Append64(extra, e.Size);
        if (e.StoredSize >= Max32) Append64(extra, e.StoredSize);
        if (e.Offset >= Max32) Append64(extra, e.Offset);
    } else if (e.Zip64Local) {
        Append64(extra, e.Size);
        Append64(extra, e.StoredSize);
    }
    bool zip64 = !extra.empty();
    uint16_t needed = e.Method == MethodLzma ? 63 : zip64 ? 45 : e.Method == MethodDeflated || e.Folder() ? 20 : 10;
    Append32(out, central ? CentralHeaderSignature : LocalHeaderSignature);
    if (central) Append16(out, MadeByUnix30);
    Append16(out, needed);
    Append16(out, flags);
    Append16(out, e.Method);
    Append32(out, e.DosTime);
    Append32(out, e.Crc);
    Append32(out, central || !e.Zip64Local ? Field32(e.StoredSize) : 0xFFFFFFFFu);
    Append32(out, central || !e.Zip64Local ? Field32(e.Size) : 0xFFFFFFFFu);
    Append16(out, static_cast<uint32_t>(e.Name.size()));
    Append16(out, zip64 ? static_cast<uint32_t>(extra.size() + 4) : 0);
    if (central) {
        Append16(out, 0);  // no comment
        Append16(out, 0);  // disk 0
        Append16(out, 0);  // internal attributes
        Append32(out, e.Folder() ? FolderAttributes : FileAttributes);
        Append32(out, Field32(e.Offset));
    }
    out.insert(out.end(), e.Name.begin(), e.Name.end());
    if (zip64) {
        Append16(out, Zip64ExtraTag);
        Append16(out, static_cast<uint32_t>(extra.size()));
        out.insert(out.end(), extra.begin(), extra.end());
    }
}

// The archive file being written, with its own position: a large entry that
// did not shrink is written again over its compressed bytes, and the local
// header of a large entry is written again once its sizes are known.
class ArchiveFile {
public:
    explicit ArchiveFile(const std::string& path) : path_(fs::u8path(path))
    {
        file_.open(path_, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
        if (!file_) Fail();
    }
    uint64_t Position() const { return pos_; }
    void Write(const uint8_t* data, size_t n)
    {
        if (!n) return;
        if (!platform::fault::BeforeWrite(true, static_cast<int64_t>(n)) ||
            !file_.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n)))
            Fail();
        pos_ += n;
        end_ = std::max(end_, pos_);
    }
    void Write(const pe::Bytes& data) { Write(data.data(), data.size()); }
    void Seek(uint64_t pos)
    {
        if (!file_.seekp(static_cast<std::streamoff>(pos))) Fail();
        pos_ = pos;
    }
    // Copies the file at path in, false when it could not be read whole.
    bool CopyFrom(const fs::path& path, uint64_t expected)
    {
        std::ifstream in(path, std::ios::binary);
        pe::Bytes buf(CopyBuffer);
        uint64_t copied = 0;
        while (in && copied < expected) {
            in.read(reinterpret_cast<char*>(buf.data()),
                    static_cast<std::streamsize>(std::min<uint64_t>(buf.size(), expected - copied)));
            Write(buf.data(), static_cast<size_t>(in.gcount()));
            copied += static_cast<uint64_t>(in.gcount());
        }
        return copied == expected;
    }
    // Ends the file at the current position.
    void Finish()
    {
        if (!file_.flush()) Fail();
        file_.close();
        std::error_code ec;
        if (end_ > pos_) fs::resize_file(path_, pos_, ec);
        if (ec) Fail();
    }

private:
    [[noreturn]] void Fail()
    {
        throw fs::filesystem_error("cannot write the package", path_, std::make_error_code(std::errc::no_space_on_device));
    }
    fs::path path_;
    std::fstream file_;
    uint64_t pos_ = 0, end_ = 0;
};

// Workers compress the jobs in any order, each within the memory budget; the
// writer takes the results in the jobs' order.
class Pipeline {
public:
    Pipeline(const std::vector<FolderEntry>& entries, const std::vector<Job>& jobs, PackMethod method,
             const std::string& spillBase, unsigned workers)
        : entries_(entries), jobs_(jobs), results_(jobs.size()), costs_(jobs.size()), method_(method),
          spillBase_(spillBase)
    {
        unsigned count = workers ? workers : std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < count; ++i) workers_.emplace_back([this] { Work(); });
    }
    ~Pipeline()
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        budget_.notify_all();
        for (std::thread& t : workers_) t.join();
        for (Result& r : results_)
            if (!r.Spill.empty()) {
                std::error_code ec;
                fs::remove(r.Spill, ec);
            }
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // The result of job j, once it is there; a worker's failure is thrown here.
    Result Take(size_t j)
    {
        std::unique_lock<std::mutex> lock(m_);
        writer_.wait(lock, [&] { return results_[j].Ready || failure_; });
        if (failure_) std::rethrow_exception(failure_);
        Result r = std::move(results_[j]);
        results_[j] = Result();
        held_ -= costs_[j];
        nextWrite_ = j + 1;
        bool waiting = waiting_ > 0;
        lock.unlock();
        if (waiting) budget_.notify_all();
        return r;
    }

private:
    void Work()
    {
        try {
            Compressor c(method_);
            for (;;) {
                size_t j;
                {
                    std::unique_lock<std::mutex> lock(m_);
                    if (stop_ || failure_ || nextJob_ >= jobs_.size()) return;
                    j = nextJob_++;
                    uint64_t cost = Cost(jobs_[j]);
                    auto fits = [&] {
                        return stop_ || failure_ || held_ == 0 || j == nextWrite_ || held_ + cost <= MemoryBudget;
                    };
                    if (!fits()) {
                        ++waiting_;
                        budget_.wait(lock, fits);
                        --waiting_;
                    }
                    if (stop_ || failure_) return;
                    held_ += cost;
                    costs_[j] = cost;
                }
                Result r = Run(c, j);
                std::unique_lock<std::mutex> lock(m_);
                if (stop_) {
                    if (!r.Spill.empty()) results_[j].Spill = r.Spill;  // removed at the end
                    return;
                }
                results_[j] = std::move(r);
                results_[j].Ready = true;
                bool awaited = j == nextWrite_;
                lock.unlock();
                if (awaited) writer_.notify_one();
            }
        } catch (...) {
            {
                std::lock_guard<std::mutex> lock(m_);
                if (!failure_) failure_ = std::current_exception();
            }
            writer_.notify_one();
            budget_.notify_all();
        }
    }

    // About what a job holds while it is compressed and until it is written.
    uint64_t Cost(const Job& job) const
    {
        // The workers' deflate compressors (libdeflate's, zlib's) are made
        // once each and are not counted here; an LZMA encoder is made per job.
        if (method_ == PackMethod::Deflate || entries_[job.Entry].Folder()) return 2 * job.Length + DeflateWindow;
#ifdef SETUPZIP_HAVE_LIBLZMA
        lzma_options_lzma opt;
        pe::Bytes header;
        LzmaSetup(job.Length, opt, header);
        lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
        uint64_t encoder = lzma_raw_encoder_memusage(filters);
        if (encoder == UINT64_MAX) encoder = MemoryBudget;
        return encoder + (job.Length > WholeFileLimit ? 2 * CopyBuffer : 2 * job.Length);
#else
        return 2 * job.Length;
#endif
    }

    Result Run(Compressor& c, size_t j)
    {
        const Job& job = jobs_[j];
        const FolderEntry& e = entries_[job.Entry];
        Result r;
        if (e.Folder()) return r;
        if (!job.Whole) {
            CompressPiece(c, e.Path, job, r);
            return r;
        }
#ifdef SETUPZIP_HAVE_LIBLZMA
        if (method_ == PackMethod::Lzma && e.Listed > WholeFileLimit) {
            CompressLarge(e.Path, e.Listed, spillBase_ + "." + std::to_string(j) + ".lzma", r);
            return r;
        }
#endif
        pe::Bytes content;
        if (!ReadWhole(e.Path, e.Listed, content)) {
            r.Unreadable = true;
            return r;
        }
        CompressWhole(c, content, r);
        return r;
    }

    const std::vector<FolderEntry>& entries_;
    const std::vector<Job>& jobs_;
    std::vector<Result> results_;
    std::vector<uint64_t> costs_;
    PackMethod method_;
    std::string spillBase_;
    std::mutex m_;
    std::condition_variable writer_, budget_;  // the writer waits for its job, the workers for room
    int waiting_ = 0;
    size_t nextJob_ = 0, nextWrite_ = 0;
    uint64_t held_ = 0;
    bool stop_ = false;
    std::exception_ptr failure_;
    std::vector<std::thread> workers_;
};

// The folder's files and folders, sorted by name; refusals for what cannot go in.
bool Walk(const fs::path& root, std::vector<FolderEntry>& entries, uint64_t& total, PackReport& report)
{
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
    if (ec) {
        report.Refusals.push_back(root.u8string() + ": " + ec.message());
        return false;
    }
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        FolderEntry e;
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
            e.Listed = fs::file_size(it->path(), ec);
            if (ec) e.Listed = 0, ec.clear();
            total += e.Listed;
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
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.Name < b.Name; });
    return true;
}

// What the bar shows of an entry: its name (e's, valid while e lives) and
// its size in the folder.
packdefs::ArchiveEntry BarEntry(const FolderEntry& e)
{
    packdefs::ArchiveEntry shown;
    shown.Name = e.Name.c_str();
    shown.CompressedSize = shown.UncompressedSize = e.Listed;
    return shown;
}

}  // namespace

bool HaveFolderPacking() { return true; }

bool ZipFolder(const std::string& folder, PackMethod method, const std::string& zipPath, PackReport& report,
               const ZipFolderHooks& hooks)
{
    if (method == PackMethod::Lzma && !HaveLzmaPacking()) {
        report.Refusals.push_back("this build of setupzip cannot write LZMA (it was built without liblzma)");
        return false;
    }
#ifdef __GLIBC__
    // Buffers of a megabyte and more straight from the system and back to it
    // when freed: glibc's arenas, one per worker, would otherwise keep every
    // size they have seen, and the process grows far past what it holds.
    mallopt(M_MMAP_THRESHOLD, 256 << 10);
#endif
    std::vector<FolderEntry> entries;
    uint64_t total = 0;
    if (!Walk(fs::u8path(folder), entries, total, report) || !report.Refusals.empty()) return false;

    std::vector<Job> jobs;
    uint64_t bound = 22 + 56 + 20;  // the end records
    for (size_t i = 0; i < entries.size(); ++i) {
        FolderEntry& e = entries[i];
        e.Zip64Local = e.Listed >= Max32;
        bool pieces = e.Listed > WholeFileLimit && method == PackMethod::Deflate;
        if (!pieces) {
            jobs.push_back({i, 0, e.Listed, true, true});
        } else {
            for (uint64_t at = 0; at < e.Listed; at += PieceSize)
                jobs.push_back({i, at, std::min<uint64_t>(PieceSize, e.Listed - at), false, at + PieceSize >= e.Listed});
        }
        // Headers with every ZIP64 field, and what deflate may add to bytes that do not shrink.
        bound += 30 + 20 + 46 + 28 + 2 * e.Name.size() + e.Listed + (pieces ? e.Listed / 1000 + 64 : 0);
    }
    if (hooks.BeforeWriting) {
        std::string problem = hooks.BeforeWriting(bound);
        if (!problem.empty()) {
            report.Refusals.push_back(problem);
            return false;
        }
    }

    ProgressBar bar;
    StartProgress(bar, hooks.Bar ? *hooks.Bar : std::cerr, hooks.Bar != nullptr, entries.size(), total);
    struct StopBar {
        ProgressBar& Bar;
        ~StopBar() { StopProgress(Bar); }
    } stopBar{bar};

    ArchiveFile out(zipPath);
    {
        Pipeline pipeline(entries, jobs, method, zipPath, hooks.Workers);
        pe::Bytes header;
        uint64_t dataAt = 0, done = 0;
        for (size_t j = 0; j < jobs.size(); ++j) {
            const Job& job = jobs[j];
            FolderEntry& e = entries[job.Entry];
            if (hooks.Stop && hooks.Stop()) return false;
            Result r = pipeline.Take(j);
            if (job.From == 0) {
                StartEntry(bar, BarEntry(e));
                e.Offset = out.Position();
                e.Crc = 0;
                e.Size = e.StoredSize = 0;
                done = 0;
            }
            if (r.Unreadable) {
                report.Refusals.push_back(e.Name + (job.From == 0 ? ": cannot be read" : ": changed while it was being packed"));
                if (job.Whole) FinishEntry(bar);
                if (job.Whole || !job.Last) continue;
            }
            if (job.Whole) {
                e.Method = r.Method;
                e.Crc = r.Crc;
                e.Size = r.Size;
                e.StoredSize = r.Spill.empty() ? (r.CopySource ? r.Size : r.Data.size()) : r.SpillSize;
                e.Zip64Local = e.Zip64Local || e.Size >= Max32 || e.StoredSize >= Max32;
                header.clear();
                AppendHeader(header, e, false);
                out.Write(header);
                if (!r.Spill.empty()) {
                    if (!out.CopyFrom(r.Spill, r.SpillSize)) throw std::runtime_error("cannot read back " + r.Spill.u8string());
                    std::error_code ec;
                    fs::remove(r.Spill, ec);
                } else if (r.CopySource) {
                    if (!out.CopyFrom(e.Path, e.Size)) report.Refusals.push_back(e.Name + ": changed while it was being packed");
                } else {
                    out.Write(r.Data);
                }
                if (!e.Folder() && e.Size != e.Listed && !r.Unreadable)
                    report.Refusals.push_back(e.Name + ": changed while it was being packed");
                FinishEntry(bar);
                continue;
            }
            // A piece of a large file: the header first with what is known
            // (its length does not change), and again after the last piece.
            if (job.From == 0) {
                e.Method = r.Method;
                header.clear();
                AppendHeader(header, e, false);
                out.Write(header);
                dataAt = out.Position();
            }
            out.Write(r.Data);
            e.Crc = job.From == 0 ? r.Crc : static_cast<uint32_t>(CrcAfter(e.Crc, r));
            e.Size += r.Size;
            e.StoredSize += r.Data.size();
            done += r.Size;
            AdvanceEntry(bar, static_cast<int>(done * 100 / std::max<uint64_t>(1, e.Listed)));
            if (!job.Last) continue;
            if (e.Method == MethodDeflated && e.StoredSize >= e.Size) {
                out.Seek(dataAt);
                e.Method = MethodStored;
                e.StoredSize = e.Size;
                if (!out.CopyFrom(e.Path, e.Size)) report.Refusals.push_back(e.Name + ": changed while it was being packed");
            }
            uint64_t end = out.Position();
            out.Seek(e.Offset);
            header.clear();
            AppendHeader(header, e, false);
            out.Write(header);
            out.Seek(end);
            FinishEntry(bar);
        }
    }
    ClearProgress(bar);
    if (!report.Refusals.empty()) return false;

    uint64_t directoryAt = out.Position();
    pe::Bytes directory;
    for (const FolderEntry& e : entries) {
        AppendHeader(directory, e, true);
        if (directory.size() >= CopyBuffer) {
            out.Write(directory);
            directory.clear();
        }
    }
    out.Write(directory);
    uint64_t directoryEnd = out.Position();
    uint64_t directorySize = directoryEnd - directoryAt;
    pe::Bytes end;
    uint64_t count = entries.size();
    if (count >= MaxEntries16 || directoryAt >= Max32 || directorySize >= Max32) {
        Append32(end, Zip64EndRecordSignature);
        Append64(end, 44);  // the record's size after this field
        Append16(end, 45);
        Append16(end, 45);
        Append32(end, 0);  // this disk
        Append32(end, 0);  // the directory's disk
        Append64(end, count);
        Append64(end, count);
        Append64(end, directorySize);
        Append64(end, directoryAt);
        Append32(end, Zip64LocatorSignature);
        Append32(end, 0);
        Append64(end, directoryEnd);
        Append32(end, 1);  // disks
    }
    Append32(end, EndRecordSignature);
    Append16(end, 0);
    Append16(end, 0);
    Append16(end, static_cast<uint32_t>(std::min<uint64_t>(count, MaxEntries16)));
    Append16(end, static_cast<uint32_t>(std::min<uint64_t>(count, MaxEntries16)));
    Append32(end, Field32(directorySize));
    Append32(end, Field32(directoryAt));
    Append16(end, 0);
    out.Write(end);
    out.Finish();
    return true;
}

#endif

}  // namespace setupzip
