// Archives whose structure lies: local header offsets that are negative,
// beyond the end or inside the central directory; sizes of 0xFFFFFFFF and
// ZIP64 markers; entries that share or overlap their data; central
// directories that point outside the file; comments holding false end
// records. Every case gives result codes, writes only below the destination,
// and the entries that are sound are still extracted.
#include <gtest/gtest.h>

#include "hostile_support.h"
#include "unzip/unzip.h"

using namespace testing_support;
using namespace hostile;
using namespace packdefs;

namespace {

const std::map<std::string, std::string> kGood = {{"first.txt", "first entry"}, {"last.txt", "last entry"}};

// first.txt, the entry under test, last.txt.
std::string Sandwich(const ZipEntry& middle, ZipLayout* layout, const std::string& comment = std::string())
{
    return BuildZip({Stored("first.txt", "first entry"), middle, Stored("last.txt", "last entry")}, comment, layout);
}

// ExtractEntry's own result, in a folder of its own; output kept in *content.
int ExtractAt(const std::string& archive, int32_t offset, std::string* content = nullptr)
{
    ScratchDir dir;
    std::string path = dir / "direct.zip";
    WriteFile(path, archive);
    int result = unzip::ExtractEntry(path.c_str(), (dir / "direct.out").c_str(), 0, offset, 0, 0);
    if (content) *content = ReadFile(dir / "direct.out");
    return result;
}

}  // namespace

TEST(HostileStructure, LocalHeaderOffsetsThatLeadNowhere)
{
    ZipLayout layout;
    std::string base = Sandwich(Stored("middle.txt", "middle entry"), &layout);
    size_t middle = CentralHeaderAt(base, layout, 1);
    struct Case {
        const char* What;
        uint32_t Offset;
        bool IntoTheDirectory;  // data that overlaps the directory: the whole archive is refused
    };
    const Case cases[] = {
        {"negative", 0x80000000u, false},
        {"minus one", 0xFFFFFFFFu, false},
        {"at the end", static_cast<uint32_t>(base.size()), false},
        {"beyond the end", static_cast<uint32_t>(base.size() + 1000), false},
        {"largest positive", 0x7FFFFFFFu, false},
        {"into the central directory", static_cast<uint32_t>(layout.CentralOffset), true},
        {"into the end record", static_cast<uint32_t>(layout.EndOffset), true},
        {"a byte into a local header", static_cast<uint32_t>(layout.LocalOffsets[1] + 1), false},
        {"29 bytes before the end", static_cast<uint32_t>(base.size() - 29), true},
    };
    for (const Case& c : cases) {
        std::string archive = base;
        Put32At(archive, middle + 42, c.Offset);
        ScratchDir dir;
        EXPECT_EQ(ExtractBadArchive, ExtractAt(archive, static_cast<int32_t>(c.Offset))) << c.What;
        std::vector<Extraction> runs = ExtractBothWays(dir, archive);
        if (c.IntoTheDirectory)
            ExpectNothingWritten(runs, c.What);
        else
            ExpectContained(runs, kGood, c.What);
    }
}

TEST(HostileStructure, SharedAndOverlappingData)
{
    ZipLayout layout;
    std::string base = Sandwich(Stored("middle.txt", "middle entry"), &layout);
    {
        // Two directory entries for one local header: the mark of an
        // overlap bomb, refused before anything is written.
        std::string archive = base;
        Put32At(archive, CentralHeaderAt(archive, layout, 1) + 42, 0);
        ScratchDir dir;
        ExpectNothingWritten(ExtractBothWays(dir, archive), "shared local header");
    }
    {
        // A stored size that runs into the next entry: more bytes than the
        // entry declares, refused; the next entry is untouched.
        std::string archive = base;
        Put32At(archive, static_cast<size_t>(layout.LocalOffsets[1]) + 18, 40);
        ScratchDir dir;
        EXPECT_EQ(ExtractSizeMismatch, ExtractAt(archive, layout.LocalOffsets[1]));
        ExpectContained(ExtractBothWays(dir, archive), kGood, "overlapping sizes");
    }
    {
        // A local header whose name length reaches over the data into the next header.
        std::string archive = base;
        Put16At(archive, static_cast<size_t>(layout.LocalOffsets[1]) + 26, 0xFFFF);
        ScratchDir dir;
        EXPECT_NE(ExtractOk, ExtractAt(archive, layout.LocalOffsets[1]));
        ExpectContained(ExtractBothWays(dir, archive), kGood, "name length past the end");
    }
}

TEST(HostileStructure, AllOnesSizesAndZip64Markers)
{
    std::string content(3000, 'z');
    for (uint16_t method : {0, 1, 2, 5, 6, 8}) {
        for (int variant = 0; variant < 4; ++variant) {
            ZipEntry e = Stored("middle.bin", content);
            e.Method = method;
            if (variant == 3) {
                // ZIP64: sizes in the extra field, 0xFFFFFFFF in the headers.
                e.Extra = std::string("\x01\x00\x10\x00", 4) + std::string(16, '\0');
                for (size_t at : {4, 12}) Put16At(e.Extra, at, static_cast<uint32_t>(content.size()));
            }
            ZipLayout layout;
            std::string archive = Sandwich(e, &layout);
            size_t local = static_cast<size_t>(layout.LocalOffsets[1]);
            size_t central = CentralHeaderAt(archive, layout, 1);
            for (size_t header : {local + 18, central + 20}) {
                if (variant != 1) Put32At(archive, header, 0xFFFFFFFFu);      // compressed
                if (variant != 0) Put32At(archive, header + 4, 0xFFFFFFFFu);  // uncompressed
            }
            std::string what = "method " + std::to_string(method) + " variant " + std::to_string(variant);
            ScratchDir dir;
            std::string out;
            int result = ExtractAt(archive, static_cast<int32_t>(local), &out);
            // A marker with no ZIP64 field to resolve it is named as such.
            if (variant != 3) {
                EXPECT_EQ(ExtractZip64Missing, result) << what;
            }
            EXPECT_TRUE(result >= ExtractOk && result <= ExtractZip64Missing) << what << ": " << result;
            if (result == ExtractOk) {
                EXPECT_EQ(content, out) << what;
            }
            std::vector<Extraction> runs = ExtractBothWays(dir, archive);
            ExpectContained(runs, kGood, what);
            ExpectOnlyTrueContents(runs, {"first entry", "last entry", content}, what);
        }
    }
}

TEST(HostileStructure, CentralDirectoryOutsideTheFile)
{
    ZipLayout layout;
    std::string base = Sandwich(Stored("middle.txt", "middle entry"), &layout);
    size_t end = static_cast<size_t>(layout.EndOffset);
    const std::pair<const char*, uint32_t> offsets[] = {
        {"beyond the end", static_cast<uint32_t>(base.size() + 100)},
        {"all ones", 0xFFFFFFFFu},
        {"negative", 0x80000000u},
        {"just behind the end record", static_cast<uint32_t>(end + 5)},
        {"at the end record", static_cast<uint32_t>(end)},
        {"inside the end record", static_cast<uint32_t>(end + 2)},
        {"at the first local header", 0},
        {"into entry data", static_cast<uint32_t>(layout.LocalOffsets[1] + 31)},
        {"a byte into the directory", static_cast<uint32_t>(layout.CentralOffset + 1)},
    };
    for (const auto& [what, offset] : offsets) {
        std::string archive = base;
        Put32At(archive, end + 16, offset);
        ScratchDir dir;
        ExpectContained(ExtractBothWays(dir, archive), {}, what);
    }
    // Header lengths that reach past the directory end the walk there.
    for (size_t field : {28, 30, 32}) {
        std::string archive = base;
        Put16At(archive, CentralHeaderAt(archive, layout, 1) + field, 0xFFFF);
        ScratchDir dir;
        ExpectContained(ExtractBothWays(dir, archive), {{"first.txt", "first entry"}}, "length field " +
                                                                                       std::to_string(field));
    }
}

TEST(HostileStructure, CommentsHoldingFalseEndRecords)
{
    ZipLayout layout;
    std::string base = Sandwich(Stored("middle.txt", "middle entry"), &layout);
    std::string realEnd = base.substr(static_cast<size_t>(layout.EndOffset), 22);
    std::string lying = realEnd;
    Put32At(lying, 16, 0);  // its directory would be the first local header
    std::string pointsFar = realEnd;
    Put32At(pointsFar, 16, 0x7FFFFFF0u);
    struct Case {
        const char* What;
        std::string Comment;
        bool EntriesFound;
    };
    const Case cases[] = {
        {"a copy of the true record", realEnd, true},
        {"a record pointing at the local headers", lying, false},
        {"a record pointing far away", pointsFar, false},
        {"a false record too close to the end", pointsFar.substr(0, 21), true},
        {"a bare signature", std::string("PK\x05\x06", 4), true},
        {"a false record then text", lying + std::string(40, 'c'), false},
        {"a long comment with a false record early", lying + std::string(5000, 'c'), false},
    };
    for (const Case& c : cases) {
        ZipLayout l;
        std::string archive = Sandwich(Stored("middle.txt", "middle entry"), &l, c.Comment);
        ScratchDir dir;
        std::map<std::string, std::string> want;
        if (c.EntriesFound) want = {{"first.txt", "first entry"}, {"middle.txt", "middle entry"}, {"last.txt", "last entry"}};
        std::vector<Extraction> runs = ExtractBothWays(dir, archive);
        ExpectContained(runs, want, c.What);
        ExpectOnlyTrueContents(runs, {"first entry", "middle entry", "last entry"}, c.What);
    }
}
