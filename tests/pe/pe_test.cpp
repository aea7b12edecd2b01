// The pe library on its own: resources written and read back (rebuilt where
// the old ones were, twice), string blocks shared, damaged headers refused; and the
// names pack lets through.
#include <algorithm>

#include <gtest/gtest.h>

#include "pe/pe_image.h"
#include "pe/resource_tree.h"
#include "pe/string_table.h"
#include "pe/write_resources.h"
#include "tools/setupzip/pack.h"

namespace {

// Orders resources by type, then name, then language, so that two lists written in different
// orders line up after sorting. Language has to take part: one name can stand in two languages,
// and without it their order after std::sort would be open.
bool Before(const pe::Resource& a, const pe::Resource& b)
{
    if (!(a.Type == b.Type)) return a.Type < b.Type;
    if (!(a.Name == b.Name)) return a.Name < b.Name;
    return a.Language < b.Language;
}

// Compares the two lists regardless of order. Both come in by value, so the sorting leaves the
// caller's lists as they were. The ASSERT ends only this helper, not the test that called it.
void ExpectSameResources(pe::ResourceList a, pe::ResourceList b)
{
    std::sort(a.begin(), a.end(), Before);
    std::sort(b.begin(), b.end(), Before);
    // Must come before the loop, which reads b at the indexes of a.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_TRUE(a[i].Type == b[i].Type && a[i].Name == b[i].Name) << i;
        EXPECT_EQ(a[i].Language, b[i].Language) << i;
        EXPECT_EQ(a[i].Data, b[i].Data) << i;
    }
}

TEST(PeResources, WrittenResourcesReadBackAndLeaveNoOldBytesBehind)
{
    pe::Bytes stub;
    if (!setupzip::FindStub("x86_64", stub) && !setupzip::FindStub("i686", stub)) GTEST_SKIP() << "no stub";
    pe::Image image;
    ASSERT_EQ(pe::ReadImage(stub, image), "");
    pe::ResourceList list;
    ASSERT_EQ(pe::ReadResources(image, list), "");
    // Counted before anything is written: both rebuilds below must end with this same number of
    // sections.
    size_t sections = image.Sections.size();

    // Named and numbered types and names, two languages of one name, odd sizes.
    pe::PutResource(list, pe::NameKey(u"ZIP"), pe::IdKey(1), 0, pe::Bytes(1001, 0xAB));
    pe::PutResource(list, pe::NameKey(u"DATA"), pe::NameKey(u"FIRST"), 0, pe::Bytes{1, 2, 3});
    pe::Resource german;
    german.Type = pe::NameKey(u"DATA");
    german.Name = pe::NameKey(u"FIRST");
    german.Language = 0x0407;
    german.Data = {4, 5};
    // Shares type and name with the entry of bytes 1, 2, 3 above; only the language 0x0407 against
    // 0 tells the two apart.
    list.push_back(german);
    // A string block holds 16 neighbouring ids: 1001 / 16 and 1002 / 16 both give 62, so these two
    // strings share one block, in slots 9 and 10. The removal further down relies on that.
    pe::PutString(list, 1001, u"caption", 0);
    pe::PutString(list, 1002, u"text", 0);
    ASSERT_EQ(pe::WriteResources(image, list), "");
    EXPECT_EQ(image.Sections.size(), sections) << "rebuilt in the old section";

    // Parsed afresh from the written bytes, so the check covers what is in the file and not what
    // the first image still holds in memory.
    pe::Image again;
    pe::ResourceList back;
    ASSERT_EQ(pe::ReadImage(image.File, again), "");
    ASSERT_EQ(pe::ReadResources(again, back), "");
    ExpectSameResources(list, back);
    std::u16string text;
    EXPECT_TRUE(pe::GetString(back, 1001, text));
    EXPECT_EQ(text, u"caption");

    // An empty text takes the string out; its neighbour 1002 in the same block must survive the
    // change.
    pe::PutString(back, 1001, u"", 0);
    EXPECT_TRUE(pe::GetString(back, 1002, text)) << "the block's other string stays";
    // Shrinks the ZIP resource from 1001 bytes to 10, so that leftovers of the old data would have
    // room to remain in the section.
    pe::PutResource(back, pe::NameKey(u"ZIP"), pe::IdKey(1), 0, pe::Bytes(10, 0xCD));
    ASSERT_EQ(pe::WriteResources(again, back), "");
    EXPECT_EQ(again.Sections.size(), sections) << "rebuilt in place";
    pe::Bytes oldZip(1001, 0xAB);
    // std::search gives the end of the file when the run of 1001 bytes 0xAB is found nowhere.
    EXPECT_EQ(std::search(again.File.begin(), again.File.end(), oldZip.begin(), oldZip.end()), again.File.end())
        << "the old resource's bytes are gone";
    pe::Image third;
    pe::ResourceList last;
    ASSERT_EQ(pe::ReadImage(again.File, third), "");
    ASSERT_EQ(pe::ReadResources(third, last), "");
    ExpectSameResources(back, last);
    // The string emptied above also reads as absent after another round through the file.
    EXPECT_FALSE(pe::GetString(last, 1001, text));
}

TEST(PeImage, DamagedHeadersAreRefused)
{
    pe::Bytes stub;
    if (!setupzip::FindStub("x86_64", stub) && !setupzip::FindStub("i686", stub)) GTEST_SKIP() << "no stub";
    // The four bytes at 0x3C give the position of the PE signature. They are little-endian, so
    // 0x7F written at 0x3F, the highest byte, moves it beyond 2 billion.
    uint32_t peAt = pe::Get32(&stub[0x3C]);
    // A stub built with symbols carries them after its last section: the cut goes inside that section.
    pe::Image good;
    ASSERT_EQ("", pe::ReadImage(stub, good));
    size_t sectionsEnd = 0;
    for (const pe::Section& s : good.Sections) sectionsEnd = std::max<size_t>(sectionsEnd, s.RawPointer + s.RawSize);
    struct Case {
        const char* What;
        size_t At;
        // One byte is overwritten in every case. The rows that cut write 'M' at 0, where it stands
        // already, so the cut is their only damage.
        uint8_t Value;
        size_t CutTo;  // 0: not cut
    };
    // peAt + 24 skips the 4 signature bytes and the 20 of the file header and lands on the
    // optional header's magic. With the usual 16 data directories that header takes 0xE0 or 0xF0
    // bytes, so a cut 0x100 after its start falls within the first 40-byte section header.
    std::vector<Case> cases = {
        {"no MZ", 0, 'X', 0},
        {"no PE signature", peAt, 'X', 0},
        {"header position past the end", 0x3F, 0x7F, 0},
        {"optional header kind", peAt + 24, 0x99, 0},
        {"cut inside the section table", 0, 'M', peAt + 24 + 0x100},
        {"cut inside a section", 0, 'M', sectionsEnd - 700},
    };
    for (const Case& c : cases) {
        pe::Bytes bad = stub;
        bad[c.At] = c.Value;
        if (c.CutTo) bad.resize(c.CutTo);
        pe::Image image;
        EXPECT_NE(pe::ReadImage(bad, image), "") << c.What;
    }
}

TEST(PackNames, OrdinaryNamesPassAndWindowsTroubleIsNamed)
{
    // Several of these are near misses: COM10, console and lpt0 resemble device names without
    // being one, and a trailing slash marks a folder.
    for (const char* ok : {"Setup.exe", "data/", "data/sub/caf\xC3\xA9.txt", "a.b.c", "COM10.txt", "console.txt",
                           "docs/readme", ".hidden", "lpt0"})
        EXPECT_EQ(setupzip::PackageNameProblem(ok), "") << ok;
    struct Case {
        const char* Name;
        const char* Reason;
    };
    // Each reason is looked for as a part of the message, so the right rule must have refused the
    // name. The device rows cover a name inside a folder, mixed case, and a space before the
    // extension.
    for (const Case& c : std::vector<Case>{{"", "empty"},
                                           {"\\x", "absolute"},
                                           {"a//b", "empty folder name"},
                                           {"./a", "ends with a dot"},
                                           {"a/CON", "device"},
                                           {"Lpt3 .log", "device"},
                                           {"conout$", "device"},
                                           {"a\x01", "control character"},
                                           {"a|b", "'|'"},
                                           {"a\\b", "'\\'"}})
        EXPECT_NE(setupzip::PackageNameProblem(c.Name).find(c.Reason), std::string::npos) << c.Name;
}

}  // namespace
