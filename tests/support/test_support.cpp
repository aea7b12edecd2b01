/*
 * Gives the tests files, archives and checks that do not rest on the engine under test. BuildZip
 * turns a list of entries, such as Stored makes, into archive bytes and can report where the parts
 * begin; ReadCentral goes the other way, and FindEntry picks one entry from its result. ScratchDir
 * makes its folder in the constructor and clears it in the destructor, so paths built from it hold
 * while the object lives. ProgressRecorder gives its own address to a window, whose messages come
 * back to it through Proc.
 */
#include "tests/support/test_support.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "test_paths.h"

namespace fs = std::filesystem;

namespace testing_support {

std::string Native(std::string path)
{
    std::replace(path.begin(), path.end(), '/', platform::PathSep);
    return path;
}

static std::string Below(const char* root, const std::string& rel)
{
    return std::string(root) + platform::PathSep + Native(rel);
}

std::string GenPath(const std::string& rel) { return Below(TEST_GEN_DIR, rel); }
std::string FixturePath(const std::string& rel) { return Below(TEST_FIXTURE_DIR, rel); }

ScratchDir::ScratchDir()
{
    static unsigned counter = 0;
    fs::create_directories(TEST_SCRATCH_DIR);
    for (;;) {
        std::ostringstream name;
        name << TEST_SCRATCH_DIR << platform::PathSep << 't' << platform::GetTickCount() % 100000 << '-' << ++counter;
        std::error_code ec;
        // create_directory gives false for a folder that is already there, so a taken name leads
        // to another round with the next number: t76543-1, then perhaps t76543-2.
        if (fs::create_directory(name.str(), ec)) {
            path_ = name.str() + platform::PathSep;
            return;
        }
    }
}

ScratchDir::~ScratchDir()
{
    // The engine leaves the current folder inside what it made; step out first.
    platform::SetCurrentFolder(TEST_SCRATCH_DIR);
    std::error_code ec;
    // Adds owner rights first, since a read-only file on Windows or a read-only folder on Unix can
    // stop the removal. A folder gets its rights before the iterator steps into it. The error
    // codes keep these calls from throwing out of the destructor.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

bool FileExists(const std::string& path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool FolderExists(const std::string& path)
{
    std::error_code ec;
    return fs::is_directory(path, ec);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
}

void WriteFile(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A missing root gives an empty list, as the error code ends the loop before it starts. Folders
// are left out, and links to folders are not entered. The order of iteration is unspecified, hence
// the sort.
std::vector<std::string> ListTree(const std::string& root)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file()) names.push_back(fs::relative(it->path(), root).generic_string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

uint32_t Crc32(const std::string& data)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        // 0u - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
        // applied without a branch. With no input the start value is just inverted, which gives 0.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// One xorshift step, which changes the caller's state in place. A state of 0 would stay 0; seed 0
// starts RandomBytes at 1 and TextBytes at 7.
static uint32_t NextRandom(uint32_t& state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

std::string RandomBytes(size_t n, uint32_t seed)
{
    uint32_t state = seed * 2654435761u + 1;
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(NextRandom(state) >> 24);
    return out;
}

std::string TextBytes(size_t n, uint32_t seed)
{
    static const char* const words[] = {"the ",  "archive ", "entry ", "window ", "setup ", "folder ",
                                        "data ", "of ",      "and ",   "a ",      "to ",    "install ",
                                        "file ", "is ",      "\n",     "progress ", "deflate ", "in "};
    uint32_t state = seed * 2246822519u + 7;
    std::string out;
    while (out.size() < n) out += words[NextRandom(state) % (sizeof words / sizeof *words)];
    out.resize(n);
    return out;
}

// The two size fields stay at 0xFFFFFFFF, which BuildZip replaces with Data.size().
ZipEntry Stored(const std::string& name, const std::string& content)
{
    ZipEntry e;
    e.Name = name;
    e.Data = content;
    e.Crc = Crc32(content);
    return e;
}

static void Put16(std::string& s, uint32_t v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}

static void Put32(std::string& s, uint32_t v)
{
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// Local parts go to out and directory records to central, in the same order; central is appended
// once its offset is known.
std::string BuildZip(const std::vector<ZipEntry>& entries, const std::string& comment, ZipLayout* layout)
{
    std::string out, central;
    std::vector<int32_t> offsets;
    for (const ZipEntry& e : entries) {
        // A value other than 0xFFFFFFFF is written as given, even when it differs from
        // Data.size(), so an archive can state false sizes. A compressed entry needs
        // UncompressedSize set.
        uint32_t csize = e.CompressedSize == 0xFFFFFFFF ? static_cast<uint32_t>(e.Data.size()) : e.CompressedSize;
        uint32_t usize = e.UncompressedSize == 0xFFFFFFFF ? static_cast<uint32_t>(e.Data.size()) : e.UncompressedSize;
        uint16_t flags = static_cast<uint16_t>(e.Flags | (e.Descriptor ? 0x0008 : 0));
        offsets.push_back(static_cast<int32_t>(out.size()));
        Put32(out, 0x04034B50);
        Put16(out, 20);
        Put16(out, flags);
        Put16(out, e.Method);
        Put32(out, e.DosDateTime);
        Put32(out, e.LocalSizesZero ? 0 : e.Crc);
        Put32(out, e.LocalSizesZero ? 0 : csize);
        Put32(out, e.LocalSizesZero ? 0 : usize);
        Put16(out, static_cast<uint32_t>(e.Name.size()));
        Put16(out, static_cast<uint32_t>(e.Extra.size()));
        out += e.Name;
        out += e.Extra;
        out += e.Data;
        if (e.Descriptor) {
            Put32(out, 0x08074B50);
            Put32(out, e.Crc);
            Put32(out, csize);
            Put32(out, usize);
        }
        Put32(central, 0x02014B50);
        // Version made by: the low byte is the version, the high byte the system that decides how
        // ExternalAttr is read.
        central += static_cast<char>(20);
        central += static_cast<char>(e.HostSystem);
        Put16(central, 20);
        Put16(central, flags);
        Put16(central, e.Method);
        Put32(central, e.DosDateTime);
        Put32(central, e.Crc);
        Put32(central, csize);
        Put32(central, usize);
        Put16(central, static_cast<uint32_t>(e.Name.size()));
        Put16(central, static_cast<uint32_t>(e.Extra.size()));
        Put16(central, static_cast<uint32_t>(e.Comment.size()));
        Put16(central, 0);
        Put16(central, 0);
        Put32(central, e.ExternalAttr);
        Put32(central, static_cast<uint32_t>(offsets.back()));
        central += e.Name;
        central += e.Extra;
        central += e.Comment;
    }
    int32_t centralOffset = static_cast<int32_t>(out.size());
    out += central;
    int32_t endOffset = static_cast<int32_t>(out.size());
    Put32(out, 0x06054B50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<uint32_t>(entries.size()));
    Put16(out, static_cast<uint32_t>(entries.size()));
    Put32(out, static_cast<uint32_t>(central.size()));
    Put32(out, static_cast<uint32_t>(centralOffset));
    Put16(out, static_cast<uint32_t>(comment.size()));
    out += comment;
    if (layout) {
        layout->LocalOffsets = offsets;
        layout->CentralOffset = centralOffset;
        layout->EndOffset = endOffset;
    }
    return out;
}

// Goes through unsigned char, as a signed 0xFF would spread ones over the higher bits. at + 1 has
// to lie inside s.
static uint32_t Get16(const std::string& s, size_t at)
{
    return static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8);
}

static uint32_t Get32(const std::string& s, size_t at) { return Get16(s, at) | (Get16(s, at + 2) << 16); }

std::vector<CentralEntry> ReadCentral(const std::string& archive)
{
    std::vector<CentralEntry> entries;
    if (archive.size() < 22) return entries;
    // The search starts at the last place an end record fits and steps back over a comment: with
    // one of 5 bytes, the sixth look finds it.
    size_t end = archive.size() - 22;
    while (Get32(archive, end) != 0x06054B50) {
        if (end == 0) return entries;
        --end;
    }
    size_t pos = Get32(archive, end + 16);
    // Ends at the first record without the signature, usually the end record, and not by the
    // stated count. 46 is the fixed part, so a 5-byte name with no extra field or comment moves
    // pos by 51.
    while (pos + 46 <= archive.size() && Get32(archive, pos) == 0x02014B50) {
        CentralEntry e;
        e.Flags = static_cast<uint16_t>(Get16(archive, pos + 8));
        e.Method = static_cast<uint16_t>(Get16(archive, pos + 10));
        e.DosDateTime = Get32(archive, pos + 12);
        e.Crc = Get32(archive, pos + 16);
        e.CompressedSize = Get32(archive, pos + 20);
        e.UncompressedSize = Get32(archive, pos + 24);
        uint32_t n = Get16(archive, pos + 28), m = Get16(archive, pos + 30), k = Get16(archive, pos + 32);
        e.LocalOffset = static_cast<int32_t>(Get32(archive, pos + 42));
        e.Name = archive.substr(pos + 46, n);
        entries.push_back(e);
        pos += 46 + n + m + k;
    }
    return entries;
}

CentralEntry FindEntry(const std::string& archivePath, const std::string& name)
{
    for (const CentralEntry& e : ReadCentral(ReadFile(archivePath)))
        if (e.Name == name) return e;
    // ADD_FAILURE lets the test go on, so the caller gets an entry with no name and zeros.
    ADD_FAILURE() << "no entry " << name << " in " << archivePath;
    return CentralEntry{};
}

ProgressRecorder::ProgressRecorder(int16_t command) : Command(command)
{
    // The window is given this object's address as its context, so the object must stay where it
    // is until the destructor destroys the window.
    handle_ = platform::CreateNotifyWindow(&ProgressRecorder::Proc, this);
}

ProgressRecorder::~ProgressRecorder()
{
    platform::DestroyNotifyWindow(handle_);
}

intptr_t ProgressRecorder::Proc(platform::Hwnd window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                                void* context)
{
    auto* self = static_cast<ProgressRecorder*>(context);
    if (message == platform::WmCommand && static_cast<int16_t>(wParam) == self->Command) {
        // lParam is the address of the percentage, and writing there is how the answer gets back
        // to the sender. Percents holds the value from before the answer.
        auto* percent = reinterpret_cast<uint16_t*>(lParam);
        self->Percents.push_back(*percent);
        if (self->Answer) *percent = self->Answer(*percent, self->Percents.size() - 1);
        // Posting just queues the message; PostedDispatched goes up when something later pumps the
        // queue.
        if (self->PostAfterEachNotification) platform::PostMessage(window, platform::WmUser, 0, 0);
        return 0;
    }
    if (message == platform::WmUser) {
        ++self->PostedDispatched;
        return 0;
    }
    return 0;
}

}  // namespace testing_support
