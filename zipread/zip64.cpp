// The ZIP64 end record and its locator.
#include "packdefs/zip_format.h"
#include "zipread/directory_end.h"

namespace zipread {

using namespace zipformat;

EndSearch ReadZip64End(platform::FileRec& file, int64_t endPos, DirectoryEnd& end, uint64_t& recordedOffset,
                       uint64_t& size)
{
    int64_t locatorPos = endPos - Zip64LocatorLen;
    uint8_t locator[Zip64LocatorLen];
    if (locatorPos < 0 || !ReadAt(file, locatorPos, locator, Zip64LocatorLen)) return EndSearch::Found;
    Cursor l(locator, sizeof locator);
    if (l.U32() != Zip64LocatorSig) return EndSearch::Found;
    l.U32();  // disk of the ZIP64 end record
    uint64_t recordedPos = l.U64();

    // The record usually ends where the locator starts; data in front moves
    // it from where the locator says by the size of that data.
    uint8_t record[Zip64EndRecordLen];
    int64_t expectedPos = locatorPos - Zip64EndRecordLen;
    int64_t recordPos = -1;
    if (recordedPos <= uint64_t(LargestPosition) && ReadAt(file, int64_t(recordedPos), record, sizeof record) &&
        Get32(record) == Zip64EndRecordSig)
        recordPos = int64_t(recordedPos);
    else if (expectedPos >= 0 && ReadAt(file, expectedPos, record, sizeof record) && Get32(record) == Zip64EndRecordSig)
        recordPos = expectedPos;
    // Bytes that only look like a locator (inside a name, say) point at no
    // record: the end record's own values stand, as unzip takes them.
    if (recordPos < 0) return EndSearch::Found;

    Cursor r(record, sizeof record);
    r.Take(14);  // signature, record size, version made by
    uint16_t versionNeeded = r.U16();
    r.Take(8);   // disk numbers
    r.U64();     // entries on this disk
    uint64_t count = r.U64();
    uint64_t dirSize = r.U64();
    uint64_t dirOffset = r.U64();
    // Central directory encryption came with version 6.2 of the format.
    if ((versionNeeded & 0xFF) >= 62) return EndSearch::Encrypted;
    // Values no file of this size can hold are damage, whatever their size:
    // more than fileSize / CentralHeaderLen + 1 entries, tested without a
    // 64-bit division (which takes a library routine on i686) and without
    // overflowing the product.
    uint64_t fileSize = uint64_t(end.FileSize);
    uint64_t more = count - 1;  // the entries after the first
    bool tooMany = count > 1 && (more > fileSize >> 5 || more * CentralHeaderLen > fileSize);
    if (dirSize > fileSize || dirOffset > fileSize || tooMany) return EndSearch::Damaged;
    end.Zip64 = true;
    end.EntryCount = count;
    end.EndRecordPos = recordPos;
    recordedOffset = dirOffset;
    size = dirSize;
    return EndSearch::Found;
}

}  // namespace zipread
