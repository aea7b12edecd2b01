// Reads of files opened for reading, served from a read-ahead block. Callers
// see the counts, results and positions of plain reads; the system sees a few
// large reads where the engine asks for many 2048-byte ones.
#include <algorithm>
#include <cstring>

#include "platform/file_os.h"
#include "platform/platform.h"

namespace platform {

namespace {

// A first small block, for callers that read a header and then seek away;
// each further one twice as large, up to the largest.
constexpr int32_t kFirstFill = 4096;
constexpr int32_t kLargestFill = 65536;

// The held file: set before a run's workers start, only read while they run.
FileRec g_held;
uint32_t g_holdGeneration = 0;  // counts holds, so blocks of an earlier one are never reused

}  // namespace

namespace os {

void StartReading(FileRec& f)
{
    f.Reading = true;
    f.Pos = 0;
    // Entries follow each other in the archive: the block read for one
    // usually holds the next one's header and data.
    if (f.Borrowed && f.AheadGeneration == g_holdGeneration) return;
    f.AheadGeneration = f.Borrowed ? g_holdGeneration : 0;
    f.AheadStart = 0;
    f.AheadLen = 0;
    f.NextFill = kFirstFill;
}

void StopReading(FileRec& f)
{
    f.Reading = false;
    if (!f.Borrowed) f.AheadLen = 0;
}

bool OpenHeld(FileRec& f)
{
    f.Borrowed = false;
    if (g_held.Handle == -1 || !f.Name || std::strcmp(f.Name.get(), g_held.Name.get()) != 0) return false;
    f.Handle = g_held.Handle;
    f.Borrowed = true;
    StartReading(f);
    SetIoResult(0);
    return true;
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

int HoldOpenForReading(const char* path)
{
    ReleaseHeldFile();
    AssignFile(g_held, path);
    OpenForReading(g_held);
    int code = IoResult();
    if (code == 0) ++g_holdGeneration;
    return code;
}

void ReleaseHeldFile()
{
    if (g_held.Handle == -1) return;
    FileRec closing;
    closing.Handle = g_held.Handle;
    g_held.Handle = -1;
    ++g_holdGeneration;
    CloseFile(closing);
    IoResult();
}

void SeekFile(FileRec& f, int32_t pos)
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
            int32_t got = os::ReadAt(f, out + done, want, f.Pos, error);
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
        int32_t got = os::ReadAt(f, f.Ahead.get(), f.NextFill, f.Pos, error);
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
