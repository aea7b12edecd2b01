// One extraction job: claim the engine, check the local header, open the
// caller's sink, run the method's decoder, check the CRC, stamp, and close
// the sink keeping the entry or not.
#include <cstring>
#include <new>

#include "packdefs/packdefs.h"
#include "packdefs/zip_format.h"
#include "unzip/decoders.h"
#include "unzip/engine_state.h"
#include "unzip/unzip.h"

namespace unzip {

using namespace packdefs;

namespace {

constexpr int32_t kSupportedMethods = 0x417F;  // methods 0 to 6, 8 and 14
constexpr int32_t kStaleBusyMs = 30000;
// One byte of the data descriptor. Once the refill guard has stopped real
// reads, the descriptor still lies in the archive right after the last block
// fetched, so it is read from there instead of from the filler.
uint8_t DescriptorByte()
{
    EngineStateRec& s = Engine();
    if (s.BitCount >= 8) return static_cast<uint8_t>(ReadBits(8));
    if (s.InputPos > s.InputLast && s.PackedRead > s.PackedSize + 2) {
        uint8_t b = 0;
        ReadArchive(&b, 1);
        return b;
    }
    uint8_t b;
    NextInputByte(b);
    return b;
}

// The data descriptor's CRC, and whether its uncompressed size is what was
// decoded. Its sizes are 4 bytes each, or 8 in a ZIP64 one; a writer that
// streams cannot always say which in the local header, so either reading
// that gives the decoded size is taken (the 4-byte one modulo 2^32, as
// writers that never learnt ZIP64 wrap it).
uint32_t ReadDescriptor(int method, bool& sizeAgrees)
{
    EngineStateRec& s = Engine();
    if (method == 0) {
        ResetReader();
        s.WinPos = 0;
    } else {
        ConsumeBits(s.BitCount & 7);
    }
    // The descriptor's signature is optional: without it the CRC comes first.
    uint8_t d[4];
    for (uint8_t& b : d) b = DescriptorByte();
    if (zipformat::Get32(d) == zipformat::DescriptorSig)
        for (uint8_t& b : d) b = DescriptorByte();
    uint32_t crc = zipformat::Get32(d);
    uint8_t sizes[16];
    for (int i = 0; i < 8; ++i) sizes[i] = DescriptorByte();
    uint64_t decoded = s.OutputCount;
    sizeAgrees = zipformat::Get32(sizes + 4) == static_cast<uint32_t>(decoded);
    if (!sizeAgrees) {
        for (int i = 8; i < 16; ++i) sizes[i] = DescriptorByte();
        sizeAgrees = zipformat::Cursor(sizes + 8, 8).U64() == decoded;
    }
    return crc;
}

// The local header's ZIP64 extra field, for sizes it leaves at 0xFFFFFFFF.
// Reads the name and extra field (as far as the input block holds them) and
// leaves the file position anywhere.
void ApplyLocalZip64(const zipformat::LocalHeader& h, int64_t headerPos, uint64_t& packed, uint64_t& unpacked)
{
    EngineStateRec& s = Engine();
    size_t want = size_t(h.NameLength) + h.ExtraLength;
    if (want > size_t(InputBlockSize)) want = InputBlockSize;
    if (!SeekArchive(headerPos + zipformat::LocalHeaderLen)) return;
    int32_t got = ReadArchive(s.InputBlock, static_cast<int32_t>(want));
    if (got <= h.NameLength) return;
    zipformat::ApplyZip64Extra(s.InputBlock + h.NameLength, size_t(got) - h.NameLength, unpacked, packed, nullptr);
}

// The permission bits an output file takes: on POSIX those of a regular
// file made on Unix (a link's are its own business); else none.
uint32_t UnixModeOf(const ArchiveEntry& e)
{
    uint32_t mode = e.ExternalAttr >> 16;
    bool regular = (mode & 0170000) == 0100000 || (mode & 0170000) == 0;
    return platform::PathSep == '/' && e.HostSystem == zipformat::HostUnix && regular ? mode & 0777 : 0;
}

// Whether the local header repeats what the directory says: the method, the
// name (header holds got bytes of the header and the name after it), and the
// sizes where it gives them (no descriptor announced, no ZIP64 marker).
bool LocalAgrees(const zipformat::LocalHeader& h, const ArchiveEntry& central, int32_t got)
{
    if (h.Method != central.Method) return false;
    if (!(h.Flags & zipformat::FlagDescriptor)) {
        if (h.CompressedSize != zipformat::Zip64Marker && h.CompressedSize != central.CompressedSize)
            return false;
        if (h.UncompressedSize != zipformat::Zip64Marker && h.UncompressedSize != central.UncompressedSize)
            return false;
    }
    if (central.RawNameLength < 0) return true;
    if (h.NameLength != central.RawNameLength) return false;
    EngineStateRec& s = Engine();
    int32_t held = got - zipformat::LocalHeaderLen;
    uint32_t crc = UpdateCrc32(0xFFFFFFFFu, s.InputBlock + zipformat::LocalHeaderLen, static_cast<size_t>(held));
    // A name longer than the block: the rest in further reads.
    for (int32_t left = central.RawNameLength - held; left > 0;) {
        int32_t n = left < InputBlockSize ? left : InputBlockSize;
        if (ReadArchive(s.InputBlock, n) != n) return false;
        crc = UpdateCrc32(crc, s.InputBlock, static_cast<size_t>(n));
        left -= n;
    }
    return ~crc == central.RawNameCrc;
}

int RunDecoder(int method)
{
    switch (method) {
    case 0: return CopyStoredEntry();
    case 1: return UnshrinkEntry();
    case 2:
    case 3:
    case 4:
    case 5: return UnreduceEntry(static_cast<uint16_t>(method));
    case 6: return ExplodeEntry();
    case 8: return InflateEntry();
    case 14: return LzmaEntry();
    default: return ExtractUnsupported;
    }
}

// Decoders whose matches may reach before the entry's first byte find zeros
// there. Stored entries only pass through the window, inflate clears
// what it uses itself (its fast loop keeps a history of its own), and LZMA
// decodes into a dictionary of its own.
bool NeedsClearWindow(int method) { return method != 0 && method != 8 && method != 14; }

void SendPercentNotification()
{
    EngineStateRec& s = Engine();
    if (s.Progress)
        s.Progress(s.ProgressContext, s.LastPercent);
    else if (s.ProgressWindow != 0)
        platform::SendMessage(s.ProgressWindow, platform::WmCommand,
                              static_cast<uintptr_t>(static_cast<intptr_t>(s.ProgressCommand)),
                              reinterpret_cast<intptr_t>(&s.LastPercent));
}

void ReleaseEngine()
{
    EngineStateRec& s = Engine();
    delete[] s.OutWindow;
    s.OutWindow = nullptr;
    s.Output = nullptr;
    s.Progress = nullptr;
    s.Stop = nullptr;
    s.PumpsNothing = false;
    // A decoder run alone afterwards (the tests do) knows no entry's bounds.
    s.DataBounded = false;
    s.LimitOutput = false;
    s.EngineBusy = false;
}

int ReleaseAndClose(int result)
{
    platform::CloseFile(Engine().ArchiveFile);
    platform::IoResult();
    ReleaseEngine();
    return result;
}

}  // namespace

int32_t SupportedMethodsMask() { return kSupportedMethods; }

uint64_t DecodedSizeOfLastJob() { return Engine().OutputCount; }

namespace {

// Where a job reads and how it tells: the archive by its path or from the
// caller's hold of it, and the window protocol's window and command or a caller's progress.
struct JobInput {
    const char* ArchivePath;
    const platform::HeldFile* From;
    uint16_t ProgressWindow;
    int16_t ProgressCommand;
    const Progress* Told;
};

int RunJob(const JobInput& in, platform::Sink& sink, int64_t localHeaderOffset, const ArchiveEntry* central)
{
    EngineStateRec& s = Engine();
    s.AbortRequested = false;
    if (s.EngineBusy) {
        int32_t idle = static_cast<int32_t>(platform::GetTickCount() - s.LastActivityTick);
        bool stale = s.LastActivityTick != 0 && (idle > kStaleBusyMs || idle < -kStaleBusyMs);
        if (!stale) return ExtractBusy;
    }

    s.EngineBusy = true;
    s.CrcValue = 0;
    s.OutputCount = 0;
    s.OutWindow = new (std::nothrow) uint8_t[OutWindowSize];
    if (!s.OutWindow) {
        s.EngineBusy = false;
        platform::RaiseOutOfMemory();
    }

    s.Output = &sink;
    if (in.From) {
        platform::OpenOnHeld(s.ArchiveFile, *in.From);
    } else {
        platform::AssignFile(s.ArchiveFile, in.ArchivePath);
        platform::OpenForReading(s.ArchiveFile);
    }
    if (platform::IoResult() != 0) {
        ReleaseEngine();
        return ExtractReadFailed;
    }
    if (!SeekArchive(localHeaderOffset)) return ReleaseAndClose(ExtractBadArchive);
    // The header and, when the directory's name is to be matched, the name with it in one read.
    int32_t nameWanted = central && central->RawNameLength > 0 ? central->RawNameLength : 0;
    int32_t headerRead = zipformat::LocalHeaderLen + (nameWanted < InputBlockSize - zipformat::LocalHeaderLen
                                                          ? nameWanted
                                                          : InputBlockSize - zipformat::LocalHeaderLen);
    int32_t got = ReadArchive(s.InputBlock, headerRead);
    if (got < zipformat::LocalHeaderLen) return ReleaseAndClose(ExtractBadArchive);
    zipformat::LocalHeader h = zipformat::ReadLocalHeader(s.InputBlock);
    if (h.Signature != zipformat::LocalHeaderSig) return ReleaseAndClose(ExtractBadArchive);
    if (central && central->Zip64Missing) return ReleaseAndClose(ExtractZip64Missing);
    if (central && !LocalAgrees(h, *central, got)) return ReleaseAndClose(ExtractBadArchive);

    s.EntryFlags = h.Flags;
    uint16_t method = h.Method;
    uint32_t dosDateTime = h.DosDateTime;
    uint32_t expectedCrc = h.Crc;
    uint64_t packed = h.CompressedSize, unpacked = h.UncompressedSize;
    bool zip64 = packed == zipformat::Zip64Marker || unpacked == zipformat::Zip64Marker;
    int64_t dataOffset = localHeaderOffset + zipformat::LocalHeaderLen + h.NameLength + h.ExtraLength;
    // The descriptor is read after the data only when nothing better is known.
    bool readDescriptor = (s.EntryFlags & zipformat::FlagDescriptor) != 0;

    if (central) {
        packed = central->CompressedSize;
        unpacked = central->UncompressedSize;
        expectedCrc = central->Crc;
        readDescriptor = false;
    } else if (zip64) {
        ApplyLocalZip64(h, localHeaderOffset, packed, unpacked);
        // A size the writer marked for ZIP64 and then did not give: a
        // streamed entry says its sizes in the descriptor instead.
        bool unresolved = packed == zipformat::Zip64Marker || unpacked == zipformat::Zip64Marker;
        if (unresolved && !readDescriptor) return ReleaseAndClose(ExtractZip64Missing);
        if (unresolved) packed = unpacked = 0;
    }
    if (packed > LargestEntrySize || unpacked > LargestEntrySize) return ReleaseAndClose(ExtractTooLarge);
    s.PackedSize = static_cast<int64_t>(packed);
    s.UnpackedSize = static_cast<int64_t>(unpacked);
    if (readDescriptor && method != 0 && s.PackedSize == 0) {
        s.PackedSize = StreamedEntrySize;
        s.UnpackedSize = StreamedEntrySize;
        expectedCrc = 0;
    }
    // Data that runs on into the next entry or the directory would be read twice: a zip bomb.
    if (central && central->DataLimit > 0 && dataOffset + int64_t(packed) > central->DataLimit)
        return ReleaseAndClose(ExtractBadArchive);
    s.DataBounded = central != nullptr;
    s.OutputCount = 0;
    s.OutputLimit = unpacked;
    s.LimitOutput = s.UnpackedSize != StreamedEntrySize;
    s.SizeExceeded = false;
    if (method >= 32 || ((kSupportedMethods >> method) & 1) == 0) return ReleaseAndClose(ExtractUnsupported);
    if (s.EntryFlags & zipformat::FlagEncrypted) return ReleaseAndClose(ExtractEncrypted);

    s.PackedRead = 0;
    // Outcome not examined: a seek past the end succeeds and the reads come up short.
    SeekArchive(dataOffset);

    switch (sink.Open()) {
    case platform::Sink::Opened::Done: return ReleaseAndClose(ExtractOk);
    case platform::Sink::Opened::Failed: return ReleaseAndClose(ExtractWriteFailed);
    case platform::Sink::Opened::Ready: break;
    }

    s.InputExhausted = false;
    s.ProgressWindow = in.ProgressWindow;
    s.ProgressCommand = in.ProgressCommand;
    if (in.Told) {
        s.Progress = in.Told->Report;
        s.ProgressContext = in.Told->Context;
        s.Stop = in.Told->Stop;
        s.PumpsNothing = true;
    }
    PumpMessages();
    s.LastPercent = 0;
    SendPercentNotification();

    if (NeedsClearWindow(method)) std::memset(s.OutWindow, 0, OutWindowSize);
    s.CrcValue = 0xFFFFFFFFu;
    int result = RunDecoder(method);
    bool descriptorSizeAgrees = true;
    if (result == ExtractOk && readDescriptor) expectedCrc = ReadDescriptor(method, descriptorSizeAgrees);
    s.CrcValue = ~s.CrcValue;
    platform::CloseFile(s.ArchiveFile);
    platform::IoResult();
    sink.Finish(dosDateTime, central ? UnixModeOf(*central) : 0);

    // Past the declared size on filler: the data ran out first.
    if (result == ExtractWriteFailed && s.SizeExceeded)
        result = s.InputExhausted ? ExtractReadFailed : ExtractSizeMismatch;
    else if (result == ExtractOk && ((s.LimitOutput && s.OutputCount != s.OutputLimit) || !descriptorSizeAgrees))
        result = ExtractSizeMismatch;
    if (result == ExtractOk && expectedCrc != s.CrcValue) result = ExtractCrcMismatch;
    if (result == ExtractOk) {
        s.LastPercent = 100;
        SendPercentNotification();
        if (static_cast<uint16_t>(s.LastPercent) == 0xFFFF || (s.Stop && s.Stop->load())) result = ExtractAborted;
    }
    if (!sink.Close(result == ExtractOk)) result = ExtractWriteFailed;
    ReleaseEngine();
    return result;
}

}  // namespace

int ExtractEntryAt(const char* archivePath, const char* outputPath, uint16_t attributes, int64_t localHeaderOffset,
                   uint16_t progressWindow, int16_t progressCommand)
{
    FileSink sink(outputPath, attributes);
    return RunJob({archivePath, nullptr, progressWindow, progressCommand, nullptr}, sink, localHeaderOffset, nullptr);
}

int ExtractEntry(const char* archivePath, const char* outputPath, uint16_t attributes, int32_t localHeaderOffset,
                 uint16_t progressWindow, int16_t progressCommand)
{
    return ExtractEntryAt(archivePath, outputPath, attributes, localHeaderOffset, progressWindow, progressCommand);
}

int ExtractEntryWithSizes(const char* archivePath, const char* outputPath, uint16_t attributes,
                          const ArchiveEntry& entry, uint16_t progressWindow, int16_t progressCommand)
{
    FileSink sink(outputPath, attributes);
    return RunJob({archivePath, nullptr, progressWindow, progressCommand, nullptr}, sink, entry.LocalHeaderPos, &entry);
}

int ExtractHeldEntry(const platform::HeldFile& archive, const char* outputPath, uint16_t attributes,
                     const ArchiveEntry& entry, uint16_t progressWindow, int16_t progressCommand)
{
    FileSink sink(outputPath, attributes);
    return RunJob({nullptr, &archive, progressWindow, progressCommand, nullptr}, sink, entry.LocalHeaderPos, &entry);
}

Outcome ExtractToSink(const platform::HeldFile& source, const ArchiveEntry& entry, platform::Sink& sink,
                      const Progress& progress)
{
    Outcome o;
    o.Result = RunJob({nullptr, &source, 0, 0, &progress}, sink, entry.LocalHeaderPos, &entry);
    o.Crc = Engine().CrcValue;
    o.Decoded = Engine().OutputCount;
    return o;
}

}  // namespace unzip
