// The archive object: one walk of the central directory into a listing of
// its own, the data limit of each entry, and the overlap check.
#include "zipread/archive.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "packdefs/zip_format.h"
#include "zipread/zipread.h"

namespace zipread {

namespace {

// Moves the first used items of block into a new one with room for at least
// needed, doubling as it grows. The room is raw memory, never constructed:
// what is not filled is not touched, and a listing of many small entries
// spends much of its time on touching memory for the first time.
template <typename T>
void Grow(T*& block, size_t used, size_t& room, size_t needed)
{
    if (needed <= room) return;
    size_t larger = room < 16 ? 16 : room;
    while (larger < needed) larger *= 2;
    T* grown = static_cast<T*>(::operator new(larger * sizeof(T)));
    if (used > 0) std::memcpy(static_cast<void*>(grown), block, used * sizeof(T));
    ::operator delete(block);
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
    ::operator delete(names_);
    ::operator delete(entries_);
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
    ::operator delete(names_);
    ::operator delete(entries_);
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
    if (size_ > directoryStart_) {
        // No central header is shorter than its fixed part, and names are
        // seldom longer than their headers: room for every entry at once, so
        // that the listing is not copied as it doubles. Capped, for a
        // directory that only claims to be huge.
        constexpr int64_t kReserveBytes = 4 << 20;
        int64_t span = std::min(size_ - directoryStart_, kReserveBytes);
        Grow(names_, 0, namesRoom, static_cast<size_t>(span));
        Grow(entries_, 0, entriesRoom, static_cast<size_t>(span) / zipformat::CentralHeaderLen + 1);
    }
    for (; result == WalkEntry; result = FindNextEntry(rec)) {
        size_t length = std::strlen(rec.EntryName) + 1;
        Grow(names_, namesUsed, namesRoom, namesUsed + length);
        Grow(entries_, count_, entriesRoom, count_ + 1);
        std::memcpy(names_ + namesUsed, rec.EntryName, length);
        new (&entries_[count_]) packdefs::ArchiveEntry(EntryOf(rec));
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

// By position, and in listing order among equal positions.
int ByPosition(const void* a, const void* b)
{
    const HeaderAt& x = *static_cast<const HeaderAt*>(a);
    const HeaderAt& y = *static_cast<const HeaderAt*>(b);
    if (x.Pos != y.Pos) return x.Pos < y.Pos ? -1 : 1;
    return x.Index < y.Index ? -1 : x.Index > y.Index;
}

// The entries' local headers in file order (qsort only when they are not in
// it already, as nearly every writer lays them out; qsort rather than
// std::sort: the launcher keeps to its size).
std::unique_ptr<HeaderAt[]> InFileOrder(const packdefs::ArchiveEntry* entries, size_t count)
{
    std::unique_ptr<HeaderAt[]> order(new HeaderAt[count]);
    for (size_t i = 0; i < count; ++i) order[i] = {entries[i].LocalHeaderPos, i};
    bool inOrder = true;
    for (size_t i = 1; i < count && inOrder; ++i) inOrder = order[i - 1].Pos <= order[i].Pos;
    if (!inOrder) std::qsort(order.get(), count, sizeof(HeaderAt), ByPosition);
    return order;
}

}  // namespace

void Archive::SetDataLimits()
{
    if (count_ == 0) return;
    // Entries in file order: each may read up to the next header that starts
    // later, or the directory. A header beyond the directory (damage the
    // engine meets) lends its place to none.
    std::unique_ptr<HeaderAt[]> order = InFileOrder(entries_, count_);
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
    size_t n = count_;
    if (n == 0) return 0;
    int64_t fileSize = size_ >= 0 ? size_ : INT64_MAX;
    std::unique_ptr<HeaderAt[]> order = InFileOrder(entries_, n);
    size_t first = n;
    int64_t reached = INT64_MIN;
    size_t reachedBy = n;
    for (size_t k = 0; k < n; ++k) {
        size_t i = order[k].Index;
        const packdefs::ArchiveEntry& e = entries_[i];
        // A header beyond the end of the file shares nothing, nor does an
        // entry whose ZIP64 field is missing: the engine refuses that entry alone.
        if (e.LocalHeaderPos < 0 || e.LocalHeaderPos >= fileSize || e.Zip64Missing) continue;
        // The least an entry can take: a local header without name or extra
        // field, and its data. Entries of a sound archive never share a byte.
        // Sizes past any file's stay past it without overflowing.
        uint64_t packed = std::min(e.CompressedSize, packdefs::LargestEntrySize + 1);
        int64_t end = e.LocalHeaderPos + zipformat::LocalHeaderLen + static_cast<int64_t>(packed);
        if (e.LocalHeaderPos < reached) first = std::min(first, std::max(i, reachedBy));
        if (end > directoryStart_) first = std::min(first, i);
        if (end > reached) {
            reached = end;
            reachedBy = i;
        }
    }
    return first;
}

}  // namespace zipread
