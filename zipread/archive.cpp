// The archive object: one walk of the central directory into a listing of
// its own, the data limit of each entry, and the overlap check.
#include "zipread/archive.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "packdefs/zip_format.h"
#include "zipread/zipread.h"

namespace zipread {

namespace {

// Moves the first used items of block into a new one with room for at least
// needed, doubling as it grows.
template <typename T>
void Grow(T*& block, size_t used, size_t& room, size_t needed)
{
    if (needed <= room) return;
    size_t larger = room < 16 ? 16 : room;
    while (larger < needed) larger *= 2;
    T* grown = new T[larger];
    if (used > 0) std::memcpy(static_cast<void*>(grown), block, used * sizeof(T));
    delete[] block;
    block = grown;
    room = larger;
}

// Ends the search also when growing the listing raises.
struct SearchGuard {
    packdefs::EntrySearchRec Rec;
    ~SearchGuard() { CloseEntrySearch(Rec); }
};

}  // namespace

Archive::~Archive()
{
    delete[] names_;
    delete[] entries_;
}

int32_t Archive::Open(const char* path)
{
    platform::SetFileMode(0);
    own_.reset(new platform::HeldFile(path));
    held_ = own_.get();
    return List();
}

int32_t Archive::Open(const char* path, int64_t base, int64_t length)
{
    own_.reset(new platform::HeldFile(path, base, length));
    held_ = own_.get();
    return List();
}

int32_t Archive::Open(const void* data, uint64_t size)
{
    own_.reset(new platform::HeldFile(data, size));
    held_ = own_.get();
    return List();
}

int32_t Archive::Open(const platform::HeldFile& held)
{
    held_ = &held;
    return List();
}

int32_t Archive::List()
{
    // Opened again: nothing of the earlier listing stays.
    delete[] names_;
    delete[] entries_;
    names_ = nullptr;
    entries_ = nullptr;
    count_ = 0;
    size_ = -1;
    prefix_ = 0;
    directoryStart_ = INT64_MAX;
    zip64_ = false;
    SearchGuard search;
    packdefs::EntrySearchRec& rec = search.Rec;
    std::memset(&rec, 0, sizeof rec);
    int32_t result = FindFirstEntry(*held_, rec);
    ArchiveLayout layout;
    if (result == WalkEntry && GetArchiveLayout(rec, layout)) {
        directoryStart_ = layout.DirectoryStart;
        size_ = layout.FileSize;
        prefix_ = layout.Prefix;
        zip64_ = layout.Zip64;
    }
    size_t namesUsed = 0, namesRoom = 0, entriesRoom = 0;
    for (; result == WalkEntry; result = FindNextEntry(rec)) {
        size_t length = std::strlen(rec.EntryName) + 1;
        Grow(names_, namesUsed, namesRoom, namesUsed + length);
        Grow(entries_, count_, entriesRoom, count_ + 1);
        std::memcpy(names_ + namesUsed, rec.EntryName, length);
        entries_[count_] = EntryOf(rec);
        // The block still moves as it grows: each name is its offset until the end.
        entries_[count_++].Name = reinterpret_cast<const char*>(namesUsed);
        namesUsed += length;
    }
    for (size_t i = 0; i < count_; ++i)
        entries_[i].Name = names_ + reinterpret_cast<uintptr_t>(entries_[i].Name);
    complete_ = !(result == WalkBroken || result == WalkTooLarge || result == WalkEncrypted);
    result_ = result;
    SetDataLimits();
    return result;
}

int64_t Archive::Size() const
{
    if (size_ >= 0 || !held_ || held_->Result() != 0) return size_ >= 0 ? size_ : 0;
    platform::FileRec file;
    platform::OpenOnHeld(file, *held_);
    int64_t size = platform::IoResult() == 0 ? platform::FileSizeOf(file) : 0;
    platform::CloseFile(file);
    platform::IoResult();
    return size;
}

namespace {

struct HeaderAt {
    int64_t Pos;
    size_t Index;
};

int ByPosition(const void* a, const void* b)
{
    int64_t x = static_cast<const HeaderAt*>(a)->Pos, y = static_cast<const HeaderAt*>(b)->Pos;
    return x < y ? -1 : x > y;
}

}  // namespace

void Archive::SetDataLimits()
{
    if (count_ == 0) return;
    // Entries in file order: each may read up to the next header that starts
    // later, or the directory. A header beyond the directory (damage the
    // engine meets) lends its place to none. (qsort: the launcher keeps to
    // its size, and one more instantiation of std::sort costs more.)
    std::unique_ptr<HeaderAt[]> order(new HeaderAt[count_]);
    for (size_t i = 0; i < count_; ++i) order[i] = {entries_[i].LocalHeaderPos, i};
    bool inOrder = true;  // as nearly every writer lays them out
    for (size_t i = 1; i < count_ && inOrder; ++i) inOrder = order[i - 1].Pos <= order[i].Pos;
    if (!inOrder) std::qsort(order.get(), count_, sizeof(HeaderAt), ByPosition);
    int64_t limit = directoryStart_ == INT64_MAX ? 0 : directoryStart_;
    for (size_t k = count_; k > 0;) {
        size_t first = k - 1;
        int64_t at = order[first].Pos;
        while (first > 0 && order[first - 1].Pos == at) --first;
        for (size_t j = first; j < k; ++j) entries_[order[j].Index].DataLimit = limit;
        if (limit == 0 || at < limit) limit = at;
        k = first;
    }
}

size_t Archive::FindOverlap() const
{
    struct Span {
        int64_t Start, End;
        size_t Index;
    };
    size_t n = count_;
    if (n == 0) return 0;
    int64_t fileSize = size_ >= 0 ? size_ : INT64_MAX;
    std::unique_ptr<Span[]> spans(new Span[n]);
    for (size_t i = 0; i < n; ++i) {
        const packdefs::ArchiveEntry& e = entries_[i];
        // The least an entry can take: a local header without name or extra
        // field, and its data. Entries of a sound archive never share a byte.
        // Sizes past any file's stay past it without overflowing.
        uint64_t packed = std::min(e.CompressedSize, packdefs::LargestEntrySize + 1);
        spans[i] = {e.LocalHeaderPos, e.LocalHeaderPos + zipformat::LocalHeaderLen + int64_t(packed), i};
    }
    std::sort(spans.get(), spans.get() + n, [](const Span& a, const Span& b) {
        return a.Start != b.Start ? a.Start < b.Start : a.Index < b.Index;
    });
    size_t first = n;
    int64_t reached = INT64_MIN;
    size_t reachedBy = n;
    for (size_t i = 0; i < n; ++i) {
        // A header beyond the end of the file shares nothing, nor does an
        // entry whose ZIP64 field is missing: the engine refuses that entry alone.
        if (spans[i].Start < 0 || spans[i].Start >= fileSize || entries_[spans[i].Index].Zip64Missing) continue;
        if (spans[i].Start < reached) first = std::min(first, std::max(spans[i].Index, reachedBy));
        if (spans[i].End > directoryStart_) first = std::min(first, spans[i].Index);
        if (spans[i].End > reached) {
            reached = spans[i].End;
            reachedBy = spans[i].Index;
        }
    }
    return first;
}

}  // namespace zipread
