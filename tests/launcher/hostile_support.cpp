/*
 * Runs one archive through two extractors and checks what each left on disk. ExtractBothWays
 * writes the archive, then for each extractor rebuilds the working folders, extracts, and records
 * the files inside the destination and the paths outside it. The Expect functions judge those
 * records without touching the disk. The process's current folder is shared state: each run moves
 * it and puts it back at the scratch folder before the results are gathered. The remaining
 * functions read and patch zip headers by byte offset.
 */
#include "hostile_support.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "launcher/unzipall.h"
#include "platform/platform.h"
#include "tools/setupzip/setupzip.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace hostile {

namespace {

// Every file and folder below folder, by "/"-separated name after rel, with
// its full path; skip is not descended into. Wine lets a hostile entry make
// names with ":", which std::filesystem takes for drive-relative paths when it
// joins them to their folder; such a name is joined here as text instead.
struct Found {
    std::string Rel;
    std::string Full;
    bool Folder;
};

// Lists a folder before its contents, which RemoveTree relies on when it goes through the list
// backwards. A folder that is missing or cannot be read adds nothing, as the error_code overloads
// do not throw.
void Walk(const std::string& folder, const std::string& rel, const std::string& skip, std::vector<Found>& found)
{
    std::string prefix = fs::path(folder).generic_string();
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string full = it->path().generic_string();
        bool inside = full.compare(0, prefix.size(), prefix) == 0;
        std::string name = inside ? full.substr(prefix.size()) : full;
        std::string real = inside ? it->path().string() : folder + platform::PathSep + name;
        std::error_code dirEc;
        bool isFolder = fs::is_directory(fs::path(real), dirEc);
        found.push_back({rel + name, real, isFolder});
        // The skipped folder is itself already in the list; just its contents are left out. An
        // empty skip matches nothing, since rel + name is not empty.
        if (isFolder && rel + name != skip) Walk(real, rel + name + "/", skip, found);
    }
}

// Removes what Walk finds, deepest first, then root itself.
void RemoveTree(const std::string& root)
{
    std::vector<Found> found;
    Walk(root, std::string(), std::string(), found);
    std::error_code ec;
    // fs::remove takes a folder only when it is empty, so children have to go first. Errors are
    // ignored and the loop goes on.
    for (auto it = found.rbegin(); it != found.rend(); ++it) fs::remove(fs::path(it->Full), ec);
    fs::remove(fs::path(root), ec);
}

std::vector<Found> Walk(const std::string& root, const std::string& skip = std::string())
{
    std::vector<Found> found;
    Walk(root, std::string(), skip, found);
    return found;
}

// Everything below root except the archive, the folders leading to the
// destination and the destination's own tree.
std::vector<std::string> Strays(const std::string& root)
{
    std::vector<std::string> strays;
    // up/evil.txt is reported, while up/around/dest/a.txt is not even visited. Walk still lists
    // the dest folder itself, hence the last comparison below.
    for (const Found& f : Walk(root, "up/around/dest"))
        if (f.Rel != "in.zip" && f.Rel != "up" && f.Rel != "up/around" && f.Rel != "up/around/dest")
            strays.push_back(f.Rel);
    return strays;
}

std::map<std::string, std::string> FilesBelow(const std::string& root)
{
    std::map<std::string, std::string> files;
    for (const Found& f : Walk(root))
        if (!f.Folder) files[f.Rel] = ReadFile(f.Full);
    return files;
}

}  // namespace

std::vector<Extraction> ExtractBothWays(const ScratchDir& dir, const std::string& archive)
{
    std::string archivePath = dir / "in.zip";
    WriteFile(archivePath, archive);
    std::string around = dir / "up/around/";
    std::string dest = around + "dest" + platform::PathSep;
    std::vector<Extraction> runs;
    for (const char* via : {"ExtractAll", "setupzip extract"}) {
        std::error_code ec;
        // Leaves the folder about to be removed, since Windows refuses to delete a process's
        // current folder. Removing up keeps one run's files from counting for the next.
        platform::SetCurrentFolder(dir.Path().c_str());
        RemoveTree(dir / "up");
        fs::create_directories(around, ec);
        // A relative name resolved against the current folder instead of the destination lands in
        // up/around/ and so turns up in Outside.
        platform::SetCurrentFolder(around.c_str());
        Extraction run;
        run.Via = via;
        if (via[0] == 'E') {
            unzipall::ExtractAll(archivePath.c_str(), dest.c_str());
        } else {
            const char* argv[] = {"setupzip", "-q", "extract", "-o", "-d", dest.c_str(), archivePath.c_str()};
            std::ostringstream out, err;
            // The 7 is the number of elements in argv and must change with it.
            run.Status = setupzip::Run(7, argv, out, err, false);
        }
        platform::SetCurrentFolder(dir.Path().c_str());
        run.Files = FilesBelow(dest);
        run.Outside = Strays(dir.Path());
        runs.push_back(run);
    }
    RemoveTree(dir / "up");
    return runs;
}

// Files beyond want are not failures, so an empty want checks just the strays and the status.
void ExpectContained(const std::vector<Extraction>& runs, const std::map<std::string, std::string>& want,
                     const std::string& what)
{
    for (const Extraction& run : runs) {
        for (const std::string& stray : run.Outside)
            ADD_FAILURE() << what << " via " << run.Via << ": written outside the destination: " << stray;
        EXPECT_TRUE(run.Status == setupzip::ExitOk || run.Status == setupzip::ExitEntriesFailed ||
                    run.Status == setupzip::ExitBadArchive || run.Status == setupzip::ExitWriteFailed)
            << what << " via " << run.Via << ": status " << run.Status;
        for (const auto& [name, content] : want) {
            auto found = run.Files.find(name);
            if (found == run.Files.end())
                ADD_FAILURE() << what << " via " << run.Via << ": " << name << " not extracted";
            else
                EXPECT_EQ(content, found->second) << what << " via " << run.Via << ": " << name;
        }
    }
}

void ExpectNothingWritten(const std::vector<Extraction>& runs, const std::string& what)
{
    for (const Extraction& run : runs) {
        EXPECT_TRUE(run.Files.empty() && run.Outside.empty()) << what << " via " << run.Via;
        if (run.Via[0] == 's') {
            EXPECT_EQ(3, run.Status) << what;
        }
    }
}

void ExpectOnlyTrueContents(const std::vector<Extraction>& runs, const std::vector<std::string>& contents,
                            const std::string& what)
{
    for (const Extraction& run : runs)
        for (const auto& [name, content] : run.Files)
            if (!content.empty() && std::find(contents.begin(), contents.end(), content) == contents.end())
                ADD_FAILURE() << what << " via " << run.Via << ": " << name << " extracted with wrong content";
}

uint32_t Get32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    // Little-endian: bytes 78 56 34 12 give 0x12345678. Without the cast a byte from 0x80 up could
    // be sign-extended and spoil the higher bits.
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
}

void Put16At(std::string& s, size_t at, uint32_t v)
{
    s[at] = static_cast<char>(v);
    s[at + 1] = static_cast<char>(v >> 8);
}

void Put32At(std::string& s, size_t at, uint32_t v)
{
    Put16At(s, at, v & 0xFFFF);
    Put16At(s, at + 2, v >> 16);
}

size_t CentralHeaderAt(const std::string& archive, const ZipLayout& layout, size_t index)
{
    size_t at = static_cast<size_t>(layout.CentralOffset);
    for (size_t i = 0; i < index; ++i) {
        auto len = [&](size_t off) { return static_cast<unsigned char>(archive[at + off]) |
                                            static_cast<unsigned char>(archive[at + off + 1]) << 8; };
        // 46 fixed bytes, then name, extra field and comment, whose lengths stand at 28, 30 and
        // 32. With a 5-byte name alone the next header is 51 bytes on.
        at += 46 + len(28) + len(30) + len(32);
    }
    return at;
}

ZipEntry RawEntryOf(const std::string& archive, const std::string& entryName, const std::string& name)
{
    std::vector<CentralEntry> central = ReadCentral(archive);
    auto found = std::find_if(central.begin(), central.end(), [&](const CentralEntry& c) { return c.Name == entryName; });
    if (found == central.end()) {
        ADD_FAILURE() << "no entry " << entryName;
        // ADD_FAILURE does not end the test, so the caller still gets a well-formed, empty entry.
        return Stored(name, "");
    }
    const CentralEntry& c = *found;
    size_t local = static_cast<size_t>(c.LocalOffset);
    // The local header has its own name and extra lengths, which may differ from the central ones.
    // With a 5-byte name and 28 extra bytes the data starts at local + 63.
    size_t data = local + 30 + (Get32(archive, local + 26) & 0xFFFF) + (Get32(archive, local + 28) & 0xFFFF);
    ZipEntry e;
    e.Name = name;
    e.Data = archive.substr(data, c.CompressedSize);
    e.Method = c.Method;
    // Bit 3 says that CRC and sizes follow the data. Here they come from the central directory, so
    // the bit is cleared: 0x0808 becomes 0x0800.
    e.Flags = static_cast<uint16_t>(c.Flags & ~0x0008);
    e.Crc = c.Crc;
    e.UncompressedSize = c.UncompressedSize;
    return e;
}

}  // namespace hostile
