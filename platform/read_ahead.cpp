// Reads of files opened for reading, served from a read-ahead block. Callers
// see the counts, results and positions of plain reads; the system sees a few
// large reads where the engine asks for many 2048-byte ones.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/file_os.h"
#include "platform/platform.h"

namespace platform {

namespace {

// A first small block, for callers that read a header and then seek away;
// each further one twice as large, up to the largest.
constexpr int32_t kFirstFill = 4096;
constexpr int32_t kLargestFill = 65536;

// Hands each hold a number of its own: a record's block is only ever reused
// under the hold it was read under.
std::atomic<uint32_t> g_holds{0};

// A read of the record's own positions: in a held region, moved by its base
// and cut at its end.
int32_t ReadInRegion(FileRec& f, void* buf, int32_t n, int64_t pos, int& error)
{
    if (f.RegionLength >= 0) {
        error = 0;
        if (pos >= f.RegionLength) return 0;
        if (n > f.RegionLength - pos) n = static_cast<int32_t>(f.RegionLength - pos);
        if (f.Memory) {
            std::memcpy(buf, f.Memory + pos, static_cast<size_t>(n));
            return n;
        }
    }
    return os::ReadAt(f, buf, n, f.RegionBase + pos, error);
}

}  // namespace

namespace os {

void StartReading(FileRec& f)
{
    f.Reading = true;
    f.Pos = 0;
    f.Borrowed = false;
    f.AheadGeneration = 0;
    f.RegionBase = 0;
    f.RegionLength = -1;
    f.Memory = nullptr;
    f.AheadStart = 0;
    f.AheadLen = 0;
    f.NextFill = kFirstFill;
}

void StopReading(FileRec& f)
{
    f.Reading = false;
    if (!f.Borrowed) f.AheadLen = 0;
}

bool CloseHeld(FileRec& f)
{
    if (!f.Borrowed) return false;
    f.Handle = -1;
    StopReading(f);
    SetIoResult(0);
    return true;
}

}  // namespace os

namespace {

uint32_t NewHold()
{
    uint32_t n;
    do n = g_holds.fetch_add(1, std::memory_order_relaxed) + 1;
    while (n == 0);
    return n;
}

}  // namespace

HeldFile::HeldFile(const char* path)
{
    FileRec opening;
    AssignFile(opening, path);
    OpenForReading(opening);
    result_ = IoResult();
    if (result_ != 0) return;
    handle_ = opening.Handle;
    generation_ = NewHold();
}

HeldFile::HeldFile(const char* path, int64_t base, int64_t length) : HeldFile(path)
{
    base_ = base;
    length_ = length;
}

// No system handle: 0 only marks the hold open, as Memory is read instead.
HeldFile::HeldFile(const void* data, uint64_t size)
    : handle_(0), generation_(NewHold()), length_(static_cast<int64_t>(size)),
      memory_(static_cast<const unsigned char*>(data))
{
}

HeldFile::~HeldFile()
{
    if (handle_ == -1 || memory_) return;
    FileRec closing;
    closing.Handle = handle_;
    CloseFile(closing);
    IoResult();
}

void OpenOnHeld(FileRec& f, const HeldFile& held)
{
    if (held.handle_ == -1) {
        f.Handle = -1;
        return os::SetIoResult(held.result_ != 0 ? held.result_ : ErrorNotOpen);
    }
    f.Handle = held.handle_;
    f.Reading = true;
    f.Pos = 0;
    f.RegionBase = held.base_;
    f.RegionLength = held.length_;
    f.Memory = held.memory_;
    // Entries follow each other in the archive: the block read for one
    // usually holds the next one's header and data.
    if (!(f.Borrowed && f.AheadGeneration == held.generation_)) {
        f.AheadGeneration = held.generation_;
        f.AheadStart = 0;
        f.AheadLen = 0;
        f.NextFill = kFirstFill;
    }
    f.Borrowed = true;
    os::SetIoResult(0);
}

void SeekFile(FileRec& f, int64_t pos)
{
    if (f.Handle == -1) return os::SetIoResult(ErrorNotOpen);
    if (pos < 0) return os::SetIoResult(ErrorNegativeSeek);
    if (!f.Reading) return os::SetIoResult(os::Seek(f, pos));
    // A seek is only remembered; one outside the block starts small blocks
    // again, except in the held file, which is read entry after entry.
    if (pos < f.AheadStart || pos > f.AheadStart + f.AheadLen) {
        f.AheadStart = pos;
        f.AheadLen = 0;
        if (!f.Borrowed) f.NextFill = kFirstFill;
    }
    f.Pos = pos;
    os::SetIoResult(0);
}

int32_t ReadBlock(FileRec& f, void* buf, int32_t n)
{
    if (f.Handle == -1) {
        os::SetIoResult(ErrorNotOpen);
        return 0;
    }
    if (!f.Reading) {  // created for writing only
        os::SetIoResult(ErrorAccessDenied);
        return 0;
    }
    auto* out = static_cast<unsigned char*>(buf);
    int32_t done = 0;
    while (done < n) {
        int32_t offset = static_cast<int32_t>(f.Pos - f.AheadStart);
        int32_t held = f.AheadLen - offset;
        if (held > 0) {
            int32_t take = std::min(held, n - done);
            std::memcpy(out + done, f.Ahead.get() + offset, static_cast<size_t>(take));
            done += take;
            f.Pos += take;
            continue;
        }
        int error = 0;
        int32_t want = n - done;
        if (want >= f.NextFill) {
            // Large enough to go straight to the caller's buffer.
            int32_t got = ReadInRegion(f, out + done, want, f.Pos, error);
            done += got;
            f.Pos += got;
            f.AheadStart = f.Pos;
            f.AheadLen = 0;
            if (error != 0) {
                os::SetIoResult(error);
                return done;
            }
            break;  // all of it, or the end of the file
        }
        if (!f.Ahead) f.Ahead.reset(new unsigned char[kLargestFill]);
        int32_t got = ReadInRegion(f, f.Ahead.get(), f.NextFill, f.Pos, error);
        f.AheadStart = f.Pos;
        f.AheadLen = error != 0 ? 0 : got;
        f.NextFill = std::min(f.NextFill * 2, kLargestFill);
        if (error != 0) {
            os::SetIoResult(error);
            return done;
        }
        if (got == 0) break;
    }
    os::SetIoResult(0);
    return done;
}

}  // namespace platform
