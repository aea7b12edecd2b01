// The archive object over its three kinds of source: a file (with anything
// in front), a region inside a larger file, and bytes in memory.
#include "zipread/archive.h"

#include <gtest/gtest.h>

#include "platform/sink.h"
#include "platform/threads.h"
#include "tests/support/test_support.h"
#include "unzip/unzip.h"
#include "zipread/zipread.h"

using namespace testing_support;

namespace {

// Bytes holds whatever reached the sink, also when Result is a failure, so callers check both.
struct Decoded {
    int Result;
    std::string Bytes;
};

Decoded Decode(const zipread::Archive& archive, size_t i)
{
    platform::MemorySink sink;
    unzip::Outcome o = unzip::ExtractToSink(archive.Source(), archive[i], sink);
    // The length is passed along because decoded data may contain NUL bytes, and the bytes are
    // copied before the sink goes out of scope.
    return {o.Result, std::string(reinterpret_cast<const char*>(sink.Data()), sink.Size())};
}

// Every entry's bytes, checked against the CRC the independent reader found.
std::vector<std::string> DecodeAll(const zipread::Archive& archive, const std::vector<CentralEntry>& central,
                                   const std::string& what)
{
    std::vector<std::string> all;
    // The two lists are matched by index alone, so central must be in the archive's order. A
    // failed entry is reported and its bytes still appended, which keeps the result aligned with
    // the index.
    for (size_t i = 0; i < archive.size(); ++i) {
        Decoded d = Decode(archive, i);
        EXPECT_EQ(packdefs::ExtractOk, d.Result) << what << ": " << archive[i].Name;
        EXPECT_EQ(central[i].Crc, Crc32(d.Bytes)) << what << ": " << archive[i].Name;
        all.push_back(d.Bytes);
    }
    return all;
}

}  // namespace

TEST(Archive, FileRegionAndMemoryGiveTheSameEntriesAndBytes)
{
    ScratchDir dir;
    // Methods 0 to 6 and 8, made by peers; and an archive of our own with a comment.
    std::string made = BuildZip({Stored("a.txt", "alpha"), Stored("sub/", ""), Stored("sub/b.bin", RandomBytes(70000, 5))},
                                "the comment");
    for (const std::string& bytes : {ReadFile(FixturePath("legacy/mixed_methods.zip")), made}) {
        // Ends the test if the fixture could not be read, as the comparisons below would have
        // nothing to compare.
        ASSERT_FALSE(bytes.empty());
        std::vector<CentralEntry> central = ReadCentral(bytes);
        const std::string front(1000, 'P'), back(500, 'B');
        WriteFile(dir / "plain.zip", bytes);
        WriteFile(dir / "inside.bin", front + bytes + back);
        WriteFile(dir / "program.exe", front + bytes);

        // Made anew in each round, so the objects of one archive are gone before the next round
        // overwrites the same three files.
        zipread::Archive file, region, memory, prefixed;
        EXPECT_EQ(zipread::WalkEnd, file.Open((dir / "plain.zip").c_str()));
        // The region skips the 1000 bytes in front and ends ahead of the 500 behind, so neither
        // belongs to the archive it describes.
        EXPECT_EQ(zipread::WalkEnd, region.Open((dir / "inside.bin").c_str(), 1000, int64_t(bytes.size())));
        EXPECT_EQ(zipread::WalkEnd, memory.Open(bytes.data(), bytes.size()));
        // Anything in front: positions are already corrected by it.
        EXPECT_EQ(zipread::WalkEnd, prefixed.Open((dir / "program.exe").c_str()));
        // Prefix and base differ in what they do to positions. Bytes in front of an archive opened
        // as a whole file are added to its positions, while a region counts from its own start and
        // keeps the base apart.
        EXPECT_EQ(1000, prefixed.Prefix());
        EXPECT_EQ(1000, region.Base());

        // The plain file is checked against the independent reading first; the other three are
        // then compared with it.
        std::vector<std::string> expected = DecodeAll(file, central, "file");
        ASSERT_EQ(central.size(), file.size());
        for (size_t i = 0; i < central.size(); ++i) {
            EXPECT_EQ(Native(central[i].Name), file[i].Name);
            EXPECT_EQ(central[i].LocalOffset, file[i].LocalHeaderPos);
            EXPECT_EQ(central[i].CompressedSize, file[i].CompressedSize);
            EXPECT_EQ(central[i].UncompressedSize, file[i].UncompressedSize);
            EXPECT_EQ(central[i].Method, file[i].Method);
        }
        EXPECT_EQ(int64_t(bytes.size()), file.Size());
        for (const zipread::Archive* other : {&region, &memory, &prefixed}) {
            std::string what = other == &region ? "region" : other == &memory ? "memory" : "prefixed";
            ASSERT_EQ(file.size(), other->size()) << what;
            EXPECT_TRUE(other->Complete()) << what;
            EXPECT_EQ(file.Comment(), other->Comment()) << what;
            EXPECT_EQ(other == &prefixed ? int64_t(bytes.size() + 1000) : int64_t(bytes.size()), other->Size()) << what;
            // FindOverlap answers with the number of entries when no entry overlaps another.
            EXPECT_EQ(other->size(), other->FindOverlap()) << what;
            // Only the prefixed archive's positions move: a local header at 200 in the plain file
            // is expected at 1200 there, and at 200 in the region and in memory.
            int64_t shift = other == &prefixed ? 1000 : 0;
            for (size_t i = 0; i < file.size(); ++i) {
                EXPECT_STREQ(file[i].Name, (*other)[i].Name) << what;
                EXPECT_EQ(file[i].LocalHeaderPos + shift, (*other)[i].LocalHeaderPos) << what;
                // A DataLimit of 0 is expected to stay 0 and is not shifted; any other value moves
                // with the prefix.
                EXPECT_EQ(file[i].DataLimit + (file[i].DataLimit ? shift : 0), (*other)[i].DataLimit) << what;
                EXPECT_EQ(file[i].Crc, (*other)[i].Crc) << what;
            }
            EXPECT_EQ(expected, DecodeAll(*other, central, what));
        }
        // The comment's text is known only for the archive built here; for the fixture the sources
        // are merely compared with each other.
        if (bytes == made) {
            EXPECT_EQ("the comment", memory.Comment());
        }
    }
}

TEST(Archive, ListsEveryEntryInOrderAsItsListingGrows)
{
    // Duplicates are kept; names of every length a name may have on every
    // system (Windows' 259 characters), past one directory window.
    std::vector<ZipEntry> entries;
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i) {
        // The longest name is 249 letters and 4 digits, 253 characters. The number at the end
        // keeps names apart, except for entry 7, which repeats entry 3's "nnn3".
        names.push_back(i == 7 ? names[3] : std::string(static_cast<size_t>(i % 250), 'n') + std::to_string(i));
        entries.push_back(Stored(names.back(), std::to_string(i)));
    }
    ZipLayout layout;
    std::string bytes = BuildZip(entries, "", &layout);
    zipread::Archive archive;
    ASSERT_EQ(zipread::WalkEnd, archive.Open(bytes.data(), bytes.size()));
    ASSERT_EQ(names.size(), archive.size());
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(names[i], archive[i].Name);
        EXPECT_EQ(layout.LocalOffsets[i], archive[i].LocalHeaderPos);
        // An entry's data may reach up to the next local header, and the last entry's up to the
        // central directory. This holds because the entries are laid out in listing order.
        EXPECT_EQ(i + 1 < names.size() ? layout.LocalOffsets[i + 1] : layout.CentralOffset, archive[i].DataLimit);
    }
}

// Zip and Content are shared and only read. Wrong is written by the one thread that owns the
// record and read after that thread is joined, so it needs no lock.
struct Reader {
    const zipread::Archive* Zip;
    const std::string* Content;
    size_t First;
    int Wrong;
};

// Every entry three times over, beginning at its own one.
void ReadEveryEntry(void* context)
{
    Reader& r = *static_cast<Reader*>(context);
    // Declared ahead of the loops, so one object per thread spans all 24 of its decodes.
    unzip::OwnEngineState engine;
    for (int round = 0; round < 3; ++round)
        for (size_t i = 0; i < r.Zip->size(); ++i) {
            // With 8 entries and First 2 the order is 2, 3, ... 7, 0, 1, so the threads start on
            // different entries.
            size_t k = (i + r.First) % r.Zip->size();
            Decoded d = Decode(*r.Zip, k);
            // Entry k holds the text from k * 1000 on, so entry 3 has 297000 bytes. Each entry
            // differs in length, and a mix-up between threads shows as a wrong result. Failures
            // are counted here and reported by the main thread.
            if (d.Result != packdefs::ExtractOk || d.Bytes != r.Content->substr(k * 1000)) ++r.Wrong;
        }
}

TEST(Archive, OneArchiveServesManyThreadsAtOnce)
{
    std::string content = TextBytes(300000, 9);
    std::vector<ZipEntry> entries;
    for (int i = 0; i < 8; ++i) entries.push_back(Stored("e" + std::to_string(i), content.substr(i * 1000)));
    std::string bytes = BuildZip(entries);
    ScratchDir dir;
    WriteFile(dir / "a.zip", bytes);
    zipread::Archive inMemory, onDisk;
    ASSERT_EQ(zipread::WalkEnd, inMemory.Open(bytes.data(), bytes.size()));
    ASSERT_EQ(zipread::WalkEnd, onDisk.Open((dir / "a.zip").c_str()));
    for (const zipread::Archive* zip : {&inMemory, &onDisk}) {
        std::vector<Reader> readers;
        // All readers are added before the first thread starts, since a growing vector would move
        // the records the threads point to.
        for (size_t t = 0; t < 4; ++t) readers.push_back({zip, &content, t, 0});
        std::vector<platform::ThreadHandle> threads;
        for (Reader& r : readers) threads.push_back(platform::StartThread(&ReadEveryEntry, &r));
        for (platform::ThreadHandle t : threads) {
            // A handle of 0 counts as a thread that did not start.
            ASSERT_NE(0, t);
            platform::JoinThread(t);
        }
        for (const Reader& r : readers) EXPECT_EQ(0, r.Wrong) << (zip == &inMemory ? "memory" : "file") << r.First;
    }
}

TEST(Archive, WhatCannotBeListedIsSaid)
{
    ScratchDir dir;
    std::string bytes = BuildZip({Stored("a", "1"), Stored("b", "2")});
    ZipLayout layout;
    // Built a second time only for the layout, whose EndOffset locates the end record in the bytes
    // above.
    BuildZip({Stored("a", "1"), Stored("b", "2")}, "", &layout);
    std::string promisesThree = bytes;
    // The low byte of a little-endian count; its high byte is already 0, so the count becomes 3
    // while the directory still holds 2 entries.
    promisesThree[layout.EndOffset + 8] = 3;  // entries on this disk
    promisesThree[layout.EndOffset + 10] = 3;  // entries in all
    // Complete is false only where promised entries are absent. An empty archive, or none at all,
    // counts as complete with 0 entries.
    const struct {
        const char* What;
        std::string Bytes;
        int32_t Result;
        size_t Entries;
        bool Complete;
    } cases[] = {
        {"sound", bytes, zipread::WalkEnd, 2, true},
        {"without entries", BuildZip({}), zipread::WalkNoEntries, 0, true},
        {"no end record", "not a zip at all", zipread::WalkNoArchive, 0, true},
        {"fewer entries than promised", promisesThree, zipread::WalkBroken, 2, false},
    };
    // One object opened again and again: nothing of an earlier listing stays.
    zipread::Archive archive;
    // The sound archive comes first so that its 2 entries would show up in the next case, which
    // expects 0.
    for (const auto& c : cases) {
        EXPECT_EQ(c.Result, archive.Open(c.Bytes.data(), c.Bytes.size())) << c.What;
        EXPECT_EQ(c.Entries, archive.size()) << c.What;
        EXPECT_EQ(c.Complete, archive.Complete()) << c.What;
        EXPECT_EQ(archive.size(), archive.FindOverlap()) << c.What;
    }
    // A file that does not exist gives the same result as bytes without an end record, and the
    // object can still be asked for its size and comment.
    zipread::Archive missing;
    EXPECT_EQ(zipread::WalkNoArchive, missing.Open((dir / "missing.zip").c_str()));
    EXPECT_EQ(0u, missing.size());
    EXPECT_EQ("", missing.Comment());
}
