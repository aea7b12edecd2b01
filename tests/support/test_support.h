// Helpers shared by the test programs: data paths, scratch folders, file
// contents, an independent CRC-32, a ZIP writer for hand-made archives, and a
// progress window that records what the engine tells it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace testing_support {

// Paths below the data folders, written with "/" and returned in native form.
std::string GenPath(const std::string& rel);      // archives generated at build time
std::string FixturePath(const std::string& rel);  // tests/fixtures
std::string Native(std::string path);             // "/" turned into the platform separator

// A fresh folder below the build's scratch folder, removed with everything in it afterwards.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    // The folder with its trailing separator, or a path below it.
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + Native(rel); }

private:
    std::string path_;
};

bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);
std::string ReadFile(const std::string& path);  // empty when missing
void WriteFile(const std::string& path, const std::string& data);
// Every regular file below root, as relative "/"-separated names, sorted.
std::vector<std::string> ListTree(const std::string& root);

// Bitwise CRC-32, independent of the engine's.
uint32_t Crc32(const std::string& data);

// Deterministic test data.
std::string RandomBytes(size_t n, uint32_t seed);
std::string TextBytes(size_t n, uint32_t seed);

// One entry of a hand-made archive. Data is written as given (already compressed).
struct ZipEntry {
    std::string Name;
    std::string Data;               // the bytes after the local header
    uint16_t Method = 0;
    uint16_t Flags = 0;
    uint32_t Crc = 0;
    uint32_t CompressedSize = 0xFFFFFFFF;    // 0xFFFFFFFF: Data.size()
    uint32_t UncompressedSize = 0xFFFFFFFF;  // 0xFFFFFFFF: Data.size()
    uint32_t DosDateTime = 0x5A8E6B2C;       // 2025-04-14 13:25:24
    bool LocalSizesZero = false;    // streamed: local header carries no sizes or CRC
    bool Descriptor = false;        // append a data descriptor (signature, CRC, sizes)
    std::string Extra;
    std::string Comment;
    uint8_t HostSystem = 0;
    uint32_t ExternalAttr = 0;
};

// A stored entry with its CRC and sizes filled in.
ZipEntry Stored(const std::string& name, const std::string& content);

struct ZipLayout {
    std::vector<int32_t> LocalOffsets;  // per entry
    int32_t CentralOffset = 0;
    int32_t EndOffset = 0;
};

std::string BuildZip(const std::vector<ZipEntry>& entries, const std::string& comment = "",
                     ZipLayout* layout = nullptr);

// The central directory of a well-formed archive, read independently of the
// engine's directory reader (for finding local headers in peer-made archives).
struct CentralEntry {
    std::string Name;
    uint16_t Method;
    uint16_t Flags;
    uint32_t Crc;
    uint32_t CompressedSize;
    uint32_t UncompressedSize;
    uint32_t DosDateTime;
    int32_t LocalOffset;
};
std::vector<CentralEntry> ReadCentral(const std::string& archive);
// The entry of that name in the archive file at path; fails the test when missing.
CentralEntry FindEntry(const std::string& archivePath, const std::string& name);

// A window of this thread that records the engine's progress notifications.
class ProgressRecorder {
public:
    explicit ProgressRecorder(int16_t command = 7);
    ~ProgressRecorder();
    uint16_t Handle() const { return static_cast<uint16_t>(handle_); }
    std::vector<uint16_t> Percents;  // every percentage notified, in order
    int PostedDispatched = 0;         // posted WmUser messages that a pump delivered
    // Called for each notification with the percentage; return 0xFFFF to ask for a stop.
    std::function<uint16_t(uint16_t percent, size_t index)> Answer;
    // Posts one WmUser message after each notification, so a later pump shows up.
    bool PostAfterEachNotification = false;
    int16_t Command;

private:
    static intptr_t Proc(platform::Hwnd, uint32_t, uintptr_t, intptr_t, void*);
    platform::Hwnd handle_;
};

}  // namespace testing_support
