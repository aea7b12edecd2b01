#include <cstring>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "walk_support.h"
#include "zipread/entry_name.h"
#include "zipread/zipread.h"

using namespace packdefs;
using namespace testing_support;

namespace {

std::string Put32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

std::string EndRecord(uint32_t dirOffset, uint16_t commentLength)
{
    return Put32(0x06054B50) + std::string(12, '\0') + Put32(dirOffset) +
           std::string{static_cast<char>(commentLength & 0xFF), static_cast<char>(commentLength >> 8)};
}

std::vector<ZipEntry> NumberedEntries(int count, const char* format = "e%05d")
{
    std::vector<ZipEntry> entries;
    char name[64];
    for (int i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, format, i);
        entries.push_back(Stored(name, std::to_string(i)));
    }
    return entries;
}

Walk WalkBytes(const ScratchDir& dir, const std::string& bytes, size_t limit = 100000)
{
    WriteFile(dir / "a.zip", bytes);
    return WalkArchive(dir / "a.zip", limit);
}

}  // namespace

TEST(DirectoryWalk, PeerArchivesMatchAnIndependentReading)
{
    // Info-ZIP with entry comments and a 5000-byte archive comment, 7-Zip,
    // MS-DOS host, and 2500 entries (a directory of about 190000 bytes).
    for (const char* name : {"zipread/comments.zip", "zipread/long-comment.zip", "zipread/7z.zip",
                             "zipread/msdos.zip", "zipread/many.zip", "stored/stored.zip"}) {
        SCOPED_TRACE(name);
        Walk walk = WalkArchive(GenPath(name));
        EXPECT_EQ(0, walk.First);
        EXPECT_EQ(1, walk.Last);
        ExpectWalkMatchesCentral(walk, ReadFile(GenPath(name)));
    }
    Walk many = WalkArchive(GenPath("zipread/many.zip"));
    ASSERT_EQ(2500u, many.Entries.size());
    EXPECT_EQ(64000, many.Entries[0].DirSize);  // window mode
    EXPECT_STREQ("entry-with-a-fairly-long-name-2499.txt", many.Entries.back().EntryName);
}

TEST(DirectoryWalk, NamesUseTheNativeSeparatorAndAttributesOnlyFromMsDos)
{
    Walk walk = WalkArchive(GenPath("zipread/comments.zip"));
    ASSERT_EQ(6u, walk.Entries.size());
    std::string sep(1, platform::PathSep);
    EXPECT_EQ("dir" + sep + "sub" + sep + "b.txt", std::string(walk.Entries[4].EntryName));
    EXPECT_EQ("dir" + sep, std::string(walk.Entries[1].EntryName));
    EXPECT_EQ(0, walk.Entries[1].DosAttr);  // made on Unix: its 0x10 is not taken

    Walk msdos = WalkArchive(GenPath("zipread/msdos.zip"));
    ASSERT_EQ(1u, msdos.Entries.size());
    EXPECT_EQ(0x01, msdos.Entries[0].DosAttr);

    ZipEntry unix = Stored("u", "x"), dos = Stored("d", "x");
    unix.HostSystem = 3;
    unix.ExternalAttr = dos.ExternalAttr = 0x81A40021;
    ScratchDir dir;
    Walk hand = WalkBytes(dir, BuildZip({unix, dos}));
    ASSERT_EQ(2u, hand.Entries.size());
    EXPECT_EQ(0, hand.Entries[0].DosAttr);
    EXPECT_EQ(0x21, hand.Entries[1].DosAttr);
}

TEST(DirectoryWalk, EndRecordSearchResults)
{
    struct Case {
        const char* What;
        std::string Bytes;
        int32_t First;
    };
    std::string archive = BuildZip({Stored("a.txt", "abc")});
    const Case cases[] = {
        {"empty file", "", -1},
        {"shorter than an end record", std::string(21, 'P'), -1},
        {"signature 21 bytes before the end", std::string(100, '\0') + Put32(0x06054B50) + std::string(17, '\0'), -1},
        {"only an end record", EndRecord(0, 0), -2},
        {"end record 45 bytes into the file", std::string(45, 'j') + EndRecord(0, 0), -2},
        {"no signature in 10000 bytes", RandomBytes(10000, 3), -1},
        {"directory said to start behind the end record", archive.substr(0, archive.size() - 6) + Put32(0x7FFFFFF0) +
                                                                std::string(2, '\0'), zipread::WalkBroken},
        {"cut before its end record", archive.substr(0, archive.size() - 1), -1},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        EXPECT_EQ(c.First, WalkBytes(dir, c.Bytes).First) << c.What;
    }
    EXPECT_EQ(-1, WalkArchive(dir / "missing.zip").First);
    EXPECT_EQ(-1, WalkArchive(dir.Path()).First);  // a folder
}

TEST(DirectoryWalk, LongCommentsAreSearchedBlockByBlockAndTheLastSignatureWins)
{
    std::vector<ZipEntry> entries = NumberedEntries(3);
    ZipLayout layout;
    ScratchDir dir;
    // 9000 bytes of comment: the record lies three overlapping blocks back.
    Walk longComment = WalkBytes(dir, BuildZip(entries, std::string(9000, 'c')));
    EXPECT_EQ(3u, longComment.Entries.size());

    // A complete end record as the last 22 bytes of the comment is the one
    // taken: it says the directory starts at the second central header.
    std::string plain = BuildZip(entries, "", &layout);
    int32_t second = layout.CentralOffset + 46 + 6;
    Walk fake = WalkBytes(dir, BuildZip(entries, "abc" + EndRecord(static_cast<uint32_t>(second), 0)));
    ASSERT_EQ(2u, fake.Entries.size());
    EXPECT_STREQ("e00001", fake.Entries[0].EntryName);
    EXPECT_EQ(1, fake.Last);
}

// A program that carries its archive inside may hold the end record's
// signature many times after it (code, data, debugging information): each
// such match describes no directory and is passed over.
TEST(DirectoryWalk, ManySignaturesBehindTheArchiveArePassedOver)
{
    std::string tail;
    for (int i = 0; i < 100; ++i) tail += RandomBytes(37, i) + Put32(0x06054B50) + RandomBytes(30, 1000 + i);
    ScratchDir dir;
    Walk walk = WalkBytes(dir, std::string(500, 'x') + BuildZip(NumberedEntries(3)) + tail);
    ASSERT_EQ(3u, walk.Entries.size());
    EXPECT_STREQ("e00002", walk.Entries[2].EntryName);
}

TEST(DirectoryWalk, DamagedCentralHeaderEndsTheWalkAfterTheEntriesBeforeIt)
{
    ScratchDir dir;
    for (int entries : {5, 2500}) {  // whole directory, window mode
        SCOPED_TRACE(entries);
        ZipLayout layout;
        std::string bytes = BuildZip(NumberedEntries(entries), "", &layout);
        int damaged = entries == 5 ? 2 : 2000;
        bytes[static_cast<size_t>(layout.CentralOffset + damaged * 52 + 2)] = 'X';
        Walk walk = WalkBytes(dir, bytes);
        EXPECT_EQ(static_cast<size_t>(damaged), walk.Entries.size());
        EXPECT_EQ(zipread::WalkBroken, walk.Last) << "callers must see that entries are missing";
    }
    // An ended search: further calls find nothing open and change nothing.
    EntrySearchRec rec;
    std::memset(&rec, 0, sizeof rec);
    EXPECT_EQ(0, zipread::FindFirstEntry((dir / "a.zip").c_str(), rec));
    zipread::CloseEntrySearch(rec);
    zipread::CloseEntrySearch(rec);
    EXPECT_EQ(-2, zipread::FindNextEntry(rec));
    EXPECT_EQ(nullptr, rec.DirBuffer);
}

TEST(DirectoryWalk, ALocatorThatLeadsToNoZip64RecordIsIgnored)
{
    // The last 20 bytes of the last name look like a ZIP64 locator pointing at offset 0.
    std::string name = "x" + Put32(0x07064B50) + std::string(16, '\0');
    ScratchDir dir;
    Walk walk = WalkBytes(dir, BuildZip({Stored(name, "data")}));
    EXPECT_EQ(0, walk.First);
    EXPECT_EQ(zipread::WalkEnd, walk.Last);
    ASSERT_EQ(1u, walk.Entries.size());
    EXPECT_EQ("x" + Put32(0x07064B50), std::string(walk.Entries[0].EntryName));
}

TEST(DirectoryWalk, NamesAreCutAtTheLimitAndAtANul)
{
    ZipEntry longName = Stored(std::string(packdefs::MaxPathChars + 41, 'n'), "x");
    ZipEntry withNul = Stored(std::string("before\0after", 12), "x");
    ScratchDir dir;
    Walk walk = WalkBytes(dir, BuildZip({longName, withNul, Stored("last", "x")}));
    ASSERT_EQ(3u, walk.Entries.size());
    EXPECT_EQ(std::string(packdefs::MaxPathChars, 'n'), walk.Entries[0].EntryName);
    EXPECT_STREQ("before", walk.Entries[1].EntryName);
    EXPECT_STREQ("last", walk.Entries[2].EntryName);
}

TEST(DirectoryWalk, WindowModeBeginsAtASpanOf64000)
{
    ScratchDir dir;
    // 1200 central headers of 52 bytes, the last with a comment that brings
    // directory + 4 signature bytes to the span wanted.
    for (int span : {63999, 64000, 65536, 200000}) {
        SCOPED_TRACE(span);
        int count = span < 100000 ? 1200 : 3800;
        std::vector<ZipEntry> entries = NumberedEntries(count);
        entries.back().Comment = std::string(static_cast<size_t>(span - 4 - 52 * count), 'k');
        std::string bytes = BuildZip(entries);
        Walk walk = WalkBytes(dir, bytes);
        ASSERT_EQ(static_cast<size_t>(count), walk.Entries.size());
        EXPECT_EQ(span >= 64000 ? 64000 : span, walk.Entries[0].DirSize);
        ExpectWalkMatchesCentral(walk, bytes);
    }
}

TEST(DirectoryWalk, HeadersLargerThanTheWindowAreReadWhole)
{
    // A comment longer than the window, at the start, in the middle and as the
    // last header; and a long extra field before the name's successor.
    for (size_t at : {size_t(0), size_t(1), size_t(1400), size_t(1499)}) {
        SCOPED_TRACE(at);
        std::vector<ZipEntry> entries = NumberedEntries(1500);
        entries[at].Comment = std::string(65000, 'k');
        entries[at + 1 < 1500 ? at + 1 : 0].Extra = std::string(4, '\x99') + std::string(65000 - 4, 'x');
        ScratchDir dir;
        std::string bytes = BuildZip(entries);
        Walk walk = WalkBytes(dir, bytes);
        ASSERT_EQ(1500u, walk.Entries.size());
        EXPECT_EQ(zipread::WalkEnd, walk.Last);
        ExpectWalkMatchesCentral(walk, bytes);
    }
}

TEST(DirectoryWalk, WindowPastTheEndOfTheFileNeverRepeats)
{
    // Headers of 64 bytes tile every window. One of them has a comment that
    // swallows the end record, so the walk goes on into the archive comment,
    // which is more such headers up to the end of the file. What lies past the
    // end of the file must stop the walk, not deliver the last window again.
    auto header = [](const std::string& comment) {
        std::string h = Put32(0x02014B50) + std::string(24, '\0') + std::string{18, 0, 0, 0} +
                        std::string{static_cast<char>(comment.size() & 0xFF), static_cast<char>(comment.size() >> 8)} +
                        std::string(12, '\0');
        return h + std::string(18, 'n') + comment;
    };
    std::string bytes;
    for (int i = 0; i < 1100; ++i) bytes += header("");
    std::string swallowing = header(std::string(192, 'c'));
    size_t endPos = bytes.size() + 64 + 10;
    bytes += swallowing;
    std::string tail;
    for (int i = 0; i < 900; ++i) tail += header("");
    bytes += tail;
    size_t commentLength = bytes.size() - (endPos + 22);
    bytes.replace(endPos, 22, EndRecord(0, static_cast<uint16_t>(commentLength)));

    ScratchDir dir;
    Walk walk = WalkBytes(dir, bytes, 10000);
    EXPECT_EQ(zipread::WalkBroken, walk.Last);
    EXPECT_LE(walk.Entries.size(), 2001u);
    EXPECT_GE(walk.Entries.size(), 1101u);
}

TEST(DirectoryWalk, Zip64FieldsGiveTheMarkedValuesOnly)
{
    // The ZIP64 field holds only the values its header marks, in the order
    // uncompressed, compressed, local-header offset.
    const uint64_t kUnpacked = (5ull << 30) + 1, kPacked = (4ull << 30) + 7, kOffset = 6ull << 30;
    auto put64 = [](uint64_t v) { return Put32(static_cast<uint32_t>(v)) + Put32(static_cast<uint32_t>(v >> 32)); };
    struct Case {
        const char* What;
        bool MarkUnpacked, MarkPacked, MarkOffset;
        std::string Field;  // the ZIP64 field's values; "-": no field at all
        bool Missing;
    };
    const Case cases[] = {
        {"all three", true, true, true, put64(kUnpacked) + put64(kPacked) + put64(kOffset), false},
        {"the offset alone", false, false, true, put64(kOffset), false},
        {"the compressed size alone", false, true, false, put64(kPacked), false},
        {"both sizes", true, true, false, put64(kUnpacked) + put64(kPacked), false},
        {"a marked size, no field", false, true, false, "-", true},
        {"two marked, one given", true, true, false, put64(kUnpacked), true},
        {"a field cut short", false, false, true, Put32(7), true},
    };
    for (const Case& c : cases) {
        ZipEntry e = Stored("big.bin", "abc");
        if (c.Field != "-") e.Extra = std::string("\x01\x00", 2) + static_cast<char>(c.Field.size()) + '\0' + c.Field;
        ZipLayout layout;
        std::string bytes = BuildZip({e}, "", &layout);
        size_t central = static_cast<size_t>(layout.CentralOffset);
        auto mark = [&](size_t at) { bytes.replace(central + at, 4, Put32(0xFFFFFFFFu)); };
        if (c.MarkPacked) mark(20);
        if (c.MarkUnpacked) mark(24);
        if (c.MarkOffset) mark(42);
        ScratchDir dir;
        Walk walk = WalkBytes(dir, bytes);
        ASSERT_EQ(1u, walk.Entries.size()) << c.What;
        const EntrySearchRec& r = walk.Entries[0];
        EXPECT_EQ(c.Missing, r.Zip64Missing) << c.What;
        if (c.Missing) continue;
        EXPECT_EQ(c.MarkUnpacked ? kUnpacked : 3u, r.UncompressedSize64) << c.What;
        EXPECT_EQ(c.MarkPacked ? kPacked : 3u, r.CompressedSize64) << c.What;
        EXPECT_EQ(c.MarkOffset ? int64_t(kOffset) : 0, r.LocalHeaderPos64) << c.What;
        // The 32-bit fields are clamped for their callers.
        EXPECT_EQ(c.MarkUnpacked ? 0xFFFFFFFFu : 3u, r.UncompressedSize) << c.What;
        EXPECT_EQ(c.MarkOffset ? INT32_MAX : 0, r.LocalHeaderPos) << c.What;
    }
}

TEST(DirectoryWalk, AZip64EntryCountNoFileOfItsSizeCanHoldIsDamage)
{
    // One entry whose end record defers to a ZIP64 record and locator; the
    // count that record gives is bounded by the file's size over the
    // shortest central header (46 bytes), one entry more allowed.
    auto put64 = [](uint64_t v) { return Put32(static_cast<uint32_t>(v)) + Put32(static_cast<uint32_t>(v >> 32)); };
    auto put16 = [](uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
    ZipLayout layout;
    std::string plain = BuildZip({Stored("a.txt", "abc")}, "", &layout);
    std::string body = plain.substr(0, plain.size() - 22);  // without its end record
    const uint64_t dirSize = body.size() - static_cast<uint64_t>(layout.CentralOffset);
    const uint64_t fileSize = body.size() + 56 + 20 + 22;
    auto archive = [&](uint64_t count) {
        std::string record = Put32(0x06064B50) + put64(44) + put16(45) + put16(45) + Put32(0) + Put32(0) +
                             put64(count) + put64(count) + put64(dirSize) + put64(layout.CentralOffset);
        std::string locator = Put32(0x07064B50) + Put32(0) + put64(body.size()) + Put32(1);
        std::string end = Put32(0x06054B50) + std::string(4, '\0') + put16(0xFFFF) + put16(0xFFFF) +
                          Put32(0xFFFFFFFFu) + Put32(0xFFFFFFFFu) + put16(0);
        return body + record + locator + end;
    };
    ASSERT_EQ(fileSize, archive(1).size());
    struct Case {
        uint64_t Count;
        bool Damaged;
    };
    const Case cases[] = {
        {1, false},
        {fileSize / 46 + 1, false},
        {fileSize / 46 + 2, true},
        {fileSize + 1, true},
        {401016175515425037ull, true},  // 46 times one less wraps to 40
        {~0ull, true},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        int32_t first = WalkBytes(dir, archive(c.Count), 1).First;
        if (c.Damaged)
            EXPECT_EQ(zipread::WalkBroken, first) << c.Count;
        else
            EXPECT_EQ(zipread::WalkEntry, first) << c.Count;
    }
}

TEST(DirectoryWalk, NameCrcIsTheCrc32OfEveryLengthAndAlignment)
{
    auto bitwise = [](const uint8_t* p, size_t n) {
        uint32_t c = 0xFFFFFFFFu;
        for (size_t i = 0; i < n; ++i) {
            c ^= p[i];
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
        }
        return ~c;
    };
    EXPECT_EQ(0xCBF43926u, zipread::NameCrc(reinterpret_cast<const uint8_t*>("123456789"), 9));
    EXPECT_EQ(0u, zipread::NameCrc(nullptr, 0));
    std::string bytes = RandomBytes(300, 7);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
    for (size_t from = 0; from < 4; ++from)
        for (size_t n = 0; n + from <= bytes.size(); n += 7)
            ASSERT_EQ(bitwise(p + from, n), zipread::NameCrc(p + from, n)) << from << " " << n;
}
