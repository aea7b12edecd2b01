// Deflated entries made by independent encoders come out byte for byte.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "unzip/unzip.h"

using namespace packdefs;
using namespace testing_support;

namespace {

// Checks the decoder against archives from several encoder settings. For each archive the test
// reads the central directory, extracts each of its eight entries by local header offset, and
// compares the output with the source file of the same name. An archive can hold entries that are
// not deflated, so the test also counts method 8 entries to be sure that inflate really ran.
const char* const kArchives[] = {
    "zip-1.zip",        "zip-6.zip",         "zip-9.zip",        "zip-stream.zip",   "7z.zip",
    "zlib-default.zip", "zlib-filtered.zip", "zlib-huffman.zip", "zlib-rle.zip",     "zlib-fixed.zip",
    "zlib-stored.zip",  "zlib-flush.zip",    "zlib-descriptor.zip",
};

}  // namespace

TEST(InflatePeers, ExtractsEveryEntryByteExact)
{
    ScratchDir dir;
    for (const char* archiveName : kArchives) {
        std::string archive = GenPath(std::string("inflate/") + archiveName);
        std::vector<CentralEntry> entries = ReadCentral(ReadFile(archive));
        ASSERT_EQ(8u, entries.size()) << archiveName;
        int deflated = 0;
        for (const CentralEntry& e : entries) {
            SCOPED_TRACE(std::string(archiveName) + " " + e.Name);
            deflated += e.Method == 8;
            std::string out = dir / e.Name;
            ASSERT_EQ(ExtractOk, unzip::ExtractEntry(archive.c_str(), out.c_str(), 0, e.LocalOffset, 0, 0));
            std::string expected = ReadFile(GenPath("inflate/src/" + e.Name));
            std::string got = ReadFile(out);
            ASSERT_EQ(expected.size(), got.size());
            // Compared as a bool, so a mismatch does not print both contents.
            EXPECT_TRUE(expected == got);
        }
        EXPECT_GE(deflated, 5) << archiveName;
    }
}
