// An archive opened once: its positional source, where the archive proper
// lies in it, and its central directory listed in directory order, each entry
// with the limit its data may not reach. Listing happens in Open; afterwards
// the object is only read, so any number of threads may extract its entries
// at once (each read opens its own record on the source).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "packdefs/packdefs.h"
#include "platform/platform.h"

namespace zipread {

class Archive {
public:
    Archive() = default;
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // Opens the source and lists its entries; anything may lie in front of the
    // archive (a program, say). Returns the walk's last word (zipread.h):
    // WalkEnd when every entry the end record promises is listed,
    // WalkNoEntries for an archive without entries, WalkBroken, WalkTooLarge
    // or WalkEncrypted when the walk stopped early (the entries before are
    // listed and Complete() is false), WalkNoArchive when nothing was found.
    // Opening again forgets the earlier archive (and invalidates its entries).
    int32_t Open(const char* path);
    // Only [base, base + length) of the file (a package inside a program).
    int32_t Open(const char* path, int64_t base, int64_t length);
    // size bytes at data, which must outlive the archive.
    int32_t Open(const void* data, uint64_t size);
    // The caller's hold, which must outlive the archive.
    int32_t Open(const platform::HeldFile& held);

    // What entries are read through (valid once opened).
    const platform::HeldFile& Source() const { return *held_; }
    int32_t Result() const { return result_; }
    // False when the walk stopped before the end record's count: entries are missing.
    bool Complete() const { return complete_; }
    // Where the source starts in its file, and its size (0 when it cannot be read).
    int64_t Base() const { return held_ ? held_->Base() : 0; }
    int64_t Size() const;
    // Bytes in front of the archive proper, and where the central directory
    // starts (no entry's data may reach it; INT64_MAX: not known).
    int64_t Prefix() const { return prefix_; }
    int64_t DirectoryStart() const { return directoryStart_; }
    bool Zip64() const { return zip64_; }

    // The entries in directory order, duplicates kept.
    size_t size() const { return count_; }
    const packdefs::ArchiveEntry& operator[](size_t i) const { return entries_[i]; }

    // The first entry, in directory order, whose data overlaps another
    // entry's data or reaches into the central directory; size() when there
    // is none. Such archives are built to expand without limit from little
    // data: nothing of them is to be written.
    size_t FindOverlap() const;

    // The archive comment (empty when there is none or it cannot be read).
    std::string Comment() const;

private:
    int32_t List();
    void SetDataLimits();

    std::unique_ptr<platform::HeldFile> own_;
    const platform::HeldFile* held_ = nullptr;
    int32_t result_ = 0;
    bool complete_ = true;
    bool zip64_ = false;
    int64_t size_ = -1;  // -1: not learnt from the walk
    int64_t prefix_ = 0;
    int64_t directoryStart_ = INT64_MAX;
    // The names one after another in one block, and the entries pointing
    // into it. (Its own rather than std::vector, whose library parts would
    // bring exception handling into the launcher built without it.)
    char* names_ = nullptr;
    packdefs::ArchiveEntry* entries_ = nullptr;
    size_t count_ = 0;
};

constexpr const char* OverlapText = "overlapping entries: possible zip bomb";

}  // namespace zipread
