// The extraction engine: one entry of a ZIP archive into one file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "packdefs/packdefs.h"
#include "platform/platform.h"
#include "platform/sink.h"

namespace unzip {

// Extracts the entry whose local header is at localHeaderOffset into
// outputPath (a path ending in the separator, or attributes with bit 0x10,
// denotes a folder). Returns one of the packdefs::Extract* results. Progress
// goes to progressWindow as WM_COMMAND(progressCommand, &percent); with no
// window, progressCommand is the virtual key that aborts while held down.
int ExtractEntry(const char* archivePath, const char* outputPath, uint16_t attributes, int32_t localHeaderOffset,
                 uint16_t progressWindow, int16_t progressCommand);
// ExtractEntry at any position, past 2 and 4 GiB too; ExtractEntry wraps it.
int ExtractEntryAt(const char* archivePath, const char* outputPath, uint16_t attributes, int64_t localHeaderOffset,
                   uint16_t progressWindow, int16_t progressCommand);

// What the central directory says of an entry (packdefs::ArchiveEntry) is
// the truth about it: its sizes and CRC are the entry's (the data descriptor,
// flag bit 3, is then not read at all), they bound what is read and what is
// decoded, and a local header that disagrees with it (its method, its name
// when RawNameLength is given, or sizes it gives without a descriptor) makes
// the entry damaged. Its data must not reach DataLimit (when given), a
// marked ZIP64 value without its field is refused as ExtractZip64Missing,
// and on POSIX a regular file made on Unix keeps its permission bits. Its
// name is not read.

// ExtractEntry with what the central directory knows of the entry, at any
// position (past 2 and 4 GiB too).
int ExtractEntryWithSizes(const char* archivePath, const char* outputPath, uint16_t attributes,
                          const packdefs::ArchiveEntry& entry, uint16_t progressWindow, int16_t progressCommand);

// ExtractEntryWithSizes reading the archive through the caller's hold of it
// (platform::HeldFile): the archive is opened once for a whole run, and each
// caller's run reads its own handle, also when several run at once.
int ExtractHeldEntry(const platform::HeldFile& archive, const char* outputPath, uint16_t attributes,
                     const packdefs::ArchiveEntry& entry, uint16_t progressWindow, int16_t progressCommand);

// How the caller follows an entry and stops it. Report (null: nothing told)
// gets the percent of the entry's compressed bytes read as it rises, on the
// calling thread: 0 before the first byte, and 100 (once more) when the
// entry is whole and good.
// Stop is the caller's own flag: once true, the entry stops as
// ExtractAborted (also when set during the report of 100).
struct Progress {
    void (*Report)(void* context, int percent) = nullptr;
    void* Context = nullptr;
    const std::atomic<bool>* Stop = nullptr;
};

// What became of an entry: one of the packdefs::Extract* results, the CRC-32
// of the bytes decoded (0 when decoding never began) and their count (up to
// where it stopped: for ExtractSizeMismatch just past the declared size when
// longer).
struct Outcome {
    int Result = 0;
    uint32_t Crc = 0;
    uint64_t Decoded = 0;
};

// Decodes entry from source (a file, a region of one or bytes in memory; any
// number of calls, on any threads, may read one source at once) into sink. The engine state is the calling thread's
// (see OwnEngineState); no messages are pumped and no window is told.
Outcome ExtractToSink(const platform::HeldFile& source, const packdefs::ArchiveEntry& entry, platform::Sink& sink,
                      const Progress& progress = Progress());

// A file as a sink: the entry is written by an exclusive create
// (platform::CreateOutputFile: at path where nothing is there yet, else
// beside it under a temporary name that takes the path only once whole and
// good, Close(true)), missing folders made, with its time, Unix mode and
// attributes; a failed entry's file is deleted, and a file it was to replace
// stays as it was. A path ending in the separator, or
// attributes with bit 0x10, denotes a folder: it is made, and the entry's
// data is not read.
class FileSink final : public platform::Sink {
public:
    FileSink(const char* path, uint16_t attributes) : path_(path), attributes_(attributes) {}
    Opened Open() override;
    bool Write(const void* data, int32_t n) override;
    void Finish(uint32_t dosDateTime, uint32_t unixMode) override;
    bool Close(bool keep) override;
    bool WritesTakeTime() const override { return true; }
    // The file being written (closed once finished), for tests to look at.
    platform::FileRec& File() { return file_; }

private:
    const char* path_;
    uint16_t attributes_;
    uint32_t unixMode_ = 0;
    platform::FileRec file_;
};

// Gives the calling thread an engine state of its own while it lives (none
// when it has one already, as a worker has), so that runs that callers on
// several threads make at once never share one.
class OwnEngineState {
public:
    OwnEngineState();
    ~OwnEngineState();
    OwnEngineState(const OwnEngineState&) = delete;
    OwnEngineState& operator=(const OwnEngineState&) = delete;

private:
    bool owned_;
};

// Makes the calling thread a worker of a parallel extraction, with an engine
// state of its own (null: an ordinary thread again, its state released; the
// worker must call it so before it ends). A worker owns no window and no
// message queue: its jobs pump nothing, and each stops as aborted once *stop
// turns true. Its jobs may have a progress window, which then gets their
// notifications from the worker's thread (on Windows the window's own thread
// runs them, so it must take messages while the worker works); they have no
// abort key.
void SetWorkerStop(const std::atomic<bool>* stop);

// The CRC-32 register update the engine checks entries with (no preset, no
// inversion): ~UpdateCrc32(0xFFFFFFFF, data, n) is ZIP's CRC-32 of the bytes.
uint32_t UpdateCrc32(uint32_t crc, const uint8_t* data, size_t n);

// Bit m set for each compression method m the engine decodes.
int32_t SupportedMethodsMask();

// The bytes the calling thread's latest job decoded (up to where it stopped,
// for ExtractSizeMismatch: just past the declared size when longer).
uint64_t DecodedSizeOfLastJob();

}  // namespace unzip
