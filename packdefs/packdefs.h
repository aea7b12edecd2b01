// Declarations shared by the directory reader, the engine and the launcher.
#pragma once

#include <cstdint>

namespace packdefs {

// Results of ExtractEntry and of every decoder.
enum ExtractResult : int {
    ExtractBusy = -1,
    ExtractOk = 0,
    ExtractCrcMismatch = 1,
    ExtractWriteFailed = 2,
    ExtractReadFailed = 3,
    ExtractBadArchive = 4,
    ExtractAborted = 5,
    ExtractUnsupported = 6,
    ExtractEncrypted = 7,
    ExtractTooLarge = 8,      // a size no file can have (beyond 2^62 bytes)
    ExtractSizeMismatch = 9,  // decoded to more or fewer bytes than the entry declares
    ExtractNoMemory = 10,     // no memory for what the entry needs (an LZMA dictionary)
    ExtractZip64Missing = 11, // a size or offset marked 0xFFFFFFFF without the ZIP64 field that gives it
};

// The largest size an entry may declare (more than any file can hold);
// beyond it, ExtractTooLarge.
constexpr uint64_t LargestEntrySize = uint64_t(1) << 62;

// Words for a result, for tools that report failures to people.
const char* ExtractResultText(int result);

// Longest path or entry name the engine handles, without the terminating
// NUL: Windows' MAX_PATH, and on POSIX what PATH_MAX allows (4096 bytes with
// the NUL), so that names of several-byte characters fit as they do for the
// system's own tools.
#ifdef _WIN32
constexpr int MaxPathChars = 259;
#define SETUP_MAX_PATH_TEXT "259 characters"
#else
constexpr int MaxPathChars = 4095;
#define SETUP_MAX_PATH_TEXT "4095 bytes"
#endif

// What the central directory says of one entry: what an archive's listing
// gives (zipread::Archive) and what the engine decodes an entry by.
struct ArchiveEntry {
    const char* Name = "";          // "/" already turned into the path separator; the listing owns it
    int64_t LocalHeaderPos = 0;     // prefix and ZIP64 field applied, past 2 and 4 GiB too
    uint64_t CompressedSize = 0;    // ZIP64 sizes applied; past LargestEntrySize the engine refuses the entry
    uint64_t UncompressedSize = 0;
    uint32_t Crc = 0;
    uint16_t Method = 0;
    uint16_t Flags = 0;
    uint8_t HostSystem = 0;         // "version made by", high byte
    uint32_t ExternalAttr = 0;      // all 32 bits; on Unix hosts the mode sits in the high half
    uint32_t DosDateTime = 0;       // time in the low half, date in the high half
    // The raw name's length and CRC-32, which the local header must repeat;
    // length -1 when not known.
    int32_t RawNameLength = -1;
    uint32_t RawNameCrc = 0;
    // The first position the entry's data may not reach: the next local
    // header in the file, or the directory (0: not known).
    int64_t DataLimit = 0;
    // A value marked 0xFFFFFFFF whose ZIP64 field is missing or too short: damage.
    bool Zip64Missing = false;
};

// Caller-owned state of one central-directory search plus the current entry.
// Clear it to zero bytes before FindFirstEntry.
struct EntrySearchRec {
    uint8_t* DirBuffer;          // null when no search is open
    uint16_t DirSize;            // bytes of directory held; exactly 64000 = window mode
    uint16_t DirPos;             // next central header in the buffer
    uint32_t Reserved;
    uint32_t DosDateTime;        // time in the low half, date in the high half
    uint32_t UncompressedSize;
    uint32_t CompressedSize;
    int32_t LocalHeaderPos;      // clamped to INT32_MAX: LocalHeaderPos64 is the real one
    uint32_t Crc;
    char EntryName[MaxPathChars + 1];  // "/" already turned into the path separator
    uint16_t CompMethod;
    uint16_t DosAttr;            // 0 unless made on MS-DOS
    uint16_t GpFlags;
    // Beyond the fields above, for readers that keep Unix metadata.
    uint8_t HostSystem;          // "version made by", high byte
    uint32_t ExternalAttr;       // all 32 bits; on Unix hosts the mode sits in the high half
    // The sizes as the directory gives them (ZIP64 fields applied), for
    // readers that show them; the 32-bit fields above are clamped.
    uint64_t CompressedSize64;
    uint64_t UncompressedSize64;
    // The raw name's length and CRC-32, which the local header must repeat;
    // length -1 when the walk could not hold the whole name.
    int32_t RawNameLength;
    uint32_t RawNameCrc;
    // The local header's position (ZIP64 field and prefix applied), past
    // 2 and 4 GiB too.
    int64_t LocalHeaderPos64;
    // A value marked 0xFFFFFFFF whose ZIP64 field is missing or too short:
    // the entry is damaged (the marked value is left as it is).
    bool Zip64Missing;
};

}  // namespace packdefs
