// The end record, searched from the back of the file, and the directory's
// place worked out from it.
#include "zipread/directory_end.h"

#include <algorithm>
#include <memory>

#include "packdefs/zip_format.h"

namespace zipread {

using namespace zipformat;

namespace {

constexpr int32_t kEndBlock = 4096;  // bytes read per step of the end-record search

// Position of the last end-record signature below the position `below` with
// a whole record behind it, -1 when there is none, -2 when a read failed.
int64_t SearchEndRecord(platform::FileRec& file, int64_t fileSize, int64_t below)
{
    int64_t end = below - 1 + EndRecordLen < fileSize ? below - 1 + EndRecordLen : fileSize;
    if (end < EndRecordLen) return -1;
    int32_t blockSize = end > kEndBlock ? kEndBlock : static_cast<int32_t>(end);
    int64_t blockStart = end - blockSize;
    std::unique_ptr<uint8_t[]> block(new uint8_t[blockSize + 1]);
    for (;;) {
        if (!ReadAt(file, blockStart, block.get(), blockSize)) return -2;
        for (int32_t at = blockSize - EndRecordLen; at >= 0; --at)
            if (Get32(block.get() + at) == EndRecordSig) return blockStart + at;
        if (blockStart == 0) return -1;
        // Blocks overlap by the end record's size, so every position is scanned.
        blockStart -= blockSize - EndRecordLen;
        if (blockStart < 0) blockStart = 0;
    }
}

bool CentralHeaderAt(platform::FileRec& file, int64_t pos)
{
    uint8_t sig[4];
    return pos >= 0 && ReadAt(file, pos, sig, 4) && Get32(sig) == CentralHeaderSig;
}

}  // namespace

bool ReadAt(platform::FileRec& file, int64_t pos, uint8_t* buf, int32_t n)
{
    if (pos < 0 || pos > LargestPosition) return false;
    platform::SeekFile(file, pos);
    if (platform::IoResult() != 0) return false;
    int32_t got = platform::ReadBlock(file, buf, n);
    return platform::IoResult() == 0 && got == n;
}

namespace {

// The directory described by the end record at endPos. valid: a central
// header lies where the directory starts (or it is empty).
EndSearch ReadEndRecord(platform::FileRec& file, int64_t fileSize, int64_t endPos, DirectoryEnd& end, bool& valid)
{
    valid = false;
    uint8_t record[EndRecordLen];
    if (!ReadAt(file, endPos, record, EndRecordLen)) return EndSearch::ReadFailed;
    Cursor c(record, sizeof record);
    c.Take(10);  // signature and disk numbers
    end = DirectoryEnd();
    end.EndRecordPos = endPos;
    end.FileSize = fileSize;
    end.EntryCount = c.U16();
    uint64_t size = c.U32();
    uint64_t recordedOffset = c.U32();
    uint16_t commentLength = c.U16();
    end.CommentPos = endPos + EndRecordLen;
    end.CommentLength = std::min<int64_t>(commentLength, fileSize - end.CommentPos);

    EndSearch zip64 = ReadZip64End(file, endPos, end, recordedOffset, size);
    if (zip64 != EndSearch::Found) return zip64;

    // Data in front of the archive proper (a program, say) leaves the recorded
    // offsets short by its size, unless the writer adjusted them; the
    // directory's size tells where it really starts, as it ends where the end
    // record begins.
    int64_t start = static_cast<int64_t>(recordedOffset > uint64_t(LargestPosition) ? LargestPosition : recordedOffset);
    int64_t expected = end.EndRecordPos - static_cast<int64_t>(size);
    // An empty directory is taken at its word only where its record (with
    // its comment) ends the file: the signature and a few zeros in a
    // program's code or data look like one, too.
    bool emptyDirectory = size == 0 && end.EntryCount == 0 && endPos + EndRecordLen + commentLength == fileSize;
    bool atStart = CentralHeaderAt(file, start);
    if (expected > start && !atStart && (emptyDirectory || CentralHeaderAt(file, expected))) {
        end.Prefix = expected - start;
        start = expected;
        atStart = true;
    }
    end.DirectoryStart = start;
    valid = atStart || emptyDirectory;
    return EndSearch::Found;
}

// Earlier signatures looked at when the last one describes no directory: a
// program's code, data and debugging information may hold the signature's
// bytes dozens of times behind the archive it carries (a debug build of our
// own launcher, 18 times). Each costs a few small reads; the bound keeps a
// file made of nothing but signatures quick to refuse.
constexpr int kCandidates = 1024;

}  // namespace

EndSearch FindDirectoryEnd(platform::FileRec& file, int64_t fileSize, DirectoryEnd& end)
{
    // The last signature is the end record of a sound archive. A program
    // carrying its archive inside (our own launcher's resource) may hold the
    // signature's bytes after it, in its code or data: such a match, which
    // describes no directory, is passed over for an earlier one.
    EndSearch firstResult = EndSearch::NotFound;
    DirectoryEnd first;
    int64_t below = fileSize - EndRecordLen + 1;
    for (int i = 0; i < kCandidates; ++i) {
        int64_t endPos = SearchEndRecord(file, fileSize, below);
        if (endPos == -2 && i == 0) return EndSearch::ReadFailed;
        if (endPos < 0) break;
        DirectoryEnd candidate;
        bool valid = false;
        EndSearch result = ReadEndRecord(file, fileSize, endPos, candidate, valid);
        if (i == 0) {
            firstResult = result;
            first = candidate;
        }
        if (result == EndSearch::Found && valid) {
            end = candidate;
            return result;
        }
        below = endPos;
    }
    end = first;
    return firstResult;
}

}  // namespace zipread
