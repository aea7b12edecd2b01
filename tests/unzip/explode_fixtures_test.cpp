// Imploded entries made by other compressors, checked byte for byte against
// the SHA-256 of their correct contents.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "tests/support/test_support.h"
#include "tests/unzip/sha256.h"
#include "tests/unzip/explode_writer.h"

using namespace packdefs;
using namespace testing_support;
using namespace explode_test;

namespace {

// Checks the extractor against archives whose correct contents are known only by their SHA-256
// digests. The digest function is first tested on its own, since the other tests rely on it. Those
// load a list of expected digests, then let CheckImplodedEntries extract the imploded entries and
// compare size and digest. It returns the entries it worked through, and the tests count these so
// that an archive yielding too few entries cannot pass unnoticed.
TEST(Sha256, KnownDigests)
{
    EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", Sha256Hex(""));
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", Sha256Hex("abc"));
    // This message is 56 bytes long, so its padding and length no longer fit in the first 64-byte
    // block and a second one is needed.
    EXPECT_EQ("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
              Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"));
    EXPECT_EQ("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0", Sha256Hex(std::string(1000000, 'a')));
}

// Extracts every imploded entry listed in sums (entry name -> digest) and compares.
// Returns the entries extracted.
std::vector<CentralEntry> CheckImplodedEntries(const std::string& archivePath,
                                               const std::map<std::string, std::string>& sums)
{
    std::vector<CentralEntry> done;
    for (const CentralEntry& e : ReadCentral(ReadFile(archivePath))) {
        // Method 6 is implode; entries stored in other ways need no digest in sums.
        if (e.Method != 6) continue;
        auto want = sums.find(e.Name);
        // An unlisted entry fails the test and stays out of the returned list, so the callers'
        // counts drop as well.
        if (want == sums.end()) {
            ADD_FAILURE() << archivePath << ": no expected digest for " << e.Name;
            continue;
        }
        Extraction x = ExtractAt(archivePath, e.LocalOffset);
        EXPECT_EQ(ExtractOk, x.Result) << archivePath << ": " << e.Name;
        EXPECT_EQ(e.UncompressedSize, x.Output.size()) << archivePath << ": " << e.Name;
        EXPECT_EQ(want->second, Sha256Hex(x.Output)) << archivePath << ": " << e.Name;
        // Reached even when a check above failed, because EXPECT does not return; the result
        // counts entries tried, not entries that passed.
        done.push_back(e);
    }
    return done;
}

// "digest  path" lines, as sha256sum writes them.
std::map<std::string, std::string> ReadSha256File(const std::string& path)
{
    std::map<std::string, std::string> sums;
    std::istringstream in(ReadFile(path));
    std::string line;
    // The digest fills characters 0 to 63, two separator characters follow, and the path starts at
    // 66. Requiring more than 66 characters skips blank lines and lines without a path.
    while (std::getline(in, line))
        if (line.size() > 66) sums[line.substr(66)] = line.substr(0, 64);
    return sums;
}

TEST(ExplodeFixtures, LegacyArchivesInAllFourVariants)
{
    // archive TAB entry TAB digest TAB size, for every file entry of every legacy archive.
    std::map<std::string, std::map<std::string, std::string>> byArchive;
    std::istringstream in(ReadFile(FixturePath("legacy/SHA256SUMS-by-entry.txt")));
    std::string line;
    while (std::getline(in, line)) {
        // Only three of the four fields are read; the size is left alone because the check
        // compares against the size in the central directory.
        std::istringstream fields(line);
        std::string archive, entry, digest;
        std::getline(fields, archive, '\t');
        std::getline(fields, entry, '\t');
        std::getline(fields, digest, '\t');
        byArchive[archive][entry] = digest;
    }
    // Without any list lines the loop below would run zero times, so the test stops here.
    ASSERT_FALSE(byArchive.empty());

    std::set<uint16_t> variants;
    int empty = 0, beyondWindow = 0, total = 0;
    for (const auto& [archive, sums] : byArchive) {
        for (const CentralEntry& e : CheckImplodedEntries(FixturePath("legacy/" + archive), sums)) {
            // Masks out all flag bits but 2 (8K dictionary) and 4 (literal tree), so flags of 14
            // count as variant 6.
            variants.insert(e.Flags & 6);
            empty += e.UncompressedSize == 0;
            // Strictly more than 32768: an entry that exactly fills the window is not counted.
            beyondWindow += e.UncompressedSize > 32768;
            ++total;
        }
    }
    EXPECT_EQ((std::set<uint16_t>{0, 2, 4, 6}), variants);
    EXPECT_EQ(4, empty);
    // Over the 32K window: three inputs of each *_all archive, two in
    // dirs_nested.zip, two single archives.
    EXPECT_EQ(16, beyondWindow);
    // 54 entries in all. The exact counts tie this test to the fixture set, so adding or removing
    // a legacy archive means updating them.
    EXPECT_EQ(4 * 11 + 3 + 4 + 3, total);
}

TEST(ExplodeFixtures, ArchivesOfOtherProjects)
{
    // Entries is the number of imploded entries expected, not of all entries in the archive.
    struct Case {
        std::string Archive, Sums;
        size_t Entries;
    };
    const Case cases[] = {
        {FixturePath("real/commons-compress/imploding-4Kdict-2trees.zip"),
         FixturePath("real/expected/commons-compress/imploding-4Kdict-2trees.zip.sha256"), 1},
        {FixturePath("real/commons-compress/imploding-8Kdict-3trees.zip"),
         FixturePath("real/expected/commons-compress/imploding-8Kdict-3trees.zip.sha256"), 1},
        {FixturePath("real/commons-compress/lorem-ipsum-implode.zip"),
         FixturePath("real/expected/commons-compress/lorem-ipsum-implode.zip.sha256"), 1},
        // 134 PKZIP-made entries, among them trees with 16-bit codes.
        {FixturePath("real/commons-compress/moby-imploded.zip"),
         FixturePath("real/expected/commons-compress/moby-imploded.zip.sha256"), 134},
        {FixturePath("real/zip2/legacy_implode.zip"), FixturePath("real/expected/zip2/legacy_implode.zip.sha256"), 1},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> sums = ReadSha256File(c.Sums);
        ASSERT_FALSE(sums.empty()) << c.Sums;
        // The count matters because an archive in which no imploded entry was found would
        // otherwise pass without a single comparison.
        EXPECT_EQ(c.Entries, CheckImplodedEntries(c.Archive, sums).size()) << c.Archive;
    }
}

}  // namespace
